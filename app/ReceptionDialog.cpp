#include "ReceptionDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

namespace plovantis {

ReceptionSettings DefaultReceptionSettings() {
    // A machine without a documents folder (a fresh account, a server) records into the home
    // folder rather than fail on a folder that isn't there.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    const QString name =
        QStringLiteral("plovantis-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
        QStringLiteral(".kss");
    return {QStringLiteral("127.0.0.1"), 8001,
            QDir::toNativeSeparators(QDir(folder).filePath(name))};
}

ReceptionDialog::ReceptionDialog(const ReceptionSettings& proposal, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Receive KISS over TCP"));
    host = new QLineEdit(proposal.host, this);
    port = new QSpinBox(this);
    port->setRange(1, 65535);
    port->setValue(proposal.port);
    capture = new QLineEdit(proposal.capturePath, this);
    capture->setMinimumWidth(360);
    browse = new QPushButton(QStringLiteral("Browse..."), this);
    auto* captureRow = new QHBoxLayout;
    captureRow->addWidget(capture);
    captureRow->addWidget(browse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Host:"), host);
    form->addRow(QStringLiteral("Port:"), port);
    form->addRow(QStringLiteral("Capture file:"), captureRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &ReceptionDialog::browseForCapture);
    connect(host, &QLineEdit::textChanged, this, &ReceptionDialog::updateOk);
    connect(capture, &QLineEdit::textChanged, this, &ReceptionDialog::updateOk);
    updateOk();
}

ReceptionSettings ReceptionDialog::settings() const {
    return {host->text().trimmed(), port->value(), capture->text()};
}

void ReceptionDialog::browseForCapture() {
    // An existing capture is appended to, so choosing one asks no question about replacing it.
    const QString chosen = QFileDialog::getSaveFileName(
        this, QString(), capture->text(), QStringLiteral("KISS Files (*.kss);;All Files (*)"),
        nullptr, QFileDialog::DontConfirmOverwrite);
    if (!chosen.isEmpty()) capture->setText(QDir::toNativeSeparators(chosen));
}

void ReceptionDialog::updateOk() {
    ok_->setEnabled(!host->text().trimmed().isEmpty() && !capture->text().isEmpty());
}

}  // namespace plovantis
