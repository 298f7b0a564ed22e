#pragma once
// Form1, the main window. In: the shared state (Module1) that loads fill, the core's calls
// through CoreListener (hex-log lines, the call sign, the busy pointer, message boxes) and the
// operator's commands. Out: the channel grid on the "Beacon" tab, the hex log and per-file
// counts on the "debug" tab, the time labels, the trend chart, the status line and navigator,
// and the files the exports and the snapshot write. Building lives in Form1.cpp (the grid's
// places in ChannelGrid.h), the view in Form1View.cpp, the menu commands in Form1Commands.cpp
// and the snapshot in Form1Snapshot.cpp. The window's other work has classes of its own that
// Form1 makes at start and that reach it through CoreListener, WindowStatus and Dialogs: the
// archive (WindowArchive), the history window's opening (HistoryOpener), the uploads and the
// fetch (SatnogsUploads, FetchOpener).

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HistoryOpener.h"
#include "Info.h"
#include "LiveReceptionView.h"
#include "RecentLoads.h"
#include "WindowStatus.h"
#include "archive/ArchiveImport.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/LoadCaptures.h"
#include "input/NoBeaconFiles.h"
#include "input/SatnogsReader.h"
#include "output/qt/Snapshot.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTabWidget;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QMenu;
class QTcpSocket;
class QTimer;

namespace plovantis {

class ChannelChart;
class Dialogs;
class FetchOpener;
class HistoryDialogs;
class HistoryWindow;
class SatnogsUploads;
class InfluxFeed;
class WindowArchive;
struct StartupSettings;
class ArchiveWorker;
class FetchDialog;
class UploadQueueDialog;
struct ReceptionSettings;
struct GridPlace;

class Form1 : public QMainWindow,
              public CoreListener,
              public WindowStatus,
              private LiveReceptionWindow {
    Q_OBJECT
  public:
    // programFolder: where conf.ini is looked for first, and the default snapshot folder when
    // it can be written (StartupPlaces.h).
    Form1(Module1& state, Dialogs& dialogs, const QString& programFolder,
          QWidget* parent = nullptr);
    ~Form1() override;

    // --- the public operations of the window ---
    void HScroll1_Change();
    void Option1_Click(std::int16_t channel);

    // --- the commands ---
    void OpenKissFiles();
    void OpenSatnogsFiles();
    // Files from outside the dialogs (the command line, a drop): one load, each file read by its
    // name as plovantis-decode reads it (".csv" a SatNOGS export, anything else a capture).
    void OpenFiles(const QStringList& paths);
    // An entry of File > Recent Files, newest first from 0.
    void OpenRecentLoad(int index);
    void ExportCsv();
    void ExportTlm();
    void TakeSnapshot();
    void ShowInfo();
    void ExitProgram();
    // "Archive > History...": opens the history window, or brings it to the front.
    void ShowHistory();
    // "Archive > Upload to SatNOGS..." and "Archive > Fetch from SatNOGS...": their windows.
    void ShowUploadQueue();
    void ShowFetch();
    UploadQueueDialog* uploadDialog() const;
    FetchDialog* fetchDialog() const;
    // "Show in main window": the pass's beacons as a load, the navigator at the chosen one.
    // While a reception runs it asks first; false when the answer was No.
    bool ShowArchivedPass(const HistoryPassBeacons& pass, const QString& folder,
                          const QString& archiveName);
    HistoryWindow* historyWindow() const;
    // What the history window reads (tests give a source in memory) and how it asks.
    void setHistorySourceFactory(HistorySourceFactory factory) {
        history_->setSourceFactory(std::move(factory));
    }
    void setHistoryDialogs(HistoryDialogs& dialogs) { history_->setDialogs(dialogs); }
    // "Receive from Modem...": the dialog, then a reception; "Stop Receiving" while one runs.
    void ReceiveFromModem();
    void StopReceiving();
    bool receiving() const;
    // How often the chart has been drawn (a burst of beacons must not draw it per frame).
    int chartDrawCount() const { return chartDrawCount_; }

    // CoreListener
    void appendHexLog(std::string_view line) override;
    void setCallSign(std::string_view text) override;
    void setBusy(bool busy) override;
    void showMessage(const MessageBoxSpec& box) override;

    // WindowStatus: Text4 (and List5, below) for the window's helpers.
    QString statusLine() const override;
    void setStatusLine(const QString& text) override;

    // --- the controls, by name ---
    QTabWidget* SSTab1 = nullptr;
    std::array<QRadioButton*, kChannelCount> Option1{};
    std::array<QLineEdit*, kChannelCount> Text1{};
    std::array<QLabel*, kChannelCount> Label2{};  // null at 36 and 47
    QPlainTextEdit* Text5 = nullptr;
    QListWidget* List5 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label3 = nullptr;
    QGroupBox* Frame1 = nullptr;
    ChannelChart* MSChart1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QPushButton* Command1 = nullptr;
    QLineEdit* Text4 = nullptr;
    QLineEdit* Text2 = nullptr;
    QScrollBar* HScroll1 = nullptr;
    std::vector<std::string> List3;  // the chosen captures, sorted; never shown
    // The chosen SatNOGS exports, sorted, never shown: each entry keeps its own selection, so a
    // cancelled dialog loads that entry's files again, never files of the other format.
    std::vector<std::string> SatnogsList;
    QPixmap Picture2;  // the last snapshot
    // The files of the last load, whichever way it came: an export never replaces one of them.
    std::vector<std::string> LoadedFiles;

    QMenu* MnuFile = nullptr;
    QAction* MnuOpenKissFile = nullptr;
    QAction* MnuOpenCSV = nullptr;
    QAction* MnuReceive = nullptr;
    QMenu* MnuRecent = nullptr;
    QAction* MenuFileExit = nullptr;
    QMenu* MnuSettings = nullptr;
    QAction* WriteCSVFile = nullptr;
    QAction* WriteTLMFile = nullptr;
    QAction* MnuInfo = nullptr;
    QMenu* MnuArchive = nullptr;
    QAction* MnuHistory = nullptr;
    QAction* MnuUploadSatnogs = nullptr;
    QAction* MnuFetchSatnogs = nullptr;

    Info* infoWindow() const { return info_; }
    Module1& state() { return m_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Form1.cpp
    void createTabs();
    void createGrid(QWidget* beaconPage);
    // top: in the parent's coordinates, in twips.
    void createChannelControls(const GridPlace& place, QWidget* parent, int top);
    void createLabelRow(QWidget* client);
    void createChartFrame(QWidget* client);
    void createBottomRow(QWidget* client);
    void createMenus();
    void fillRecentMenu();
    // The navigator's keys and the arrow keys among the channel buttons.
    bool navigatorKey(const QKeyEvent& key);
    bool channelKey(int channel, const QKeyEvent& key);
    void Form_Load(const QString& programFolder);
    void SetupChannels();

    // Form1View.cpp
    void ShowBeacon(std::int16_t n);
    void updateCounterAndRange();
    // The view of a load that has started and stored nothing yet.
    void showEmptyStore();
    void DrawChannelChart(std::int32_t channel);
    void Check1_Click();
    QString frameCaptionFor(int channel) const;

    // Form1Snapshot.cpp
    QPixmap grabWithoutToggleAndButton();
    void convertSnapshot(const std::string& bitmapPath);
    void reportFailedConversion(const QString& reason, const QString& bitmapPath,
                                const QString& pngPath);

    // Form1Commands.cpp
    void refreshAfterFile();
    bool readyToExport();
    void reportWriteFailure(const QString& what, const QString& path, const QString& reason);
    void writeExport(const QString& what, const std::string& path, const std::string& content,
                     const QString& filter);
    // The failure box offers another place; the save dialog opens in the documents folder (or
    // where it was last used) with the same file name.
    void offerToSaveElsewhere(const QString& what, const std::string& path, QString reason,
                              const std::string& content, const QString& filter);
    bool isFileOfThisLoad(const std::string& path) const;
    // Whether path is the archive (or its -wal, -shm) by any path: never written or read as
    // anything else.
    bool isArchiveFile(const std::string& path) const;
    // Why an export may not go to path; empty when it may.
    QString exportRefusal(const std::string& path) const;
    void showPendingHexLog() override;
    void OpenCaptures(CaptureFormat format);
    // The files of a load from the command line, a drop or Recent Files become the selection of
    // the Open entry that reads each of them.
    void takeAsSelection(const std::vector<std::string>& files, LoadKind kind);
    // Asks whether to end a running reception before a load; false leaves everything as it was.
    // The question shows over parent (this window when null).
    bool mayStartLoad(QWidget* parent = nullptr);
    // The start of every load: captions, empty boxes, counts at 0, an empty view.
    void beginLoad();
    void runLoad(const std::vector<std::string>& files, LoadKind kind);
    void finishLoad(const std::vector<UnreadableCapture>& unreadable,
                    const UnreadableLines& unreadableLines,
                    const std::vector<NoBeaconFile>& noBeacon);
    // The archive after a load or reception: "Archiving: N frames" while the worker still has
    // some, then one message if the archive could not take them.
    void followArchiving();
    // The helpers that do the window's other work, made once conf.ini has been read.
    void createHelpers(const StartupSettings& settings, const QString& confIniPath);

    // Form1Receive.cpp: what the window shows of a reception (LiveReceptionWindow).
    bool receptionStarting() override;
    FrameTap* receptionArchive() override;
    void receivingChanged(bool receiving) override;
    void receptionEnded(bool quiet) override;
    void beginCaptureLoad(const QString& path) override;
    void showNewBeacons(bool showedNewest) override;
    void showLoadedCapture() override;
    std::int32_t navigatorValue() const override;
    void drawChart() override;
    void showStatus(const QString& text) override;
    void addDebugLine(const QString& text) override;
    void reportCaptureFailure(const QString& path, const QString& reason) override;
    // Ends a reception, if one runs; quiet leaves out the message box of a failed write.
    void endReception(bool quiet = false);

    Module1& m_;
    Dialogs& dialogs_;
    QPointer<Info> info_;
    // conf.ini's SCREENSHOT: Command1 is also hidden while a snapshot is taken, so its
    // visibility cannot tell whether snapshots are allowed.
    bool snapshotEnabled_ = true;
    // Hex-log lines of the read in progress (Latin-1, one "\n" after each), shown when it ends.
    std::string pendingHexLog_;
    // Chart drawings during a load are spaced out (see DrawChannelChart).
    bool loading_ = false;
    bool chartPending_ = false;
    QElapsedTimer chartDrawn_;
    int chartDrawCount_ = 0;

  public:
    // The archive every load and reception goes into; null with ARCHIVE=NO.
    ArchiveWorker* archive() const;

  private:
    std::unique_ptr<WindowArchive> archive_;
    std::unique_ptr<SatnogsUploads> uploads_;
    std::unique_ptr<InfluxFeed> influx_;  // INFLUX=YES
    std::unique_ptr<FetchOpener> fetch_;
    std::unique_ptr<HistoryOpener> history_;

    // Live reception (Form1Receive.cpp), made at the first one.
    std::unique_ptr<LiveReceptionView> reception_;

    void createArchiveMenu();  // Form1History.cpp
    // ", upload: N queued" while frames wait; empty otherwise.
    QString uploadStatus() override;
};

}  // namespace plovantis
