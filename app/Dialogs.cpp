#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "ReceptionDialog.h"

namespace plovantis {

CaptureSelection QtDialogs::chooseCaptureFiles(QWidget* parent, const QStringList& filters) {
    QString selected = filters.value(0);
    CaptureSelection result;
    result.paths = QFileDialog::getOpenFileNames(parent, QString(), QString(),
                                                 filters.join(QStringLiteral(";;")), &selected);
    result.outcome = result.paths.isEmpty() ? CaptureSelection::Outcome::Cancelled
                                            : CaptureSelection::Outcome::Chosen;
    return result;
}

void QtDialogs::message(QWidget* parent, const QString& text, const QString& caption,
                        MessageIcon icon) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

std::optional<ReceptionSettings> QtDialogs::chooseReception(QWidget* parent,
                                                            const ReceptionSettings& proposal) {
    ReceptionDialog dialog(proposal, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.settings();
}

}  // namespace plovantis
