/*
 * Implements the dialog seam with Qt's standard file dialogs, message boxes and the program's
 * ReceptionDialog. Each call is modal and blocks until the user answers, and each answer is turned
 * into the seam's plain result types.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "ReceptionDialog.h"

namespace plovantis {

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::None:
            return QMessageBox::NoIcon;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Critical:
            return QMessageBox::Critical;
    }
    // Reached only for a value outside the enum, such as a cast integer; such a value gets no
    // icon.
    return QMessageBox::NoIcon;
}

}  // namespace

CaptureSelection QtDialogs::chooseCaptureFiles(QWidget* parent, const QStringList& filters,
                                               const QString& folder) {
    // The first filter is preselected; an empty filter list yields an empty string and no
    // preselection.
    QString selected = filters.value(0);
    CaptureSelection result;
    result.paths = QFileDialog::getOpenFileNames(parent, QString(), folder,
                                                 filters.join(QStringLiteral(";;")), &selected);
    // The dialog returns an empty list on cancel, so no paths means Cancelled.
    result.outcome = result.paths.isEmpty() ? CaptureSelection::Outcome::Cancelled
                                            : CaptureSelection::Outcome::Chosen;
    return result;
}

void QtDialogs::message(QWidget* parent, const QString& text, const QString& caption,
                        MessageIcon icon) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(BoxIcon(icon));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool QtDialogs::messageWithChoice(QWidget* parent, const QString& text, const QString& caption,
                                  MessageIcon icon, const QString& choice) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(BoxIcon(icon));
    QPushButton* chosen = box.addButton(choice, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Ok);
    box.setDefaultButton(chosen);
    box.exec();
    // Only the added choice button returns true; OK, Escape or closing the box returns false.
    return box.clickedButton() == chosen;
}

bool QtDialogs::ask(QWidget* parent, const QString& text, const QString& caption) {
    // No is the default button, so pressing Enter without choosing declines.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString QtDialogs::chooseSaveFile(QWidget* parent, const QString& proposal, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), proposal, filter);
}

std::optional<ReceptionSettings> QtDialogs::chooseReception(QWidget* parent,
                                                            const ReceptionSettings& proposal) {
    ReceptionDialog dialog(proposal, parent);
    // Cancelling or closing the dialog gives nullopt; the settings are read only from an accepted
    // dialog.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.settings();
}

}  // namespace plovantis
