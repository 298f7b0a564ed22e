/*
 * Builds, stores and restores the settings of a modem reception. DefaultReceptionSettings makes a
 * fresh proposal whose capture name carries the current UTC time. RememberedReceptionSettings lays
 * the link fields stored under "reception/" over those defaults, keeping the default capture path.
 * RememberReceptionSettings writes those same fields back. ReceptionDialog shows a proposal as a
 * form whose rows follow the chosen link kind and gives the result back through settings(). OK
 * stays enabled only while that result names a usable link and a capture file.
 */
#include "ReceptionDialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>

namespace plovantis {

namespace {

const QString kGroup = QStringLiteral("reception/");

// "[::1]" as typed from an address with a port: one pair of brackets is no part of the host.
QString HostOf(const QString& text) {
    // Only one outer pair of brackets is removed. Example: "[::1]" gives "::1", while "[]" (size
    // 2) and "[::1" stay as typed.
    const QString host = text.trimmed();
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

LinkKind KindFromText(const QString& option) {
    // An unknown or empty stored word falls back to KissTcp rather than failing the restore.
    for (const LinkKindInfo& info : LinkKinds()) {
        if (option == QLatin1String(info.option.data(), static_cast<qsizetype>(info.option.size())))
            return info.kind;
    }
    return LinkKind::KissTcp;
}

QString OptionOf(LinkKind kind) {
    const std::string_view option = LinkKindOf(kind).option;
    return QString::fromLatin1(option.data(), static_cast<qsizetype>(option.size()));
}

}  // namespace

ReceptionSettings DefaultReceptionSettings() {
    // A machine without a documents folder (a fresh account, a server) records into the home
    // folder rather than fail on a folder that isn't there.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    // The name is to the second in UTC, so two defaults made within the same second propose the
    // same file.
    const QString name =
        QStringLiteral("plovantis-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
        QStringLiteral(".kss");
    ReceptionSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = 8001;
    // Native separators make the path read the same way as a path picked by the Browse button.
    settings.capturePath = QDir::toNativeSeparators(QDir(folder).filePath(name));
#ifdef Q_OS_WIN
    settings.device = QStringLiteral("COM3");
#else
    settings.device = QStringLiteral("/dev/ttyUSB0");
#endif
    return settings;
}

ReceptionSettings RememberedReceptionSettings() {
    ReceptionSettings settings = DefaultReceptionSettings();
    const QSettings stored;
    // With no stored link, nothing was remembered and the defaults stand whole.
    if (!stored.contains(kGroup + QStringLiteral("link"))) return settings;
    settings.kind = KindFromText(stored.value(kGroup + QStringLiteral("link")).toString());
    settings.host = stored.value(kGroup + QStringLiteral("host"), settings.host).toString();
    // Stored values are forced into the ranges the form accepts. Example: a hand-edited port 70000
    // reads as 65535. A speed that is not a number gives 0 from toInt and becomes 1. A negative
    // time-out becomes 0.
    settings.port =
        std::clamp(stored.value(kGroup + QStringLiteral("port"), 8001).toInt(), 1, 65535);
    settings.device = stored.value(kGroup + QStringLiteral("device"), settings.device).toString();
    settings.speed = std::max(stored.value(kGroup + QStringLiteral("speed"), 9600).toInt(), 1);
    settings.idleTimeoutSeconds =
        std::max(stored.value(kGroup + QStringLiteral("idleTimeout"), 0).toInt(), 0);
    // Any word other than "daily", or none at all, means no rotation.
    settings.rotateDaily =
        stored.value(kGroup + QStringLiteral("rotate")).toString() == QStringLiteral("daily");
    return settings;
}

void RememberReceptionSettings(const ReceptionSettings& settings) {
    QSettings stored;
    // The kind is stored by its option word, not by its combo index, and the capture path is not
    // stored at all.
    stored.setValue(kGroup + QStringLiteral("link"), OptionOf(settings.kind));
    stored.setValue(kGroup + QStringLiteral("host"), settings.host);
    stored.setValue(kGroup + QStringLiteral("port"), settings.port);
    stored.setValue(kGroup + QStringLiteral("device"), settings.device);
    stored.setValue(kGroup + QStringLiteral("speed"), settings.speed);
    stored.setValue(kGroup + QStringLiteral("idleTimeout"), settings.idleTimeoutSeconds);
    stored.setValue(kGroup + QStringLiteral("rotate"),
                    settings.rotateDaily ? QStringLiteral("daily") : QStringLiteral("none"));
}

ReceptionDialog::ReceptionDialog(const ReceptionSettings& proposal, QWidget* parent)
    : QDialog(parent), shownKind_(proposal.kind) {
    setWindowTitle(QStringLiteral("Receive from Modem"));
    link = new QComboBox(this);
    // Items follow LinkKinds() order, which chosenKind relies on to map an index back to a kind. A
    // proposal kind that matches nothing leaves the first item chosen.
    for (const LinkKindInfo& info : LinkKinds()) {
        link->addItem(
            QString::fromLatin1(info.label.data(), static_cast<qsizetype>(info.label.size())));
        if (info.kind == proposal.kind) link->setCurrentIndex(link->count() - 1);
    }
    host = new QLineEdit(proposal.host, this);
    port = new QSpinBox(this);
    port->setRange(1, 65535);
    port->setValue(proposal.port);
    device = new QComboBox(this);
    device->setEditable(true);
    for (const QSerialPortInfo& found : QSerialPortInfo::availablePorts())
        device->addItem(found.systemLocation());
    // The proposal's device goes into the edit field even when it is not among the ports found.
    device->setEditText(proposal.device);
    speed = new QComboBox(this);
    speed->setEditable(true);
    for (const int usual : {1200, 4800, 9600, 19200, 38400, 57600, 115200})
        speed->addItem(QString::number(usual));
    speed->setEditText(QString::number(proposal.speed));
    idleTimeout = new QSpinBox(this);
    idleTimeout->setRange(0, 7 * 86400);
    idleTimeout->setSuffix(QStringLiteral(" s"));
    // The value 0 shows as "off", matching idleTimeoutSeconds 0 meaning no time-out.
    idleTimeout->setSpecialValueText(QStringLiteral("off"));
    idleTimeout->setValue(proposal.idleTimeoutSeconds);
    idleTimeout->setToolTip(QStringLiteral(
        "Silence after which a TCP link is closed and connected again (0: off; a modem is "
        "silent between passes)"));
    rotation = new QComboBox(this);
    rotation->addItem(QStringLiteral("None"));
    rotation->addItem(QStringLiteral("Daily (UTC midnight)"));
    // Index 1 means daily; settings() reads it back by the same index.
    rotation->setCurrentIndex(proposal.rotateDaily ? 1 : 0);
    capture = new QLineEdit(proposal.capturePath, this);
    capture->setMinimumWidth(360);
    browse = new QPushButton(QStringLiteral("Browse..."), this);
    auto* captureRow = new QHBoxLayout;
    captureRow->addWidget(capture);
    captureRow->addWidget(browse);

    form_ = new QFormLayout;
    form_->addRow(QStringLiteral("Link:"), link);
    form_->addRow(QStringLiteral("Host:"), host);
    form_->addRow(QStringLiteral("Port:"), port);
    form_->addRow(QStringLiteral("Device:"), device);
    form_->addRow(QStringLiteral("Speed:"), speed);
    form_->addRow(QStringLiteral("Idle time-out:"), idleTimeout);
    form_->addRow(QStringLiteral("Rotation:"), rotation);
    form_->addRow(QStringLiteral("Capture file:"), captureRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form_);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &ReceptionDialog::browseForCapture);
    connect(link, &QComboBox::currentIndexChanged, this, &ReceptionDialog::linkChanged);
    // Every edit re-runs updateOk. The port spin box needs no such link, since its range keeps any
    // value acceptable.
    connect(host, &QLineEdit::textChanged, this, &ReceptionDialog::updateOk);
    connect(device, &QComboBox::editTextChanged, this, &ReceptionDialog::updateOk);
    connect(speed, &QComboBox::editTextChanged, this, &ReceptionDialog::updateOk);
    connect(capture, &QLineEdit::textChanged, this, &ReceptionDialog::updateOk);
    // Until this call every row shows. shownKind_ already equals the proposal's kind here, so the
    // port is left as proposed.
    linkChanged();
}

LinkKind ReceptionDialog::chosenKind() const {
    // An empty selection (-1) is read as the first kind.
    const int index = std::max(link->currentIndex(), 0);
    return LinkKinds()[static_cast<std::size_t>(index)].kind;
}

void ReceptionDialog::linkChanged() {
    const LinkKind kind = chosenKind();
    const bool byDevice = NamedByDevice(LinkKindOf(kind).transport);
    // The other networked link's usual port follows the choice; a port the operator typed stays.
    if (!byDevice && kind != shownKind_ && !NamedByDevice(LinkKindOf(shownKind_).transport) &&
        port->value() == LinkKindOf(shownKind_).defaultPort)
        port->setValue(LinkKindOf(kind).defaultPort);
    // Updated after the check, so the next change compares against this kind's default.
    shownKind_ = kind;
    form_->setRowVisible(host, !byDevice);
    form_->setRowVisible(port, !byDevice);
    // The time-out row follows the kind's own flag, not whether it is a device link.
    form_->setRowVisible(idleTimeout, LinkKindOf(kind).idleTimeout);
    form_->setRowVisible(device, byDevice);
    form_->setRowVisible(speed, byDevice);
    updateOk();
    // Resizes the dialog to the rows now visible.
    adjustSize();
}

ReceptionSettings ReceptionDialog::settings() const {
    ReceptionSettings chosen;
    chosen.kind = chosenKind();
    // The host loses one bracket pair, and device and speed are trimmed. Speed text that is not a
    // number becomes 0, which updateOk refuses.
    chosen.host = HostOf(host->text());
    chosen.port = port->value();
    chosen.capturePath = capture->text();
    chosen.device = device->currentText().trimmed();
    chosen.speed = speed->currentText().trimmed().toInt();
    // A kind without an idle time-out reports 0 whatever the hidden box holds.
    chosen.idleTimeoutSeconds = LinkKindOf(chosen.kind).idleTimeout ? idleTimeout->value() : 0;
    chosen.rotateDaily = rotation->currentIndex() == 1;
    return chosen;
}

void ReceptionDialog::browseForCapture() {
    // An existing capture is appended to, so choosing one asks no question about replacing it.
    const QString chosen = QFileDialog::getSaveFileName(
        this, QString(), capture->text(), QStringLiteral("KISS Files (*.kss);;All Files (*)"),
        nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty result means the dialog was cancelled, and the field keeps its text.
    if (!chosen.isEmpty()) capture->setText(QDir::toNativeSeparators(chosen));
}

void ReceptionDialog::updateOk() {
    const ReceptionSettings chosen = settings();
    // Device links need a device name and a speed from 1 to 10,000,000; networked links need a
    // host that IsUsableHost accepts. Example: speed "abc" reads as 0, and OK goes off.
    const bool linkOk =
        NamedByDevice(LinkKindOf(chosen.kind).transport)
            ? !chosen.device.isEmpty() && chosen.speed > 0 && chosen.speed <= 10'000'000
            : IsUsableHost(chosen.host.toStdString());
    // The capture path is only checked for being non-empty here.
    ok_->setEnabled(linkOk && !chosen.capturePath.isEmpty());
}

}  // namespace plovantis
