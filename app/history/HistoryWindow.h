#pragma once
// The history window: any channels over days, months or the whole archive.
// In:  a HistorySource (the archive's, or one in memory in tests) or the reason there is none;
//      the operator's channels, range, zoom, pan, clicks and limits; QSettings for what it
//      remembers between runs.
// Out: the chart (HistoryChart.h), the readout under the cursor, the chosen beacon's details,
//      the passes list with the passes outside a limit marked, "Save CSV" and "Save Picture"
//      through the atomic writer, and "Show in main window" handed to the main window.

#include <QMainWindow>
#include <QPointer>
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
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace plovantis {

class HistoryChart;
class HistoryDialogs;

inline constexpr int kHistoryMaxChannels = 4;

class HistoryWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Loads a pass into the main window; false when it did not (the operator said No).
    using ShowInMainWindow = std::function<bool(const HistoryPassBeacons&)>;

    // source may be null: then `problem` says why (archiving off, the archive unreadable).
    // folder: where "Save CSV" and "Save Picture" propose their files. ourStation: whose pass
    // "Last pass" means first.
    HistoryWindow(std::unique_ptr<HistorySource> source, const QString& problem,
                  HistoryDialogs& dialogs, ShowInMainWindow showInMain, const QString& folder,
                  const std::string& ourStation, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // --- operations (the controls call these; so do the tests) ---
    bool chooseChannel(int channel, bool chosen);
    std::vector<int> chosenChannels() const { return chosen_; }
    void showRange(HistoryRange range);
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
    void showInMainWindow();
    void saveCsv();
    void savePicture();
    // Draws again when the source has new beacons (the live timer calls this twice a second).
    void followNewBeacons();

    // --- for tests and the main window ---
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
    bool showsChart() const;
    std::optional<std::int64_t> chosenBeacon() const { return chosenBeacon_; }
    int drawCount() const { return drawCount_; }
    // Whether row r of the passes list is marked as outside a limit.
    bool passMarked(int row) const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    QWidget* buildChannelPanel();
    QWidget* buildChartPanel();
    void restoreSettings();
    void saveSettings() const;
    void applyFilter(const QString& text);
    void channelItemChanged(QListWidgetItem* item);
    void currentChannelChanged();
    void applyLimitFields();
    void rebuildChart();
    void redraw();
    void fillPasses();
    void markPasses();
    void setChosenBeacon(std::optional<std::int64_t> id,
                         std::optional<std::pair<double, double>> at, bool secondAxis);
    void showProblem(const QString& text);
    std::optional<TimeSpan> spanOf(HistoryRange range);
    QString unitOf(int channel) const;
    QListWidgetItem* itemOf(int channel) const;

    std::unique_ptr<HistorySource> source_;
    HistoryDialogs& dialogs_;
    ShowInMainWindow showInMain_;
    QString folder_;
    std::string ourStation_;

    std::vector<int> chosen_;
    std::map<int, ChannelLimits> limits_;
    HistoryRange range_ = HistoryRange::Everything;
    std::optional<TimeSpan> rangeSpan_;
    std::optional<std::int64_t> chosenBeacon_;
    std::vector<HistoryPass> passList_;
    std::int64_t revision_ = 0;
    int drawCount_ = 0;
    bool restoring_ = false;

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
    QLabel* axisTitle_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* beaconLabel_ = nullptr;
    QPushButton* showInMainButton_ = nullptr;
    QTableWidget* passes_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* liveTimer_ = nullptr;
    QTimer* resizeTimer_ = nullptr;  // one drawing after a burst of resizes
};

// The history window's palette for the Fusion style: light or dark after the desktop's.
QPalette HistoryPalette(const QPalette& desktop);

}  // namespace plovantis
