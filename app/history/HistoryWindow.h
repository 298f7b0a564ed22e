#pragma once
// The history window: any channels over days, months or the whole archive.
// In:  the opener of a HistorySource (the archive's, or one in memory in tests) or the reason
//      there is none; the operator's channels, range, zoom, pan, clicks and limits; QSettings for
//      what it remembers between runs.
// Out: the chart (HistoryChart.h), the readout under the cursor, the chosen beacon's details,
//      the passes list (one row per pass, whichever stations heard it) with the passes outside a
//      limit marked, "Save CSV" and "Save Picture" through the atomic writer, and "Show in main
//      window" handed to the main window.
// Every read of the source runs on the reader's thread (HistoryReader.h): the window asks, goes
// on painting, and shows the answer when it comes; a new span asked for while one is read is
// read next, the ones between are skipped.

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/HistorySource.h"
#include "archive/HistoryTime.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPoint;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace plovantis {

class HistoryChart;
class HistoryDialogs;
class HistoryReader;

inline constexpr int kHistoryMaxChannels = 4;

class HistoryWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Loads a pass into the main window; false when it did not (the operator said No).
    using ShowInMainWindow = std::function<bool(const HistoryPassBeacons&)>;

    // Opens the source on the reader's thread; a null source and its problem say why there is
    // none (archiving off, the archive unreadable). folder: where "Save CSV" and "Save Picture"
    // propose their files. ourStation: whose pass "Last pass" means first.
    using SourceOpener = std::function<std::unique_ptr<HistorySource>(std::string& problem)>;
    HistoryWindow(SourceOpener open, HistoryDialogs& dialogs, ShowInMainWindow showInMain,
                  const QString& folder, const std::string& ourStation, QWidget* parent = nullptr);
    // A source already open (or null, with the reason).
    HistoryWindow(std::unique_ptr<HistorySource> source, const QString& problem,
                  HistoryDialogs& dialogs, ShowInMainWindow showInMain, const QString& folder,
                  const std::string& ourStation, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // --- operations (the controls call these; so do the tests) ---
    bool chooseChannel(int channel, bool chosen);
    std::vector<int> chosenChannels() const { return chosen_; }
    void showRange(HistoryRange range);
    // The range box's choice: a preset range is shown at once; "From/to (UTC)" opens the from
    // and to fields, which are read when the operator presses Show.
    void chooseRange(HistoryRange range);
    // The from/to fields as the range; false (and a message) when they do not read.
    bool showFromTo(const QString& from, const QString& to);
    void showSpan(TimeSpan span);
    TimeSpan span() const;
    void zoomAt(double time, int wheelSteps);
    void panBy(double seconds);
    void backToRange();
    void choosePass(int row);
    void setLimits(int channel, const ChannelLimits& limits);
    ChannelLimits limits(int channel) const;
    // Selects the beacon drawn nearest to the position, if one is within a few pixels.
    bool clickAt(QPoint chartPosition);
    void hoverAt(double time);
    // The readout under the mouse: at the beacon a click there would choose, if there is one.
    void hoverAtPosition(QPoint chartPosition);
    void showInMainWindow();
    void saveCsv();
    void savePicture();
    // Draws again when the source has new beacons (the live timer calls this twice a second).
    void followNewBeacons();

    // --- for tests and the main window ---
    // Whether reads are queued or running: the chart and lists show their answers once not.
    bool reading() const;
    HistoryChart* chart() const { return chart_; }
    QListWidget* channelList() const { return channelList_; }
    QLineEdit* filterBox() const { return filter_; }
    QComboBox* rangeBox() const { return rangeBox_; }
    QTableWidget* passesTable() const { return passes_; }
    QLabel* readout() const { return readout_; }
    QLabel* beaconDetails() const { return beaconLabel_; }
    QPushButton* showInMainButton() const { return showInMainButton_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* emptyMessage() const { return message_; }
    QLineEdit* lowerEdit() const { return lowerEdit_; }
    QLineEdit* upperEdit() const { return upperEdit_; }
    QPushButton* setLimitsButton() const { return setLimitsButton_; }
    QLineEdit* fromEdit() const { return fromEdit_; }
    QLineEdit* toEdit() const { return toEdit_; }
    QPushButton* showButton() const { return showButton_; }
    const std::vector<HistoryPassGroup>& passRows() const { return passList_; }
    // The row of the passes list that holds the time, -1 for none.
    int passRowAt(std::int64_t time) const;
    bool showsChart() const;
    std::optional<std::int64_t> chosenBeacon() const { return chosenBeacon_; }
    int drawCount() const { return drawCount_; }
    // Whether row r of the passes list is marked as outside a limit.
    bool passMarked(int row) const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void opened(const QString& problem, std::optional<TimeSpan> extent, std::int64_t revision,
                const std::string& error);
    void buildControls();
    QWidget* buildChannelPanel();
    QWidget* buildChartPanel();
    void restoreSettings();
    void saveSettings() const;
    void applyFilter(const QString& text);
    void channelItemChanged(QListWidgetItem* item);
    void currentChannelChanged();
    void applyLimitFields();
    void updateFromToFields();
    void rebuildChart();
    // Reads the chosen channels over the chart's span and draws them.
    void redraw();
    void drawn(const std::vector<HistorySeries>& series, std::uint64_t channelsGeneration);
    // Reads the range's passes (then marks them), and shows span when given.
    void readPasses(TimeSpan range, std::optional<TimeSpan> show);
    void setPassRows(std::vector<HistoryPassGroup> rows);
    // Reads which passes reach outside the chosen channels' limits and marks them.
    void markPasses();
    void setChosenBeacon(std::optional<std::int64_t> id,
                         std::optional<std::pair<double, double>> at, bool secondAxis);
    void showBeaconDetails(const std::optional<HistoryBeacon>& details);
    void showProblem(const QString& text);
    void setControlsEnabled(bool on);
    void setStatus(const QString& text);
    void showBusy(bool busy);
    QString unitOf(int channel) const;
    QListWidgetItem* itemOf(int channel) const;
    // The beacon drawn nearest to the position within a few pixels: its id, time and value, and
    // whether it is drawn on the second value axis.
    struct Picked {
        std::int64_t beacon = 0;
        double time = 0;
        double value = 0;
        bool secondAxis = false;
    };
    std::optional<Picked> pickAt(QPoint chartPosition) const;

    HistoryReader* reader_ = nullptr;
    bool ready_ = false;  // the source is open and holds beacons
    bool hasSource_ = false;
    HistoryDialogs& dialogs_;
    ShowInMainWindow showInMain_;
    QString folder_;
    std::string ourStation_;

    std::vector<int> chosen_;
    std::map<int, ChannelLimits> limits_;
    HistoryRange range_ = HistoryRange::Everything;
    std::optional<TimeSpan> rangeSpan_;
    std::optional<std::int64_t> chosenBeacon_;
    std::optional<std::int64_t> chosenTime_;
    std::vector<HistoryPassGroup> passList_;
    std::int64_t revision_ = 0;
    int drawCount_ = 0;
    bool restoring_ = false;
    // A read of the same kind asked for while one runs is started when that one ends.
    bool drawing_ = false, drawAgain_ = false;
    bool marking_ = false, markAgain_ = false;
    bool following_ = false;
    std::uint64_t channelsGeneration_ = 0;  // changes with the chosen channels
    std::uint64_t passesGeneration_ = 0;    // changes with the passes list's rows
    std::uint64_t rangeGeneration_ = 0;     // changes with each range asked for
    QString statusText_;

    QSplitter* splitter_ = nullptr;
    QSplitter* chartSplitter_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QListWidget* channelList_ = nullptr;
    QLabel* limitCaption_ = nullptr;
    QLineEdit* lowerEdit_ = nullptr;
    QLineEdit* upperEdit_ = nullptr;
    QPushButton* setLimitsButton_ = nullptr;
    QComboBox* rangeBox_ = nullptr;
    QLineEdit* fromEdit_ = nullptr;
    QLineEdit* toEdit_ = nullptr;
    QPushButton* showButton_ = nullptr;
    QPushButton* saveCsvButton_ = nullptr;
    QPushButton* savePictureButton_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* message_ = nullptr;
    HistoryChart* chart_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* beaconLabel_ = nullptr;
    QPushButton* showInMainButton_ = nullptr;
    QTableWidget* passes_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* liveTimer_ = nullptr;
    QTimer* resizeTimer_ = nullptr;  // one drawing after a burst of resizes
    QTimer* busyTimer_ = nullptr;    // "Reading the archive..." only for reads one notices
};

}  // namespace plovantis
