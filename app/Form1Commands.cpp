// The menu commands: loading captures, the exports, the Info window and Exit; and the core's
// view of the window (hex log, call sign, busy pointer, message boxes).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

#include "Dialogs.h"
#include "Form1.h"
#include "Info.h"
#include "QtText.h"
#include "ValueText.h"
#include "WindowArchive.h"
#include "archive/ArchivePaths.h"
#include "archive/ArchiveWorker.h"
#include "decoding/Channels.h"
#include "input/BatchLoad.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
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

bool Form1::mayStartLoad(QWidget* parent) {
    if (!receiving()) return true;
    const bool end = dialogs_.ask(
        parent ? parent : this,
        QStringLiteral("A reception is running into %1.\n\nEnd the reception and start the "
                       "new load?")
            .arg(PathText(reception_->capturePath())),
        Latin1(kProgramTitle));
    if (!end) return false;
    endReception();
    return true;
}

void Form1::beginLoad() {
    SetupChannels();
    for (QLineEdit* box : Text1) box->clear();
    StartLoad(m_);
    showEmptyStore();
}

// Both Open entries: the same start, dialog, sorted list, cancel rule and per-file steps. Only
// the dialog's filters and the reading of each file differ.
void Form1::OpenCaptures(CaptureFormat format) {
    if (!mayStartLoad()) return;
    const bool satnogs = format == CaptureFormat::Satnogs;
    beginLoad();

    // The all-files choice uses "*" so that files without any dot are listed too.
    const QStringList filters = {
        satnogs ? QStringLiteral("SatNOGS CSV (*.csv)") : QStringLiteral("KISS Files (*.kss)"),
        QStringLiteral("All Files (*)")};
    std::vector<std::string>& list = satnogs ? SatnogsList : List3;
    const QString dialogName = satnogs ? QStringLiteral("satnogs") : QStringLiteral("kiss");
    const CaptureSelection selection =
        dialogs_.chooseCaptureFiles(this, filters, LastFolder(dialogName));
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
        if (!selection.paths.isEmpty()) {
            RememberFolder(dialogName, QFileInfo(selection.paths.front()).absolutePath());
        }
    }
    runLoad(list, satnogs ? LoadKind::Satnogs : LoadKind::Kiss);
}

void Form1::OpenFiles(const QStringList& paths) {
    if (!mayStartLoad()) return;
    beginLoad();
    std::vector<std::string> list;
    for (const QString& path : paths) list.push_back(PathBytes(QFileInfo(path).absoluteFilePath()));
    SortLoadList(list);
    takeAsSelection(list, LoadKind::ByName);
    runLoad(list, LoadKind::ByName);
}

void Form1::OpenRecentLoad(int index) {
    const std::vector<RecentLoad> loads = ReadRecentLoads();
    if (index < 0 || index >= static_cast<int>(loads.size())) return;
    const RecentLoad& load = loads[static_cast<std::size_t>(index)];
    if (!mayStartLoad()) return;
    beginLoad();
    std::vector<std::string> list;
    for (const QString& path : load.files) list.push_back(PathBytes(path));
    SortLoadList(list);
    takeAsSelection(list, load.kind);
    runLoad(list, load.kind);
}

// A load that did not come from an Open entry's dialog still counts as that entry's selection:
// a cancelled dialog loads what is on screen again, not an older selection or nothing. Each
// file goes to the entry that reads it the way this load does; an entry without any keeps its
// own.
void Form1::takeAsSelection(const std::vector<std::string>& files, LoadKind kind) {
    std::vector<std::string> captures;
    std::vector<std::string> exports;
    for (const std::string& file : files) {
        const bool isExport =
            kind == LoadKind::Satnogs || (kind == LoadKind::ByName && IsSatnogsExportName(file));
        (isExport ? exports : captures).push_back(file);
    }
    if (!captures.empty()) List3 = std::move(captures);
    if (!exports.empty()) SatnogsList = std::move(exports);
}

// The files of a load one after another, each read as kind says, with the window's refresh and
// List5 lines after each.
void Form1::runLoad(const std::vector<std::string>& chosen, LoadKind kind) {
    // The archive read as a capture would be decoded as noise and archived into itself.
    std::vector<std::string> files;
    for (const std::string& file : chosen) {
        if (!isArchiveFile(file)) {
            files.push_back(file);
            continue;
        }
        dialogs_.message(this,
                         QStringLiteral("%1 is the archive, not a capture file; it is left out "
                                        "of the load.")
                             .arg(PathText(file)),
                         Latin1(kProgramTitle), MessageIcon::Warning);
    }
    if (!files.empty()) {
        RecentLoad recent{kind, {}};
        for (const std::string& file : files) recent.files << PathText(file);
        RememberLoad(recent);
        fillRecentMenu();
    }
    LoadedFiles = files;
    const auto isExport = [kind](const std::string& path) {
        return kind == LoadKind::Satnogs || (kind == LoadKind::ByName && IsSatnogsExportName(path));
    };

    loading_ = true;
    chartDrawn_.invalidate();
    SatnogsLoad satnogsLoad;  // duplicates are found across the files of this load
    // Beacons of every kind count as found, the ones the full store turned away too.
    const auto found = [this] {
        return static_cast<std::int64_t>(m_.BeaconCount.asNumber()) + m_.DroppedBeaconCount +
               m_.ExtendedBeaconCount;
    };
    std::int64_t foundBefore = 0;
    bool readOk = true;
    std::vector<NoBeaconFile> noBeacon;
    LoadSteps steps;
    steps.read = [&](Module1& state, const std::string& path, CoreListener& listener,
                     const BeaconStream* stream, FrameTap* tap) {
        const ReadOutcome outcome = isExport(path)
                                        ? satnogsLoad.read(state, path, listener, stream, tap)
                                        : ReadKissFile(state, path, listener, stream, tap);
        readOk = outcome.ok;
        return outcome;
    };
    steps.tap = archive();
    steps.beforeRead = [&](const std::string& file) {
        foundBefore = found();
        readOk = true;
        Text4->setText(PathText(file));
        YieldForRepaint();
    };
    steps.afterRead = [&](const std::string& file) {
        refreshAfterFile();
        if (isExport(file)) {
            List5->addItem(QStringLiteral("duplicates: ") +
                           QString::number(satnogsLoad.fileDuplicates()));
        }
        // A file that could not be read is reported as such, not as one without beacons.
        if (readOk && found() == foundBefore) {
            List5->addItem(QStringLiteral("no beacon: ") + QFileInfo(PathText(file)).fileName());
            noBeacon.push_back({file, SniffContent(file, isExport(file) ? CaptureFormat::Satnogs
                                                                        : CaptureFormat::Kiss)});
        }
    };
    const std::vector<UnreadableCapture> unreadable = LoadCaptures(m_, files, *this, steps);
    finishLoad(unreadable, satnogsLoad.loadUnreadable(), noBeacon);
    followArchiving();
}

void Form1::followArchiving() {
    if (archive_) archive_->follow();
}

void Form1::finishLoad(const std::vector<UnreadableCapture>& unreadable,
                       const UnreadableLines& unreadableLines,
                       const std::vector<NoBeaconFile>& noBeacon) {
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
    if (!noBeacon.empty()) {
        dialogs_.message(this, PathText(NoBeaconText(noBeacon)), Latin1(kProgramTitle),
                         MessageIcon::Information);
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
    if (m_.CurrentFile.empty()) {
        Text4->setText(QStringLiteral("no input file"));
        return false;
    }
    // An empty load must not replace a good export of an earlier one with an empty file.
    if (m_.BeaconCount.asNumber() == 0) {
        Text4->setText(QStringLiteral("No beacons are loaded."));
        return false;
    }
    return true;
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
                BuildCsv(m_.Beacons, m_.BeaconCount.asNumber(), captions, DecimalPoint()),
                QStringLiteral("CSV Files (*.csv)"));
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
    writeExport(QStringLiteral("The TLM file"), m_.TlmFileName, BuildTlm(captions, values, units),
                QStringLiteral("TLM Files (*.tlm)"));
}

// A capture opened through "All Files" may carry the export's own name (pass.tlm), or the
// export's name may lead to it through a link: the export would overwrite what was read. Both
// entries' selections count (either one is loaded again by a cancelled dialog), and so do the
// files of the last load, however it came.
bool Form1::isFileOfThisLoad(const std::string& path) const {
    const auto inList = [&path](const std::vector<std::string>& files) {
        return std::any_of(files.begin(), files.end(),
                           [&](const std::string& file) { return IsSameFile(path, file); });
    };
    return IsSameFile(path, m_.CurrentFile) || inList(List3) || inList(SatnogsList) ||
           inList(LoadedFiles);
}

bool Form1::isArchiveFile(const std::string& path) const {
    return archive_ && IsArchiveFile(archive_->path(), path);
}

QString Form1::exportRefusal(const std::string& path) const {
    if (isArchiveFile(path)) {
        return QStringLiteral("It is the archive %1, and the export would destroy it.")
            .arg(PathText(archive_->path()));
    }
    if (isFileOfThisLoad(path)) {
        return QStringLiteral(
            "It is a capture file of this load, and the export would overwrite it.");
    }
    return {};
}

// Only a file that was completely written is reported in the status line.
void Form1::writeExport(const QString& what, const std::string& path, const std::string& content,
                        const QString& filter) {
    if (const QString refusal = exportRefusal(path); !refusal.isEmpty()) {
        offerToSaveElsewhere(what, path, refusal, content, filter);
        return;
    }
    const WriteOutcome outcome = WriteFileAtomically(path, content);
    if (!outcome.ok) {
        offerToSaveElsewhere(what, path, QString::fromLocal8Bit(outcome.error), content, filter);
        return;
    }
    Text4->setText(PathText(path) + QStringLiteral(" has been written"));
}

void Form1::offerToSaveElsewhere(const QString& what, const std::string& path, QString reason,
                                 const std::string& content, const QString& filter) {
    QString failed = PathText(path);
    for (;;) {
        const bool elsewhere = dialogs_.messageWithChoice(
            this, QStringLiteral("%1 could not be written:\n%2\n\n%3").arg(what, failed, reason),
            Latin1(kProgramTitle), MessageIcon::Warning, QStringLiteral("Save Elsewhere..."));
        if (!elsewhere) return;
        QString folder = LastFolder(QStringLiteral("export"));
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
        }
        const QString proposal =
            QDir::toNativeSeparators(QDir(folder).filePath(QFileInfo(PathText(path)).fileName()));
        const QString chosen = dialogs_.chooseSaveFile(this, proposal, filter);
        if (chosen.isEmpty()) return;
        RememberFolder(QStringLiteral("export"), QFileInfo(chosen).absolutePath());
        const std::string target = PathBytes(chosen);
        failed = chosen;
        if (const QString refusal = exportRefusal(target); !refusal.isEmpty()) {
            reason = refusal;
            continue;
        }
        const WriteOutcome outcome = WriteFileAtomically(target, content);
        if (!outcome.ok) {
            reason = QString::fromLocal8Bit(outcome.error);
            continue;
        }
        Text4->setText(PathText(target) + QStringLiteral(" has been written"));
        return;
    }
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
