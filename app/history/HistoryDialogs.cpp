#include "HistoryDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace plovantis {

bool QtHistoryDialogs::ask(QWidget* parent, const QString& text, const QString& caption) {
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString QtHistoryDialogs::chooseSaveFile(QWidget* parent, const QString& proposal,
                                         const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), proposal, filter);
}

void QtHistoryDialogs::message(QWidget* parent, const QString& text, const QString& caption,
                               MessageIcon icon) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    box.exec();
}

}  // namespace plovantis
