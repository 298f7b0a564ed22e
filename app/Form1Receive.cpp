// Live reception in the window: the menu's entry, and what the window shows of a reception
// (LiveReceptionView runs it): a new load of each day's capture, the navigator that follows the
// newest beacon, the status line and the debug list.
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>

#include "Dialogs.h"
#include "Form1.h"
#include "InfluxFeed.h"
#include "LiveReceptionView.h"
#include "QtText.h"
#include "ReceptionDialog.h"
#include "SatnogsUploads.h"
#include "WindowArchive.h"
#include "archive/ArchivePaths.h"
#include "archive/ArchiveWorker.h"

namespace plovantis {

void Form1::ReceiveFromModem() {
    if (receiving()) {
        StopReceiving();
        return;
    }
    const std::optional<ReceptionSettings> chosen =
        dialogs_.chooseReception(this, RememberedReceptionSettings());
    if (!chosen) return;
    RememberReceptionSettings(*chosen);
    // Frames appended to the archive would destroy it (a daily capture's name included).
    const std::string capture = PathBytes(chosen->capturePath);
    if (archive_ && (IsArchiveFile(archive_->path(), capture) ||
                     (chosen->rotateDaily && IsDailyArchiveFile(archive_->path(), capture)))) {
        reportWriteFailure(QStringLiteral("The capture file"), chosen->capturePath,
                           QStringLiteral("It is the archive %1; name another capture file.")
                               .arg(PathText(archive_->path())));
        return;
    }
    if (!reception_) {
        reception_ = std::make_unique<LiveReceptionView>(m_, *this,
                                                         static_cast<LiveReceptionWindow&>(*this));
    }
    reception_->start(*chosen);
}

void Form1::StopReceiving() {
    endReception();
}

bool Form1::receiving() const {
    return reception_ && reception_->receiving();
}

void Form1::endReception(bool quiet) {
    if (reception_) reception_->stop(quiet);
}

bool Form1::receptionStarting() {
    if (!uploads_->beginReception()) return false;
    // One capture for every day: each frame archived in its own transaction, right after it is
    // recorded.
    if (archive()) archive()->setLive(true);
    return true;
}

FrameTap* Form1::receptionArchive() {
    return archive();
}

void Form1::receivingChanged(bool receiving) {
    MnuReceive->setText(receiving ? QStringLiteral("Stop &Receiving")
                                  : QStringLiteral("Receive from &Modem..."));
}

void Form1::receptionEnded(bool quiet) {
    if (archive()) archive()->setLive(false);
    uploads_->endReception();  // the sender goes on with what waits
    if (!quiet) followArchiving();
}

void Form1::beginCaptureLoad(const QString& path) {
    // A new load, as "Open Kiss File" starts one, of the capture being written: nothing of the
    // view before it stays (the last beacon's time above an empty grid).
    SetupChannels();
    for (QLineEdit* box : Text1) box->clear();
    showEmptyStore();
    const std::string bytes = PathBytes(path);
    List3 = {bytes};
    m_.CurrentFile = bytes;
    Text4->setText(path);
}

void Form1::showLoadedCapture() {
    constexpr std::int16_t kLoadChannel = 5;
    Option1[kLoadChannel]->setChecked(true);
    Option1_Click(kLoadChannel);
}

void Form1::showNewBeacons(bool showedNewest) {
    updateCounterAndRange();
    if (!showedNewest) return;  // stepped back: the operator's beacon stays
    {
        const QSignalBlocker quiet(HScroll1);
        HScroll1->setValue(m_.BeaconCount.asNumber());
    }
    HScroll1_Change();
}

std::int32_t Form1::navigatorValue() const {
    return HScroll1->value();
}

void Form1::drawChart() {
    DrawChannelChart(m_.SelectedChannel);
}

void Form1::showStatus(const QString& text) {
    Text4->setText(text);
}

void Form1::addDebugLine(const QString& text) {
    List5->addItem(text);
}

QString Form1::uploadStatus() {
    return uploads_->queuedText() + influx_->statusText();
}

void Form1::reportCaptureFailure(const QString& path, const QString& reason) {
    reportWriteFailure(QStringLiteral("The capture file"), path, reason);
}

void Form1::closeEvent(QCloseEvent* event) {
    endReception();
    QMainWindow::closeEvent(event);
}

}  // namespace plovantis
