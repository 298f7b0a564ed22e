#include "HistoryDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace plovantis {

namespace {
// A message box of the history window has its colours and style, not the desktop's: on a dark
// desktop it would otherwise be the one dark thing over a light window.
void LikeItsWindow(QMessageBox& box, QWidget* parent) {
    if (!parent) return;
    box.setPalette(parent->window()->palette());
    box.setStyle(parent->window()->style());
}
}  // namespace

bool QtHistoryDialogs::ask(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    LikeItsWindow(box, parent);
    return box.exec() == QMessageBox::Yes;
}

QString QtHistoryDialogs::chooseSaveFile(QWidget* parent, const QString& proposal,
                                         const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), proposal, filter);
}

void QtHistoryDialogs::message(QWidget* parent, const QString& text, const QString& caption,
                               MessageIcon icon) {
    QMessageBox box(parent);
    LikeItsWindow(box, parent);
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
