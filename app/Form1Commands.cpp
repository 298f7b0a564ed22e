// The menu commands: loading captures, the exports, the Info window and Exit; and the core's
// view of the window (hex log, call sign, busy pointer, message boxes).
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "Dialogs.h"
#include "Form1.h"
#include "Info.h"
#include "QtText.h"
#include "ValueText.h"
#include "archive/ArchiveWorker.h"
#include "decoding/Channels.h"
#include "input/BatchLoad.h"
#include "input/KissReader.h"
#include "input/LoadCaptures.h"
#include "output/AtomicFile.h"
#include "output/Exports.h"
#include "platform/FileChecks.h"

namespace plovantis {

void Form1::OpenKissFiles() {
    OpenCaptures(CaptureFormat::Kiss);
}

void Form1::OpenSatnogsFiles() {
    OpenCaptures(CaptureFormat::Satnogs);
}

// Both loads: the same start, dialog, sorted list, cancel rule and per-file steps. Only the
// dialog's filters, the reading of each file and the SatNOGS lines of List5 and the end differ.
void Form1::OpenCaptures(CaptureFormat format) {
    endReception();  // another load ends a reception
    const bool satnogs = format == CaptureFormat::Satnogs;
    SetupChannels();
    for (QLineEdit* box : Text1) box->clear();
    StartLoad(m_);

    // The all-files choice uses "*" so that files without any dot are listed too.
    const QStringList filters = {
        satnogs ? QStringLiteral("SatNOGS CSV (*.csv)") : QStringLiteral("KISS Files (*.kss)"),
        QStringLiteral("All Files (*)")};
    std::vector<std::string>& list = satnogs ? SatnogsList : List3;
    const CaptureSelection selection = dialogs_.chooseCaptureFiles(this, filters);
    if (selection.outcome == CaptureSelection::Outcome::Failed) return;
    if (selection.outcome == CaptureSelection::Outcome::Chosen) {
        // The bound counts the characters of the Windows form, so the names go as UTF-8 text
        // here, not as the file system's bytes.
        std::vector<std::string> names;
        for (const QString& p : selection.paths)
            names.push_back(QFileInfo(p).fileName().toUtf8().toStdString());
        const std::string folder =
            selection.paths.isEmpty()
                ? std::string()
                : QFileInfo(selection.paths.front()).path().toUtf8().toStdString();
        if (ExceedsDialogBuffer(folder, names)) {
            dialogs_.message(this, QStringLiteral("Es wurden zu viele Dateien ausgewählt!"),
                             Latin1(kProgramTitle), MessageIcon::None);
            return;
        }
        list.clear();
        for (const QString& p : selection.paths) list.push_back(PathBytes(p));
        SortLoadList(list);
    }

    loading_ = true;
    chartDrawn_.invalidate();
    SatnogsLoad satnogsLoad;  // duplicates are found across the files of this load
    LoadSteps steps;
    if (satnogs) steps.read = satnogsLoad.reader();
    steps.tap = archive_.get();
    steps.beforeRead = [this](const std::string& file) {
        Text4->setText(PathText(file));
        YieldForRepaint();
    };
    steps.afterRead = [&](const std::string&) {
        refreshAfterFile();
        if (satnogs) {
            List5->addItem(QStringLiteral("duplicates: ") +
                           QString::number(satnogsLoad.fileDuplicates()));
        }
    };
    const std::vector<UnreadableCapture> unreadable = LoadCaptures(m_, list, *this, steps);
    finishLoad(unreadable, satnogsLoad.loadUnreadable());
    followArchiving();
}

void Form1::followArchiving() {
    if (!archive_) return;
    if (!archiveTimer_) {
        archiveTimer_ = new QTimer(this);
        archiveTimer_->setInterval(200);
        connect(archiveTimer_, &QTimer::timeout, this, [this] { followArchiving(); });
    }
    if (!archive_->idle()) {
        // From the first tick on: a small load is archived before anyone could read the line.
        if (archiveTimer_->isActive()) {
            const std::int64_t pending = archive_->pending();
            if (pending > 0) Text4->setText(QStringLiteral("Archiving: %1 frames").arg(pending));
        } else {
            statusBeforeArchiving_ = Text4->text();
            archiveTimer_->start();
        }
        return;
    }
    if (archiveTimer_->isActive()) {
        archiveTimer_->stop();
        if (Text4->text().startsWith(QStringLiteral("Archiving: "))) {
            Text4->setText(statusBeforeArchiving_);
        }
    }
    if (const std::optional<std::string> failure = archive_->takeFailure()) {
        dialogs_.message(this,
                         PathText(*failure) +
                             QStringLiteral(".\nThe load is complete; its frames are not all in "
                                            "the archive."),
                         Latin1(kProgramTitle), MessageIcon::Information);
    }
}

void Form1::finishLoad(const std::vector<UnreadableCapture>& unreadable,
                       const UnreadableLines& unreadableLines) {
    // The picture at the end of a load is that of its last file.
    loading_ = false;
    if (chartPending_) DrawChannelChart(m_.SelectedChannel);
    if (m_.DroppedBeaconCount > 0) {
        dialogs_.message(this,
                         QStringLiteral("The beacon store holds %1 beacons per load. %2 beacons of "
                                        "this load were not stored.")
                             .arg(kStoreSlots)
                             .arg(m_.DroppedBeaconCount),
                         Latin1(kProgramTitle), MessageIcon::Information);
    }
    if (!unreadable.empty()) {
        dialogs_.message(this, PathText(UnreadableCapturesText(unreadable)), Latin1(kProgramTitle),
                         MessageIcon::Information);
    }
    if (unreadableLines.count > 0) {
        dialogs_.message(this, PathText(UnreadableLinesText(unreadableLines)),
                         Latin1(kProgramTitle), MessageIcon::Information);
    }
}

void Form1::refreshAfterFile() {
    constexpr std::int16_t kLoadChannel = 5;
    Option1_Click(kLoadChannel);
    if (!Option1[kLoadChannel]->isChecked()) {
        // Turning the button on counts as its click.
        Option1[kLoadChannel]->setChecked(true);
        Option1_Click(kLoadChannel);
    }
    HScroll1_Change();
    List5->addItem(QStringLiteral("Beacons: ") + QString::number(m_.BeaconCount.asNumber()));
    List5->addItem(QStringLiteral("extBeacons: ") + QString::number(m_.ExtendedBeaconCount));
}

bool Form1::readyToExport() {
    if (!m_.CurrentFile.empty()) return true;
    Text4->setText(QStringLiteral("no input file"));
    return false;
}

void Form1::reportWriteFailure(const QString& what, const QString& path, const QString& reason) {
    dialogs_.message(this,
                     QStringLiteral("%1 could not be written:\n%2\n\n%3").arg(what, path, reason),
                     Latin1(kProgramTitle), MessageIcon::Warning);
}

void Form1::ExportCsv() {
    if (!readyToExport()) return;
    m_.CsvFileName = CsvExportPath(m_.CurrentFile);
    std::array<std::string, kChannelCount> captions;
    for (int i = 0; i < kChannelCount; ++i)
        captions[i] = Option1[i]->text().toLatin1().toStdString();
    writeExport(QStringLiteral("The CSV file"), m_.CsvFileName,
                BuildCsv(m_.Beacons, m_.BeaconCount.asNumber(), captions, DecimalPoint()));
}

void Form1::ExportTlm() {
    if (!readyToExport()) return;
    m_.TlmFileName = TlmExportPath(m_.CurrentFile);
    std::array<std::string, kChannelCount> captions, values, units;
    for (int i = 0; i < kChannelCount; ++i) {
        captions[i] = Option1[i]->text().toLatin1().toStdString();
        values[i] = Text1[i]->text().toLatin1().toStdString();
        units[i] = Label2[i] ? Label2[i]->text().toLatin1().toStdString() : std::string();
    }
    writeExport(QStringLiteral("The TLM file"), m_.TlmFileName, BuildTlm(captions, values, units));
}

// Only a file that was completely written is reported in the status line.
void Form1::writeExport(const QString& what, const std::string& path, const std::string& content) {
    // A capture opened through "All Files" may carry the export's own name (pass.tlm), or the
    // export's name may lead to it through a link: the export would overwrite what was read.
    // Both entries' selections count: either one is loaded again by a cancelled dialog.
    const auto inSelection = [&path](const std::vector<std::string>& files) {
        return std::any_of(files.begin(), files.end(),
                           [&](const std::string& file) { return IsSameFile(path, file); });
    };
    const bool isCapture =
        IsSameFile(path, m_.CurrentFile) || inSelection(List3) || inSelection(SatnogsList);
    if (isCapture) {
        reportWriteFailure(what, PathText(path),
                           QStringLiteral("It is a capture file of this load, and the export "
                                          "would overwrite it."));
        return;
    }
    const WriteOutcome outcome = WriteFileAtomically(path, content);
    if (!outcome.ok) {
        reportWriteFailure(what, PathText(path), QString::fromLocal8Bit(outcome.error));
        return;
    }
    Text4->setText(PathText(path) + QStringLiteral(" has been written"));
}

void Form1::ShowInfo() {
    if (info_) {
        info_->raise();
        info_->activateWindow();
        return;
    }
    info_ = new Info;
    if (const QScreen* screen = QApplication::primaryScreen()) {
        info_->move(screen->availableGeometry().center() - info_->rect().center());
    }
    info_->show();
}

void Form1::ExitProgram() {
    QApplication::closeAllWindows();
    QApplication::quit();
}

void Form1::appendHexLog(std::string_view line) {
    // A read does not yield, so nobody sees the log before the read ends: its lines go in
    // together then. Laid out and scrolled to one by one, they made the log the slowest part
    // of a load, far slower than reading and decoding.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    pendingHexLog_.append(line);
    pendingHexLog_.push_back('\n');
}

void Form1::showPendingHexLog() {
    if (pendingHexLog_.empty()) return;
    pendingHexLog_.pop_back();  // appendPlainText starts a new line of its own
    Text5->appendPlainText(Latin1(pendingHexLog_));
    pendingHexLog_.clear();
    // The cursor at the start of the newest line keeps the lengths in view, not the line ends.
    Text5->moveCursor(QTextCursor::End);
    Text5->moveCursor(QTextCursor::StartOfBlock);
}

void Form1::setCallSign(std::string_view text) {
    Label6->setText(Latin1(text));
}

void Form1::setBusy(bool busy) {
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        showPendingHexLog();  // the read has ended
        QApplication::restoreOverrideCursor();
    }
}

void Form1::showMessage(const MessageBoxSpec& box) {
    showPendingHexLog();  // the box lets the window repaint
    dialogs_.message(this, Latin1(box.text), Latin1(box.caption), box.icon);
}

}  // namespace plovantis
