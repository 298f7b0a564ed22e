/*
 * Draws up to four telemetry channels from a beacon archive over a time span, lists the passes in
 * the range behind that span, and marks the passes in which a chosen channel left its limits.
 * Archive reads go through reader_->run as a pair: a job given the HistorySource, and a completion
 * given the job's result. Generation counters (rangeGeneration_, channelsGeneration_,
 * passesGeneration_) and busy flags (drawing_, marking_, following_) drop results that arrive
 * after the state they were asked for has changed, or repeat a read once it ends. The window opens
 * on its message page; opened() brings up the chart once the archive holds beacons, and a live
 * timer polls the archive's revision to redraw, or to bring up the chart when the first beacons
 * arrive. Channels, limits, range, splitters and geometry come from QSettings at construction and
 * are saved on close and whenever limits change.
 */
#include "HistoryWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "HistoryChart.h"
#include "HistoryDialogs.h"
#include "HistoryReader.h"
#include "Palette.h"
#include "QtText.h"
#include "ValueText.h"
#include "decoding/Channels.h"
#include "decoding/ViewText.h"
#include "output/AtomicFile.h"
#include "output/ControlEscapes.h"
#include "output/HistoryCsv.h"

namespace plovantis {

namespace {

// Four colours kept apart by hue and by lightness, on the light plot and by readers who tell
// red from green poorly (Okabe and Ito's set); red is kept for values outside limits.
const std::array<QColor, kHistoryMaxChannels> kChannelColours = {
    QColor(0, 114, 178), QColor(230, 159, 0), QColor(0, 158, 115), QColor(204, 121, 167)};

constexpr int kLiveIntervalMs = 500;  // at most twice a second
constexpr int kPickPixels = 8;        // how near a click must be to a beacon
constexpr int kBusyAfterMs = 250;     // a read shorter than this shows no busy sign

const QString kSettingsGroup = QStringLiteral("history/");

// Channels captioned "reserved" are left out of the channel list, and chooseChannel refuses them.
bool IsHidden(int channel) {
    return kChannels[static_cast<std::size_t>(channel)].caption == "reserved";
}

// Bit fields are handed to the chart as flags.
bool IsFlag(int channel) {
    return kChannels[static_cast<std::size_t>(channel)].field == FieldKind::Bit;
}

// The caption, with the unit in brackets when the channel has one.
QString ChannelName(int channel) {
    const ChannelSpec& c = kChannels[static_cast<std::size_t>(channel)];
    QString name = Latin1(c.caption);
    if (!c.unit.empty()) name += QStringLiteral(" (") + Latin1(c.unit) + QStringLiteral(")");
    return name;
}

QString NumberFor(double v) {
    // The first character of the locale's decimal point is passed as a Latin-1 char, so numbers
    // follow the operator's locale.
    QString text = Latin1(NumberText(v, QLocale().decimalPoint().at(0).toLatin1()));
    return text;
}

// The decimals a channel's values have: thousandths for the scaled ones, none for the others.
int DecimalsOf(int channel) {
    return kChannels[static_cast<std::size_t>(channel)].divisor == 1000 ? 3 : 0;
}

// A value as the grid shows it: the channel's own precision ("True"/"False" for a flag).
QString ValueFor(int channel, double v) {
    // Other display kinds (such as flags) take their text from ChannelValueText, without rounding.
    if (kChannels[static_cast<std::size_t>(channel)].display != DisplayKind::Number) {
        return ChannelValueText(channel, v);
    }
    // Example: a channel with 3 decimals has scale 1000, so 1.23456 becomes round(1234.56) / 1000
    // = 1.235.
    const double scale = std::pow(10.0, DecimalsOf(channel));
    return NumberFor(std::round(v * scale) / scale);
}

// A mean: one digit more than the channel's values have.
QString MeanFor(int channel, double v) {
    // Example: a channel with 0 decimals has scale 10, so a mean of 12.345 becomes round(123.45) /
    // 10 = 12.3.
    const double scale = std::pow(10.0, DecimalsOf(channel) + 1);
    return NumberFor(std::round(v * scale) / scale);
}

// Blanks within one channel's part of the readout do not break it: lines break between parts.
QString Unbroken(QString text) {
    // The text is taken by value, so replace changes only this copy.
    return text.replace(QChar(' '), QChar(QChar::Nbsp));
}

// Empty text means no limit and leaves ok true; ok is false only for text that is not a finite
// number.
std::optional<double> ReadLimit(const QString& text, bool& ok) {
    ok = true;
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // The locale's own form is tried first, then the C form, so "1.5" is also read under a comma
    // locale.
    double v = QLocale().toDouble(t, &ok);
    if (!ok) v = t.toDouble(&ok);
    // Text that parses to infinity or NaN is refused like text that does not parse.
    if (!ok || !std::isfinite(v)) {
        ok = false;
        return std::nullopt;
    }
    return v;
}

QString DurationText(std::int64_t seconds) {
    // Minutes are not folded into hours: 125 s gives "2:05", and 3700 s gives "61:40".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

// The column drawn nearest to a time: binary search over the columns in time order.
const HistoryColumn* NearestColumn(const HistorySeries& s, double time) {
    if (s.columns.empty()) return nullptr;
    auto it = std::lower_bound(s.columns.begin(), s.columns.end(), time,
                               [](const HistoryColumn& c, double t) { return c.time < t; });
    // A time after the last column takes the last column, and one before the first takes the
    // first.
    if (it == s.columns.end()) return &s.columns.back();
    if (it == s.columns.begin()) return &*it;
    const auto before = std::prev(it);
    // A time halfway between two columns takes the earlier one: with columns at 10 and 20, time 15
    // gives 10.
    return time - before->time <= it->time - time ? &*before : &*it;
}

}  // namespace

// Wraps an already opened source (or none, with the reason why) in an opener, so both ways in
// share the constructor below.
HistoryWindow::HistoryWindow(std::unique_ptr<HistorySource> source, const QString& problem,
                             HistoryDialogs& dialogs, ShowInMainWindow showInMain,
                             const QString& folder, const std::string& ourStation, QWidget* parent)
    : HistoryWindow(
          [held = std::make_shared<std::unique_ptr<HistorySource>>(std::move(source)),
           reason = problem.toStdString()](std::string& why) {
              // With no source, the caller's problem text becomes the reason. Once the pointer has
              // been moved out, every later call also returns null with that reason.
              if (!*held) why = reason;
              return std::move(*held);
          },
          dialogs, std::move(showInMain), folder, ourStation, parent) {}

HistoryWindow::HistoryWindow(SourceOpener open, HistoryDialogs& dialogs,
                             ShowInMainWindow showInMain, const QString& folder,
                             const std::string& ourStation, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dialogs),
      showInMain_(std::move(showInMain)),
      folder_(folder),
      ourStation_(ourStation) {
    // Closing only hides the window, so it can be shown again with its state and running reads
    // intact.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("History - ") + Latin1(kProgramTitle));
    // The style is parented to the window, so it is freed with it.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(this);
        setStyle(fusion);
    }
    // The main window's own colours, whatever the desktop's theme; its dialogs follow.
    setPalette(WindowPalette());
    setAttribute(Qt::WA_WindowPropagation);
    // The controls must exist before restoreSettings, which fills them; chooseChannel under
    // restoring_ only checks items and does not touch the chart or reader_.
    buildControls();
    chart_->applyPalette(palette());
    resize(1100, 700);
    restoreSettings();

    reader_ = new HistoryReader(this);
    // The busy sign appears only when a read lasts longer than kBusyAfterMs; shorter reads finish
    // before the single-shot timer fires.
    busyTimer_ = new QTimer(this);
    busyTimer_->setSingleShot(true);
    busyTimer_->setInterval(kBusyAfterMs);
    connect(busyTimer_, &QTimer::timeout, this, [this] { showBusy(true); });
    // When the reader goes idle, the timer is stopped, so a read that ends early never shows the
    // busy sign.
    connect(reader_, &HistoryReader::busyChanged, this, [this](bool busy) {
        if (busy) {
            busyTimer_->start();
        } else {
            busyTimer_->stop();
            showBusy(false);
        }
    });

    liveTimer_ = new QTimer(this);
    liveTimer_->setInterval(kLiveIntervalMs);
    connect(liveTimer_, &QTimer::timeout, this, &HistoryWindow::followNewBeacons);
    // A zero-interval single shot folds a burst of resize signals into one re-read of the same
    // span at the new plot width.
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(0);
    connect(resizeTimer_, &QTimer::timeout, this, [this] { showSpan(span()); });
    connect(chart_, &HistoryChart::resized, resizeTimer_, qOverload<>(&QTimer::start));

    // Opening an archive can take seconds (an older one is brought up to date once): the window
    // is there at once and says what it is doing.
    message_->setText(QStringLiteral("Reading the archive..."));
    // Page 1 of the stack is the message label; page 0 is the chart page.
    stack_->setCurrentIndex(1);
    setControlsEnabled(false);
    // The open callback gets the opener's problem text. A first job then reads the extent,
    // revision and last error in one go, so opened() gets them together.
    reader_->open(std::move(open), [this](const std::string& problem) {
        reader_->run(
            [](HistorySource* source) {
                struct First {
                    bool source = false;
                    std::optional<TimeSpan> extent;
                    std::int64_t revision = 0;
                    std::string error;
                };
                First f;
                // A null source comes back with source false, and the other fields stay at their
                // defaults.
                if (!source) return f;
                f.source = true;
                f.extent = source->extent();
                f.revision = source->revision();
                f.error = source->lastError();
                return f;
            },
            [this, problem](const auto& f) {
                hasSource_ = f.source;
                // The problem text is passed only when no source opened; otherwise opened()
                // explains an empty archive from the source's own error.
                opened(f.source ? QString() : PathText(problem), f.extent, f.revision, f.error);
            });
    });
}

void HistoryWindow::opened(const QString& problem, std::optional<TimeSpan> extent,
                           std::int64_t revision, const std::string& error) {
    // The revision is stored before anything else, so followNewBeacons reacts only to beacons that
    // arrive after opening.
    revision_ = revision;
    if (!hasSource_) {
        showProblem(problem);
        return;
    }
    // The live timer also runs on an empty archive: followNewBeacons then replaces the message
    // with the chart when the first beacons arrive.
    liveTimer_->start();
    if (!extent) {
        showProblem(error.empty() ? QStringLiteral("The archive holds no beacons yet. Open a "
                                                   "capture or receive a pass, and they appear "
                                                   "here.")
                                  : PathText(error));
        return;
    }
    // From here on, redraw, markPasses and showRange do their work; before this they return at
    // once.
    ready_ = true;
    stack_->setCurrentIndex(0);
    setControlsEnabled(true);
    rebuildChart();
    if (range_ == HistoryRange::FromTo) {
        // A saved From/to that no longer reads (the operator has seen its message) falls back to
        // the whole archive.
        if (!showFromTo(fromEdit_->text(), toEdit_->text())) showRange(HistoryRange::Everything);
    } else {
        showRange(range_);
    }
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::buildControls() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->addWidget(buildChannelPanel());
    splitter_->addWidget(buildChartPanel());
    // The channel panel keeps its width, and the chart panel takes any extra room.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    setCentralWidget(splitter_);
}

QWidget* HistoryWindow::buildChannelPanel() {
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 6, 6, 6);

    layout->addWidget(new QLabel(QStringLiteral("Channels (up to 4):")));
    filter_ = new QLineEdit;
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setClearButtonEnabled(true);
    layout->addWidget(filter_);
    channelList_ = new QListWidget;
    for (int i = 0; i < kChannelCount; ++i) {
        // Hidden channels get no row, so a row number is not a channel number; the channel is kept
        // in the item's UserRole.
        if (IsHidden(i)) continue;
        auto* item = new QListWidgetItem(ChannelName(i), channelList_);
        item->setData(Qt::UserRole, i);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(channelList_, 1);
    connect(filter_, &QLineEdit::textChanged, this, &HistoryWindow::applyFilter);
    // itemChanged fires when the operator ticks a box; chooseChannel blocks the list's signals
    // when it sets a check itself, so this does not re-enter.
    connect(channelList_, &QListWidget::itemChanged, this, &HistoryWindow::channelItemChanged);
    connect(channelList_, &QListWidget::currentItemChanged, this,
            &HistoryWindow::currentChannelChanged);

    limitCaption_ = new QLabel(QStringLiteral("Limits"));
    layout->addWidget(limitCaption_);
    auto* limits = new QFormLayout;
    lowerEdit_ = new QLineEdit;
    upperEdit_ = new QLineEdit;
    lowerEdit_->setPlaceholderText(QStringLiteral("none"));
    upperEdit_->setPlaceholderText(QStringLiteral("none"));
    limits->addRow(QStringLiteral("Lower:"), lowerEdit_);
    limits->addRow(QStringLiteral("Upper:"), upperEdit_);
    layout->addLayout(limits);
    setLimitsButton_ = new QPushButton(QStringLiteral("Set limits"));
    layout->addWidget(setLimitsButton_);
    connect(setLimitsButton_, &QPushButton::clicked, this, &HistoryWindow::applyLimitFields);
    connect(lowerEdit_, &QLineEdit::returnPressed, this, &HistoryWindow::applyLimitFields);
    connect(upperEdit_, &QLineEdit::returnPressed, this, &HistoryWindow::applyLimitFields);

    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Range:")));
    rangeBox_ = new QComboBox;
    // The combo's item index equals the HistoryRange value, which every static_cast between them
    // relies on.
    for (int r = 0; r < kHistoryRangeCount; ++r) {
        const std::string_view name = HistoryRangeName(static_cast<HistoryRange>(r));
        rangeBox_->addItem(Latin1(name));
    }
    layout->addWidget(rangeBox_);
    auto* fromTo = new QFormLayout;
    fromEdit_ = new QLineEdit;
    toEdit_ = new QLineEdit;
    fromEdit_->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    toEdit_->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    fromTo->addRow(QStringLiteral("From:"), fromEdit_);
    fromTo->addRow(QStringLiteral("To:"), toEdit_);
    layout->addLayout(fromTo);
    showButton_ = new QPushButton(QStringLiteral("Show"));
    layout->addWidget(showButton_);
    // activated fires only on the operator's choice, not on setCurrentIndex, so the code's own
    // changes of the combo do not start a read.
    connect(rangeBox_, &QComboBox::activated, this,
            [this](int index) { chooseRange(static_cast<HistoryRange>(index)); });
    // Show and Return in either field all read both fields together.
    const auto fromToChosen = [this] { showFromTo(fromEdit_->text(), toEdit_->text()); };
    connect(showButton_, &QPushButton::clicked, this, fromToChosen);
    connect(fromEdit_, &QLineEdit::returnPressed, this, fromToChosen);
    connect(toEdit_, &QLineEdit::returnPressed, this, fromToChosen);

    layout->addSpacing(8);
    saveCsvButton_ = new QPushButton(QStringLiteral("Save CSV"));
    savePictureButton_ = new QPushButton(QStringLiteral("Save Picture"));
    layout->addWidget(saveCsvButton_);
    layout->addWidget(savePictureButton_);
    connect(saveCsvButton_, &QPushButton::clicked, this, &HistoryWindow::saveCsv);
    connect(savePictureButton_, &QPushButton::clicked, this, &HistoryWindow::savePicture);
    // With no current item yet, this disables the limit fields and shows the prompting caption.
    currentChannelChanged();
    return panel;
}

QWidget* HistoryWindow::buildChartPanel() {
    chartSplitter_ = new QSplitter(Qt::Vertical);
    // Index 0 of the stack is the chart page, and index 1 is the message label, as showsChart
    // assumes.
    stack_ = new QStackedWidget;
    auto* chartPage = new QWidget;
    auto* layout = new QVBoxLayout(chartPage);
    layout->setContentsMargins(0, 0, 0, 0);
    chart_ = new HistoryChart;
    layout->addWidget(chart_, 1);
    // Two lines, broken between channels, never wider than the window: four channels' values
    // would otherwise widen it by hundreds of pixels (and that width would be kept).
    readout_ = new QLabel(QStringLiteral(" "));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readout_->setWordWrap(true);
    readout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored width keeps long readout text from widening the window, and the fixed height holds
    // two lines.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    readout_->setFixedHeight(2 * readout_->fontMetrics().lineSpacing() + 4);
    layout->addWidget(readout_);
    auto* beaconRow = new QHBoxLayout;
    beaconLabel_ =
        new QLabel(QStringLiteral("Click a beacon of a short span to see where it "
                                  "came from."));
    beaconLabel_->setWordWrap(true);
    beaconLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    showInMainButton_ = new QPushButton(QStringLiteral("Show in main window"));
    showInMainButton_->setEnabled(false);
    beaconRow->addWidget(beaconLabel_, 1);
    beaconRow->addWidget(showInMainButton_);
    layout->addLayout(beaconRow);
    status_ = new QLabel;
    // Ignored width keeps long status messages, such as a written file's path, from widening the
    // window.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(status_);
    stack_->addWidget(chartPage);
    message_ = new QLabel;
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setMargin(40);
    stack_->addWidget(message_);
    chartSplitter_->addWidget(stack_);

    // Five columns; the last one, outside limits, is filled later by markPasses.
    passes_ = new QTableWidget(0, 5);
    passes_->setHorizontalHeaderLabels({QStringLiteral("Start (UTC)"), QStringLiteral("Duration"),
                                        QStringLiteral("Beacons"), QStringLiteral("Stations"),
                                        QStringLiteral("Outside limits (chosen channels only)")});
    passes_->verticalHeader()->setVisible(false);
    passes_->verticalHeader()->setDefaultSectionSize(passes_->fontMetrics().height() + 6);
    passes_->setSelectionBehavior(QAbstractItemView::SelectRows);
    passes_->setSelectionMode(QAbstractItemView::SingleSelection);
    passes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    passes_->setWordWrap(false);
    passes_->setTextElideMode(Qt::ElideRight);
    // Fixed widths from sample texts, the stations as wide as two names, the limits the rest:
    // marking a pass never moves a column.
    QHeaderView* header = passes_->horizontalHeader();
    const QFontMetrics metrics = passes_->fontMetrics();
    const auto fit = [&metrics](const char* sample) {
        // The 24 pixels leave room for the cell margins and the header's padding.
        return metrics.horizontalAdvance(QLatin1String(sample)) + 24;
    };
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->resizeSection(0, fit("2026-12-13 23:59:59"));
    // Each column is at least as wide as its header text, whichever of the two samples is wider.
    header->resizeSection(1, std::max(fit("999:59"), fit("Duration")));
    header->resizeSection(2, std::max(fit("99999"), fit("Beacons")));
    header->resizeSection(3, fit("local, DK3WN-11"));
    header->setStretchLastSection(true);
    chartSplitter_->addWidget(passes_);
    chartSplitter_->setStretchFactor(0, 3);
    chartSplitter_->setStretchFactor(1, 1);
    // The pass list cannot be collapsed away, so the row a chosen beacon selects stays visible.
    chartSplitter_->setCollapsible(1, false);
    // Room for about eight passes under the chart at the window's first size.
    passes_->setMinimumHeight(passes_->horizontalHeader()->sizeHint().height() +
                              4 * passes_->verticalHeader()->defaultSectionSize());
    // 430 pixels go to the chart, and the list gets its header plus eight rows.
    chartSplitter_->setSizes({430, passes_->horizontalHeader()->sizeHint().height() +
                                       8 * passes_->verticalHeader()->defaultSectionSize() + 4});

    connect(chart_, &HistoryChart::spanRequested, this, &HistoryWindow::showSpan);
    connect(chart_, &HistoryChart::backToRangeRequested, this, &HistoryWindow::backToRange);
    connect(chart_, &HistoryChart::hovered, this, &HistoryWindow::hoverAtPosition);
    // Leaving the chart blanks the readout with a space, the same text it starts with.
    connect(chart_, &HistoryChart::left, this, [this] { readout_->setText(QStringLiteral(" ")); });
    connect(chart_, &HistoryChart::clickedAt, this, [this](QPoint p) { clickAt(p); });
    connect(showInMainButton_, &QPushButton::clicked, this, &HistoryWindow::showInMainWindow);
    connect(passes_, &QTableWidget::cellClicked, this, [this](int row, int) { choosePass(row); });
    return chartSplitter_;
}

bool HistoryWindow::showsChart() const {
    // True only on page 0, the chart page; redraw, saveCsv and savePicture do nothing on the
    // message page.
    return stack_->currentIndex() == 0;
}

void HistoryWindow::showProblem(const QString& text) {
    message_->setText(text);
    stack_->setCurrentIndex(1);
    // The range and export controls stay off while a message is shown.
    setControlsEnabled(false);
}

void HistoryWindow::setControlsEnabled(bool on) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{rangeBox_, saveCsvButton_, savePictureButton_}) {
        w->setEnabled(on);
    }
    // The From/to fields follow the range box's enabled state, so they are updated after it.
    updateFromToFields();
}

void HistoryWindow::updateFromToFields() {
    // The fields mean something for "From/to" alone; under a preset range they are ignored.
    const bool fromTo = rangeBox_->isEnabled() &&
                        rangeBox_->currentIndex() == static_cast<int>(HistoryRange::FromTo);
    for (QWidget* w : std::initializer_list<QWidget*>{fromEdit_, toEdit_, showButton_}) {
        w->setEnabled(fromTo);
    }
}

bool HistoryWindow::reading() const {
    return reader_->busy();
}

void HistoryWindow::setStatus(const QString& text) {
    // The text is kept even when not shown, so showBusy(false) can put it back once a long read
    // ends.
    statusText_ = text;
    // Shown at once unless the busy sign is up, that is, a read is running and the timer has
    // already fired. The busyTimer_ check comes first because it and reader_ are both null during
    // early construction.
    if (!busyTimer_ || !reader_->busy() || busyTimer_->isActive()) status_->setText(text);
}

void HistoryWindow::showBusy(bool busy) {
    // A timeout that fires just as the read ends finds the reader idle and restores the status
    // instead.
    if (busy && reader_->busy()) {
        status_->setText(QStringLiteral("Reading the archive..."));
        chart_->setCursor(Qt::BusyCursor);
        passes_->setCursor(Qt::BusyCursor);
    } else {
        status_->setText(statusText_);
        chart_->unsetCursor();
        passes_->unsetCursor();
    }
}

// --- settings ---

void HistoryWindow::restoreSettings() {
    // restoring_ keeps chooseChannel from showing refusal dialogs and from rebuilding the chart
    // for each restored channel.
    restoring_ = true;
    QSettings s;
    // Empty geometry (nothing saved yet) leaves the constructor's 1100 x 700 size.
    if (const QByteArray g = s.value(kSettingsGroup + QStringLiteral("geometry")).toByteArray();
        !g.isEmpty()) {
        restoreGeometry(g);
    }
    splitter_->restoreState(s.value(kSettingsGroup + QStringLiteral("splitter")).toByteArray());
    chartSplitter_->restoreState(
        s.value(kSettingsGroup + QStringLiteral("chartSplitter")).toByteArray());
    const int size = s.beginReadArray(kSettingsGroup + QStringLiteral("limits"));
    for (int i = 0; i < size; ++i) {
        s.setArrayIndex(i);
        const int channel = s.value(QStringLiteral("channel"), -1).toInt();
        // Entries for channels that no longer exist are skipped.
        if (channel < 0 || channel >= kChannelCount) continue;
        ChannelLimits l;
        if (s.contains(QStringLiteral("lower")))
            l.lower = s.value(QStringLiteral("lower")).toDouble();
        if (s.contains(QStringLiteral("upper")))
            l.upper = s.value(QStringLiteral("upper")).toDouble();
        // An entry with neither bound is dropped, as setLimits does.
        if (l.any()) limits_[channel] = l;
    }
    s.endArray();
    const QVariantList chosen = s.value(kSettingsGroup + QStringLiteral("channels")).toList();
    // Channels are restored in their saved order through chooseChannel, so hidden, duplicate,
    // fifth or third-unit entries are refused silently.
    for (const QVariant& v : chosen) chooseChannel(v.toInt(), true);
    const int range = s.value(kSettingsGroup + QStringLiteral("range"),
                              static_cast<int>(HistoryRange::Everything))
                          .toInt();
    // A stored range outside the enum leaves range_ as it was.
    if (range >= 0 && range < kHistoryRangeCount) range_ = static_cast<HistoryRange>(range);
    // Only the combo is set here; the span itself is read when opened() calls showRange or
    // showFromTo.
    rangeBox_->setCurrentIndex(static_cast<int>(range_));
    fromEdit_->setText(s.value(kSettingsGroup + QStringLiteral("from")).toString());
    toEdit_->setText(s.value(kSettingsGroup + QStringLiteral("to")).toString());
    updateFromToFields();
    restoring_ = false;
}

void HistoryWindow::saveSettings() const {
    QSettings s;
    s.setValue(kSettingsGroup + QStringLiteral("geometry"), saveGeometry());
    s.setValue(kSettingsGroup + QStringLiteral("splitter"), splitter_->saveState());
    s.setValue(kSettingsGroup + QStringLiteral("chartSplitter"), chartSplitter_->saveState());
    QVariantList chosen;
    // The order of chosen_ is kept, so the colours and axes come back the same.
    for (int c : chosen_) chosen.append(c);
    s.setValue(kSettingsGroup + QStringLiteral("channels"), chosen);
    s.setValue(kSettingsGroup + QStringLiteral("range"), static_cast<int>(range_));
    s.setValue(kSettingsGroup + QStringLiteral("from"), fromEdit_->text());
    s.setValue(kSettingsGroup + QStringLiteral("to"), toEdit_->text());
    s.beginWriteArray(kSettingsGroup + QStringLiteral("limits"));
    int i = 0;
    for (const auto& [channel, l] : limits_) {
        s.setArrayIndex(i++);
        s.setValue(QStringLiteral("channel"), channel);
        // Array entries are written over by index, so a bound that is now absent is removed, or a
        // value from an earlier save would stay under that index.
        if (l.lower) {
            s.setValue(QStringLiteral("lower"), *l.lower);
        } else {
            s.remove(QStringLiteral("lower"));
        }
        if (l.upper) {
            s.setValue(QStringLiteral("upper"), *l.upper);
        } else {
            s.remove(QStringLiteral("upper"));
        }
    }
    s.endArray();
}

void HistoryWindow::closeEvent(QCloseEvent* event) {
    // Settings are written on every close, since the window is hidden rather than deleted.
    saveSettings();
    QMainWindow::closeEvent(event);
}

// --- channels ---

QListWidgetItem* HistoryWindow::itemOf(int channel) const {
    // A linear search by the channel kept in UserRole; it is null for hidden channels, which have
    // no item.
    for (int r = 0; r < channelList_->count(); ++r) {
        QListWidgetItem* item = channelList_->item(r);
        if (item->data(Qt::UserRole).toInt() == channel) return item;
    }
    return nullptr;
}

QString HistoryWindow::unitOf(int channel) const {
    return Latin1(kChannels[static_cast<std::size_t>(channel)].unit);
}

void HistoryWindow::applyFilter(const QString& text) {
    for (int r = 0; r < channelList_->count(); ++r) {
        QListWidgetItem* item = channelList_->item(r);
        // A case-insensitive substring match; an empty or blank filter matches every item.
        item->setHidden(!item->text().contains(text.trimmed(), Qt::CaseInsensitive));
    }
}

// Returns false only when the channel is invalid or refused; asking for the state it already has
// returns true and changes nothing.
bool HistoryWindow::chooseChannel(int channel, bool chosen) {
    if (channel < 0 || channel >= kChannelCount || IsHidden(channel)) return false;
    const auto at = std::find(chosen_.begin(), chosen_.end(), channel);
    QListWidgetItem* item = itemOf(channel);
    // List signals are blocked while the check is set, so channelItemChanged does not call back
    // in.
    const auto setCheck = [item](bool on) {
        if (!item) return;
        const QSignalBlocker quiet(item->listWidget());
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    if (!chosen) {
        // Removing a channel that is not chosen is a no-op.
        if (at == chosen_.end()) return true;
        chosen_.erase(at);
        setCheck(false);
    } else {
        if (at != chosen_.end()) return true;
        // A refusal unticks the box the operator has just ticked and explains why, except while
        // restoring.
        const auto refuse = [&](const QString& why) {
            setCheck(false);
            if (!restoring_) dialogs_.message(this, why, windowTitle(), MessageIcon::Information);
            return false;
        };
        if (chosen_.size() >= static_cast<std::size_t>(kHistoryMaxChannels)) {
            return refuse(QStringLiteral("At most 4 channels are drawn at once. Remove one "
                                         "before choosing %1.")
                              .arg(ChannelName(channel)));
        }
        // The distinct units already chosen, at most two because of the check below.
        QStringList units;
        for (int c : chosen_) {
            if (!units.contains(unitOf(c))) units << unitOf(c);
        }
        // Example: with channels in V and mA chosen, one in another unit is refused, while another
        // V channel is accepted; an empty unit counts as a unit of its own.
        if (!units.contains(unitOf(channel)) && units.size() >= 2) {
            const auto shown = [](const QString& u) {
                return u.isEmpty() ? QStringLiteral("without a unit") : u;
            };
            return refuse(QStringLiteral("The chart has two value axes, for %1 and %2. Remove "
                                         "the channels of one of them before choosing %3.")
                              .arg(shown(units[0]), shown(units[1]), ChannelName(channel)));
        }
        // The position in chosen_ fixes the channel's colour and its series index in the chart.
        chosen_.push_back(channel);
        setCheck(true);
    }
    // During restore the chart is left alone; opened() rebuilds it once the archive is read.
    if (!restoring_) {
        rebuildChart();
        redraw();
        markPasses();
    }
    return true;
}

void HistoryWindow::channelItemChanged(QListWidgetItem* item) {
    chooseChannel(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
}

void HistoryWindow::currentChannelChanged() {
    // The limit fields edit the highlighted item, whether or not its box is ticked.
    QListWidgetItem* item = channelList_->currentItem();
    const bool any = item != nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{lowerEdit_, upperEdit_, setLimitsButton_}) {
        w->setEnabled(any);
    }
    if (!any) {
        limitCaption_->setText(QStringLiteral("Limits (choose a channel in the list)"));
        return;
    }
    const int channel = item->data(Qt::UserRole).toInt();
    limitCaption_->setText(QStringLiteral("Limits of ") + ChannelName(channel) + ':');
    const ChannelLimits l = limits(channel);
    // The fields show the stored bounds in the locale's number form, or empty for none.
    lowerEdit_->setText(l.lower ? NumberFor(*l.lower) : QString());
    upperEdit_->setText(l.upper ? NumberFor(*l.upper) : QString());
}

void HistoryWindow::applyLimitFields() {
    QListWidgetItem* item = channelList_->currentItem();
    if (!item) return;
    // Both fields are read first; empty means no bound on that side.
    bool lowerOk = false, upperOk = false;
    ChannelLimits l;
    l.lower = ReadLimit(lowerEdit_->text(), lowerOk);
    l.upper = ReadLimit(upperEdit_->text(), upperOk);
    // When both fields are wrong, the lower one is named.
    if (!lowerOk || !upperOk) {
        dialogs_.message(this,
                         QStringLiteral("The %1 limit does not read as a number. Leave it empty "
                                        "for none.")
                             .arg(!lowerOk ? QStringLiteral("lower") : QStringLiteral("upper")),
                         windowTitle(), MessageIcon::Information);
        return;
    }
    // Equal bounds are allowed; only lower above upper is refused.
    if (l.lower && l.upper && *l.lower > *l.upper) {
        dialogs_.message(this, QStringLiteral("The lower limit is above the upper limit."),
                         windowTitle(), MessageIcon::Information);
        return;
    }
    setLimits(item->data(Qt::UserRole).toInt(), l);
}

ChannelLimits HistoryWindow::limits(int channel) const {
    const auto it = limits_.find(channel);
    // A channel with no entry gets default ChannelLimits.
    return it == limits_.end() ? ChannelLimits{} : it->second;
}

void HistoryWindow::setLimits(int channel, const ChannelLimits& l) {
    // Only channels with at least one bound are kept, so limits_ holds the same entries that
    // restoreSettings would accept.
    if (l.any()) {
        limits_[channel] = l;
    } else {
        limits_.erase(channel);
    }
    // Saved at once, so new limits survive even if the window is never closed.
    saveSettings();
    const auto at = std::find(chosen_.begin(), chosen_.end(), channel);
    if (at != chosen_.end()) {
        // The chart's channel index is the position in chosen_; unchosen channels only have their
        // limits stored.
        chart_->setLimits(static_cast<int>(at - chosen_.begin()), l);
        chart_->finishDrawing();
    }
    // The fields are refilled so that they show the stored bounds in the locale's form.
    if (channelList_->currentItem() &&
        channelList_->currentItem()->data(Qt::UserRole).toInt() == channel) {
        currentChannelChanged();
    }
    // The pass marks are recomputed, since they depend on the limits.
    markPasses();
}

void HistoryWindow::rebuildChart() {
    // A redraw already in flight was asked for the old channels; drawn() sees this generation
    // change and asks again.
    ++channelsGeneration_;
    QStringList units;
    for (int c : chosen_) {
        if (!units.contains(unitOf(c))) units << unitOf(c);
    }
    std::vector<ChartChannel> channels;
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        const int c = chosen_[i];
        // The colour comes from the position; the second axis is used only for channels whose unit
        // is the second distinct one.
        channels.push_back({c, ChannelName(c), kChannelColours[i], IsFlag(c),
                            units.size() > 1 && unitOf(c) == units[1], limits(c)});
    }
    // The second axis gets an empty name when all channels share one unit.
    const auto axisName = [&units](int i) {
        if (i >= units.size()) return QString();
        return units[i].isEmpty() ? QStringLiteral("(no unit)") : units[i];
    };
    chart_->setChannels(channels, axisName(0), axisName(1));
}

// --- time ---

void HistoryWindow::chooseRange(HistoryRange range) {
    // Preset ranges are read at once.
    if (range != HistoryRange::FromTo) {
        showRange(range);
        return;
    }
    // Nothing is checked before the operator has typed: the fields open, Show reads them.
    rangeBox_->setCurrentIndex(static_cast<int>(range));
    updateFromToFields();
    fromEdit_->setFocus();
}

void HistoryWindow::showRange(HistoryRange range) {
    // Before the archive holds beacons, a range choice is only kept in the combo.
    if (!ready_) return;
    if (range == HistoryRange::FromTo) {
        showFromTo(fromEdit_->text(), toEdit_->text());
        return;
    }
    range_ = range;
    rangeBox_->setCurrentIndex(static_cast<int>(range));
    updateFromToFields();
    // The generation is captured so that the result of an older range choice, arriving late, is
    // dropped.
    const std::uint64_t asked = ++rangeGeneration_;
    // The current time is taken on the window's side and handed to the job.
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    const std::string ours = ourStation_;
    reader_->run(
        [range, now, ours](HistorySource* source) {
            RangeInputs in;
            in.now = now;
            in.extent = source->extent();
            // Only LastPass needs the pass list, over the whole extent, to find the latest pass
            // that LatestPass picks for our station.
            if (range == HistoryRange::LastPass && in.extent) {
                if (const auto pass = LatestPass(source->passes(*in.extent), ours)) {
                    in.latestPass =
                        TimeSpan{static_cast<double>(pass->start), static_cast<double>(pass->end)};
                }
            }
            return SpanForRange(range, in);
        },
        [this, asked](std::optional<TimeSpan> span) {
            if (asked != rangeGeneration_) return;  // another range was chosen meanwhile
            rangeSpan_ = span;
            // With no span, the shown span and the pass list stay as they were.
            if (!span) {
                setStatus(QStringLiteral("There is no pass in the archive yet."));
                return;
            }
            // The full range span is shown, and the pass list covers the same span.
            showSpan(*span);
            readPasses(*span, std::nullopt);
        });
}

bool HistoryWindow::showFromTo(const QString& from, const QString& to) {
    if (!ready_) return false;
    std::string reason;
    // On a bad entry, reason holds the text shown to the operator, and nothing else changes.
    const auto span = FromToSpan(from.toStdString(), to.toStdString(), reason);
    if (!span) {
        dialogs_.message(this, QString::fromStdString(reason), windowTitle(),
                         MessageIcon::Information);
        return false;
    }
    // The fields are set to the texts that were read, which may come from a caller rather than the
    // fields.
    fromEdit_->setText(from);
    toEdit_->setText(to);
    range_ = HistoryRange::FromTo;
    rangeBox_->setCurrentIndex(static_cast<int>(range_));
    updateFromToFields();
    // Bumping the generation drops a preset range's result that might still arrive and override
    // this span.
    ++rangeGeneration_;
    rangeSpan_ = span;
    showSpan(*span);
    readPasses(*span, std::nullopt);
    return true;
}

TimeSpan HistoryWindow::span() const {
    return chart_->span();
}

void HistoryWindow::showSpan(TimeSpan span) {
    // The axis moves at once (the last picture goes with it); the new columns follow.
    chart_->setSpan(span);
    chart_->setCaption(QString::fromStdString(TimeAxisTitle(span)));
    redraw();
}

void HistoryWindow::zoomAt(double time, int wheelSteps) {
    // The factor is kWheelZoom raised to the step count: 2 steps apply it squared, and negative
    // steps apply its reciprocal.
    showSpan(ZoomSpan(span(), time, std::pow(HistoryChart::kWheelZoom, wheelSteps)));
}

void HistoryWindow::panBy(double seconds) {
    showSpan(PanSpan(span(), seconds));
}

void HistoryWindow::backToRange() {
    // With no range read yet, nothing happens.
    if (rangeSpan_) showSpan(*rangeSpan_);
}

void HistoryWindow::redraw() {
    if (!ready_ || !showsChart()) return;
    // One read runs at a time; any number of requests during it fold into one more read of the
    // span shown when it ends.
    if (drawing_) {
        drawAgain_ = true;  // read the span shown by then, once this read is drawn
        return;
    }
    drawing_ = true;
    const TimeSpan s = span();
    const int pixels = chart_->plotPixels();
    // The channel list is copied into the job, so later choices do not change a read in progress.
    const std::vector<int> channels = chosen_;
    const std::uint64_t generation = channelsGeneration_;
    reader_->run(
        [s, pixels, channels](HistorySource* source) {
            std::vector<HistorySeries> series;
            // pixels sets the column count the source reduces each series to, one column per plot
            // pixel at most.
            for (int c : channels) series.push_back(source->series(c, s, pixels));
            return series;
        },
        [this, generation](const std::vector<HistorySeries>& series) {
            drawing_ = false;
            // The result is drawn first; a request made meanwhile, or one set by drawn(), then
            // reads again.
            drawn(series, generation);
            if (drawAgain_) {
                drawAgain_ = false;
                redraw();
            }
        });
}

void HistoryWindow::drawn(const std::vector<HistorySeries>& series,
                          std::uint64_t channelsGeneration) {
    // Read for channels that have changed since: the next read brings the right ones.
    if (channelsGeneration != channelsGeneration_ ||
        static_cast<int>(series.size()) != chart_->channelCount()) {
        // redraw's completion sees this flag after drawn() returns and starts a fresh read for the
        // current channels.
        drawAgain_ = true;
        return;
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
        chart_->setSeries(static_cast<int>(i), series[i]);
    }
    // The chosen beacon stays marked while it is drawn as a point.
    std::optional<std::pair<double, double>> mark;
    bool markSecond = false;
    // The chosen beacon is looked for in each series in turn; the first channel that holds it as a
    // column gives the mark.
    if (chosenBeacon_) {
        for (int i = 0; i < chart_->channelCount() && !mark; ++i) {
            for (const HistoryColumn& c : chart_->series(i).columns) {
                if (c.beacon == *chosenBeacon_) {
                    mark = std::make_pair(c.time, c.mean);
                    // The mark goes on the second axis when that axis is shown and the channel's
                    // unit differs from the first chosen channel's.
                    markSecond = chart_->yAxis2->visible() &&
                                 unitOf(chosen_[static_cast<std::size_t>(i)]) != unitOf(chosen_[0]);
                    break;
                }
            }
        }
    }
    // Without a match (for example, the beacon is now inside an aggregated column), the mark is
    // cleared.
    chart_->markBeacon(mark, markSecond);
    chart_->finishDrawing();
    if (chosen_.empty()) {
        setStatus(QStringLiteral("Choose up to 4 channels in the list."));
    } else {
        bool any = false;
        for (int i = 0; i < chart_->channelCount(); ++i) {
            any = any || chart_->series(i).kind != HistorySeries::Kind::Empty;
        }
        setStatus(any ? QString() : QStringLiteral("No beacons in this span."));
    }
    ++drawCount_;
}

// --- passes ---

void HistoryWindow::readPasses(TimeSpan range, std::optional<TimeSpan> show) {
    reader_->run(
        [range](HistorySource* source) {
            std::vector<HistoryPassGroup> rows = GroupPasses(source->passes(range));
            // Several stations' receptions of one beacon are one beacon.
            for (HistoryPassGroup& row : rows) {
                if (row.stations.size() > 1) {
                    // The summed count is kept when the source cannot count the distinct beacons.
                    if (const auto n = source->beaconCount(row.start, row.end)) row.beacons = *n;
                }
            }
            return rows;
        },
        [this, show](std::vector<HistoryPassGroup> rows) {
            setPassRows(std::move(rows));
            if (show) showSpan(*show);
        });
}

void HistoryWindow::setPassRows(std::vector<HistoryPassGroup> rows) {
    // The bump drops any markPasses result that was worked out for the old rows.
    ++passesGeneration_;
    passList_ = std::move(rows);
    // Setting the count to zero first discards the old items before the new rows are filled.
    passes_->setRowCount(0);
    passes_->setRowCount(static_cast<int>(passList_.size()));
    for (int r = 0; r < static_cast<int>(passList_.size()); ++r) {
        const HistoryPassGroup& p = passList_[static_cast<std::size_t>(r)];
        const auto cell = [this, r](int column, const QString& text, Qt::Alignment align) {
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment(align | Qt::AlignVCenter);
            passes_->setItem(r, column, item);
            return item;
        };
        QStringList stations;
        // Station names have control characters escaped before they are shown.
        for (const std::string& s : p.stations) stations << PathText(EscapeControls(s));
        cell(0, QString::fromStdString(UtcText(static_cast<double>(p.start))), Qt::AlignLeft);
        cell(1, DurationText(p.end - p.start), Qt::AlignRight);
        cell(2, QString::number(p.beacons), Qt::AlignRight);
        cell(3, stations.join(QStringLiteral(", ")), Qt::AlignLeft)
            ->setToolTip(stations.join(QStringLiteral("\n")));
        // The mark cell is made empty here, because markPasses skips rows without an item in
        // column 4.
        cell(4, QString(), Qt::AlignLeft);
    }
    // The stations as wide as the longest names need, within bounds; set once per list, so
    // marking passes later moves nothing.
    QHeaderView* header = passes_->horizontalHeader();
    int widest = 0;
    for (int r = 0; r < passes_->rowCount(); ++r) {
        widest =
            std::max(widest, passes_->fontMetrics().horizontalAdvance(passes_->item(r, 3)->text()));
    }
    // Example: with the Beacons column 70 pixels wide, names 500 pixels wide give 360, and names
    // 20 pixels wide give 70.
    header->resizeSection(3, std::clamp(widest + 16, header->sectionSize(2), 360));
    // The chosen beacon's pass stays selected across a new list.
    if (chosenTime_) {
        const int row = passRowAt(*chosenTime_);
        if (row >= 0) passes_->selectRow(row);
    }
    markPasses();
}

int HistoryWindow::passRowAt(std::int64_t time) const {
    for (std::size_t r = 0; r < passList_.size(); ++r) {
        // Both ends are inclusive, and the first pass that holds the time wins; -1 when none does.
        if (time >= passList_[r].start && time <= passList_[r].end) return static_cast<int>(r);
    }
    return -1;
}

void HistoryWindow::markPasses() {
    if (!ready_) return;
    // The same folding as redraw: one check at a time, and one more when asked meanwhile.
    if (marking_) {
        markAgain_ = true;
        return;
    }
    marking_ = true;
    // Only chosen channels with at least one bound take part; with none, every mark is cleared.
    std::vector<std::pair<int, ChannelLimits>> channels;
    for (int c : chosen_) {
        if (limits(c).any()) channels.emplace_back(c, limits(c));
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    // The rows are copied as plain start/end pairs for the job, so it does not touch passList_.
    for (const HistoryPassGroup& p : passList_) rows.emplace_back(p.start, p.end);
    const std::uint64_t generation = passesGeneration_;
    reader_->run(
        [channels, rows](HistorySource* source) {
            // One list of channels per row, in the order of chosen_.
            std::vector<std::vector<int>> outside(rows.size());
            for (const auto& [c, l] : channels) {
                const auto ranges = source->valueRanges(c, rows);
                for (std::size_t r = 0; r < rows.size() && r < ranges.size(); ++r) {
                    // Rows where the source has no value range for the channel are never marked.
                    if (ranges[r] && l.outside(ranges[r]->min, ranges[r]->max)) {
                        outside[r].push_back(c);
                    }
                }
            }
            return outside;
        },
        [this, generation](const std::vector<std::vector<int>>& outside) {
            marking_ = false;
            // A result for an older pass list, or one that a newer request will replace anyway, is
            // not written.
            if (generation == passesGeneration_ && !markAgain_) {
                for (int r = 0; r < passes_->rowCount(); ++r) {
                    QTableWidgetItem* mark = passes_->item(r, 4);
                    if (!mark || static_cast<std::size_t>(r) >= outside.size()) continue;
                    QStringList names;
                    for (int c : outside[static_cast<std::size_t>(r)]) {
                        names << Latin1(kChannels[static_cast<std::size_t>(c)].caption);
                    }
                    mark->setText(names.join(QStringLiteral(", ")));
                    mark->setToolTip(mark->text());
                    mark->setForeground(QColor(200, 20, 20));
                    // UserRole holds whether the row is marked, which passMarked reads.
                    mark->setData(Qt::UserRole, !names.isEmpty());
                }
            }
            if (markAgain_) {
                markAgain_ = false;
                markPasses();
            }
        });
}

bool HistoryWindow::passMarked(int row) const {
    const QTableWidgetItem* mark = passes_->item(row, 4);
    // A row with no mark cell counts as unmarked.
    return mark && mark->data(Qt::UserRole).toBool();
}

void HistoryWindow::choosePass(int row) {
    // Rows outside the list are ignored.
    if (row < 0 || row >= static_cast<int>(passList_.size())) return;
    const HistoryPassGroup& p = passList_[static_cast<std::size_t>(row)];
    passes_->selectRow(row);
    RangeInputs in;
    in.latestPass = TimeSpan{static_cast<double>(p.start), static_cast<double>(p.end)};
    // The pass is framed the way the LastPass range frames the latest pass; range_ and rangeSpan_
    // stay, so backToRange returns to the range.
    showSpan(*SpanForRange(HistoryRange::LastPass, in));
}

// --- readout and beacons ---

void HistoryWindow::hoverAt(double time) {
    QStringList parts;
    parts << Unbroken(QString::fromStdString(UtcText(time)));
    // The reach is three plot pixels of time, but never less than a twentieth of the gap: 3600 s
    // over 600 px gives 6 s x 3 = 18 s.
    const double reach = std::max(span().width() / std::max(1, chart_->plotPixels()) * 3.0,
                                  static_cast<double>(kHistoryGapSeconds) / 20);
    for (int i = 0; i < chart_->channelCount(); ++i) {
        const int channel = chosen_[static_cast<std::size_t>(i)];
        const QString caption = Latin1(kChannels[static_cast<std::size_t>(channel)].caption);
        const QString unit = unitOf(channel);
        const HistoryColumn* c = NearestColumn(chart_->series(i), time);
        QString value;
        // A dash when no column lies within reach of the time.
        if (!c || std::abs(c->time - time) > reach) {
            value = QStringLiteral("-");
        } else if (c->count > 1) {
            value = QStringLiteral("%1 to %2, mean %3")
                        .arg(ValueFor(channel, c->min), ValueFor(channel, c->max),
                             MeanFor(channel, c->mean));
        } else {
            value = ValueFor(channel, c->mean);
        }
        // The unit is added only after a real value.
        if (!unit.isEmpty() && value != QStringLiteral("-")) value += ' ' + unit;
        parts << Unbroken(caption + QStringLiteral(": ") + value);
    }
    // Parts are joined by three ordinary spaces, the only places where the label may break a line.
    readout_->setText(parts.join(QStringLiteral("   ")));
}

void HistoryWindow::hoverAtPosition(QPoint chartPosition) {
    // Over a beacon the readout is that beacon's, at its own time, as a click there chooses it.
    const auto picked = pickAt(chartPosition);
    hoverAt(picked ? picked->time : chart_->timeAt(chartPosition.x()));
}

std::optional<HistoryWindow::Picked> HistoryWindow::pickAt(QPoint position) const {
    std::optional<Picked> best;
    // The search starts at kPickPixels, so nothing farther away than that is ever picked.
    double bestDistance = kPickPixels;
    for (int i = 0; i < chart_->channelCount(); ++i) {
        const HistorySeries& s = chart_->series(i);
        // Only series drawn as separate points can be picked.
        if (s.kind != HistorySeries::Kind::Points) continue;
        const bool onSecond = chart_->yAxis2->visible() &&
                              unitOf(chosen_[static_cast<std::size_t>(i)]) != unitOf(chosen_[0]);
        QCPAxis* valueAxis = onSecond ? chart_->yAxis2 : chart_->yAxis;
        for (const HistoryColumn& c : s.columns) {
            const double dx = chart_->xOf(c.time) - position.x();
            // Columns too far away in x alone are skipped before the y pixel is worked out.
            if (std::abs(dx) > bestDistance) continue;
            const double dy = valueAxis->coordToPixel(c.mean) - position.y();
            const double d = std::hypot(dx, dy);
            // Columns with beacon 0 are never picked; at equal distance, a later column or channel
            // replaces an earlier one.
            if (d <= bestDistance && c.beacon != 0) {
                bestDistance = d;
                best = Picked{c.beacon, c.time, c.mean, onSecond};
            }
        }
    }
    return best;
}

bool HistoryWindow::clickAt(QPoint position) {
    const auto picked = pickAt(position);
    if (!picked) {
        // A click away from every beacon clears the choice.
        setChosenBeacon(std::nullopt, std::nullopt, false);
        return false;
    }
    setChosenBeacon(picked->beacon, std::make_pair(picked->time, picked->value),
                    picked->secondAxis);
    // The readout moves to the beacon's own time, as when hovering over it.
    hoverAt(picked->time);
    return true;
}

void HistoryWindow::setChosenBeacon(std::optional<std::int64_t> id,
                                    std::optional<std::pair<double, double>> at, bool secondAxis) {
    chosenBeacon_ = id;
    // The time stays unset until the details have been read.
    chosenTime_.reset();
    if (!id || !ready_) {
        showBeaconDetails(std::nullopt);
        return;
    }
    // The mark is drawn at once, and the details follow from the archive.
    chart_->markBeacon(at, secondAxis);
    const std::int64_t beacon = *id;
    reader_->run([beacon](HistorySource* source) { return source->beacon(beacon); },
                 [this, beacon](const std::optional<HistoryBeacon>& details) {
                     if (chosenBeacon_ != beacon) return;  // another click came since
                     showBeaconDetails(details);
                 });
}

void HistoryWindow::showBeaconDetails(const std::optional<HistoryBeacon>& details) {
    // No details (a cleared choice, or a beacon the archive no longer returns) reset the choice,
    // the text, the button and the mark.
    if (!details) {
        chosenBeacon_.reset();
        chosenTime_.reset();
        beaconLabel_->setText(
            QStringLiteral("Click a beacon of a short span to see where it "
                           "came from."));
        showInMainButton_->setEnabled(false);
        chart_->markBeacon(std::nullopt, false);
        return;
    }
    chosenTime_ = details->time;
    QStringList stations;
    for (const std::string& s : details->stations) stations << PathText(EscapeControls(s));
    beaconLabel_->setText(
        QStringLiteral("Beacon received %1 UTC, heard by %2; source: %3")
            .arg(QString::fromStdString(UtcText(static_cast<double>(details->time))),
                 stations.join(QStringLiteral(", ")), PathText(details->source)));
    // The button is on only when a callback to the main window was given.
    showInMainButton_->setEnabled(static_cast<bool>(showInMain_));
    // Its pass in the list, so the operator sees which pass it belongs to.
    const int row = passRowAt(details->time);
    if (row >= 0) {
        passes_->selectRow(row);
        passes_->scrollToItem(passes_->item(row, 0));
    } else {
        // A beacon outside every listed pass clears the selection, so no wrong pass stays
        // selected.
        passes_->clearSelection();
    }
}

void HistoryWindow::showInMainWindow() {
    // Nothing happens without a chosen beacon, an open chart, or a callback.
    if (!chosenBeacon_ || !ready_ || !showInMain_) return;
    const std::int64_t beacon = *chosenBeacon_;
    reader_->run(
        [beacon](HistorySource* source) {
            auto pass = source->passOf(beacon);
            return std::make_pair(std::move(pass), pass ? std::string() : source->lastError());
        },
        [this](const std::pair<std::optional<HistoryPassBeacons>, std::string>& read) {
            // On failure, the warning adds the archive's last error when it has one.
            if (!read.first) {
                dialogs_.message(
                    this,
                    QStringLiteral("The pass of this beacon could not be read from "
                                   "the archive.") +
                        (read.second.empty() ? QString()
                                             : QStringLiteral("\n") + PathText(read.second)),
                    windowTitle(), MessageIcon::Warning);
                return;
            }
            showInMain_(*read.first);
        });
}

// --- live ---

void HistoryWindow::followNewBeacons() {
    // Never a second look while reads are waiting: on a slow archive they would pile up.
    if (!hasSource_ || following_ || reader_->busy()) return;
    following_ = true;
    // The extent is needed only while the message page is up, to tell whether the first beacons
    // have come.
    const bool needExtent = !showsChart();
    reader_->run(
        [needExtent](HistorySource* source) {
            const std::int64_t revision = source->revision();
            return std::make_pair(revision,
                                  needExtent ? source->extent() : std::optional<TimeSpan>());
        },
        [this](const std::pair<std::int64_t, std::optional<TimeSpan>>& seen) {
            following_ = false;
            // An unchanged revision means nothing new, so nothing is read.
            if (seen.first == revision_) return;
            revision_ = seen.first;
            if (!ready_) {
                // A changed but still empty archive keeps the message.
                if (!seen.second) return;
                // The first beacons have arrived: the chart takes the message's place.
                ready_ = true;
                stack_->setCurrentIndex(0);
                setControlsEnabled(true);
                rebuildChart();
                // From/to is not used for the first beacons: the saved span may not hold them, so
                // the whole archive is shown instead.
                showRange(range_ == HistoryRange::FromTo ? HistoryRange::Everything : range_);
                return;
            }
            // A span that showed the whole chosen range follows it to its new end.
            const bool wholeRange = rangeSpan_ && span() == *rangeSpan_;
            // A From/to span is fixed and does not follow new beacons.
            if (wholeRange && range_ != HistoryRange::FromTo) {
                showRange(range_);
                return;
            }
            // Otherwise the pass list of the range is read again, and the shown span is redrawn as
            // it stands.
            if (rangeSpan_) readPasses(*rangeSpan_, std::nullopt);
            redraw();
        });
}

// --- export ---

void HistoryWindow::saveCsv() {
    // Only a chart that is shown can be exported.
    if (!ready_ || !showsChart()) return;
    const TimeSpan s = span();
    // The default name is made from the shown span's start and end in compact UTC.
    const QString name =
        QStringLiteral("history-%1-%2.csv")
            .arg(QString::fromStdString(CompactUtcText(static_cast<std::int64_t>(s.from))),
                 QString::fromStdString(CompactUtcText(static_cast<std::int64_t>(s.to))));
    const QString path = dialogs_.chooseSaveFile(this, QDir(folder_).filePath(name),
                                                 QStringLiteral("CSV Files (*.csv)"));
    // An empty path means the operator cancelled.
    if (path.isEmpty()) return;
    std::vector<PlottedChannel> plotted;
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        const ChannelSpec& c = kChannels[static_cast<std::size_t>(chosen_[i])];
        // The CSV is built from the series as they are drawn, not from a new read, so it holds the
        // same columns the chart shows.
        plotted.push_back({c.caption, c.unit, &chart_->series(static_cast<int>(i))});
    }
    const std::string csv = BuildHistoryCsv(plotted, QLocale().decimalPoint().at(0).toLatin1());
    // Written atomically, so a failed write does not leave a half-written file under the name.
    const WriteOutcome outcome =
        WriteFileAtomically(PathBytes(QDir::toNativeSeparators(path)), csv);
    if (!outcome.ok) {
        dialogs_.message(
            this,
            QStringLiteral("The CSV file could not be written:\n%1\n\n%2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(outcome.error)),
            windowTitle(), MessageIcon::Warning);
        return;
    }
    status_->setText(QDir::toNativeSeparators(path) + QStringLiteral(" has been written"));
}

void HistoryWindow::savePicture() {
    if (!showsChart()) return;
    const TimeSpan s = span();
    const QString name =
        QStringLiteral("history-%1-%2.png")
            .arg(QString::fromStdString(CompactUtcText(static_cast<std::int64_t>(s.from))),
                 QString::fromStdString(CompactUtcText(static_cast<std::int64_t>(s.to))));
    const QString path = dialogs_.chooseSaveFile(this, QDir(folder_).filePath(name),
                                                 QStringLiteral("PNG Images (*.png)"));
    if (path.isEmpty()) return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The picture is encoded into memory first, so an encoding failure and a write failure are
    // reported the same way.
    const bool encoded = chart_->toPixmap().save(&buffer, "PNG");
    const WriteOutcome outcome =
        encoded ? WriteFileAtomically(
                      PathBytes(QDir::toNativeSeparators(path)),
                      std::string_view(png.constData(), static_cast<std::size_t>(png.size())))
                : WriteOutcome{false, "the picture could not be encoded as PNG"};
    if (!outcome.ok) {
        dialogs_.message(
            this,
            QStringLiteral("The picture could not be written:\n%1\n\n%2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(outcome.error)),
            windowTitle(), MessageIcon::Warning);
        return;
    }
    // Success is reported in the status line rather than in a dialog.
    status_->setText(QDir::toNativeSeparators(path) + QStringLiteral(" has been written"));
}

}  // namespace plovantis
