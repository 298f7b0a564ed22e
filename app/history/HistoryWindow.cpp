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
#include "QtText.h"
#include "decoding/Channels.h"
#include "decoding/ViewText.h"
#include "output/AtomicFile.h"
#include "output/ControlEscapes.h"
#include "output/HistoryCsv.h"

namespace plovantis {

namespace {

// Four colours that read on a light and on a dark plot; red is kept for values outside limits.
const std::array<QColor, kHistoryMaxChannels> kChannelColours = {
    QColor(40, 120, 220), QColor(240, 140, 20), QColor(40, 170, 80), QColor(170, 90, 210)};

constexpr int kLiveIntervalMs = 500;  // at most twice a second
constexpr int kPickPixels = 8;        // how near a click must be to a beacon

const QString kSettingsGroup = QStringLiteral("history/");

bool IsHidden(int channel) {
    return kChannels[static_cast<std::size_t>(channel)].caption == "reserved";
}

bool IsFlag(int channel) {
    return kChannels[static_cast<std::size_t>(channel)].field == FieldKind::Bit;
}

QString ChannelName(int channel) {
    const ChannelSpec& c = kChannels[static_cast<std::size_t>(channel)];
    QString name = Latin1(c.caption);
    if (!c.unit.empty()) name += QStringLiteral(" (") + Latin1(c.unit) + QStringLiteral(")");
    return name;
}

QString NumberFor(double v) {
    QString text = Latin1(NumberText(v, QLocale().decimalPoint().at(0).toLatin1()));
    return text;
}

std::optional<double> ReadLimit(const QString& text, bool& ok) {
    ok = true;
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    double v = QLocale().toDouble(t, &ok);
    if (!ok) v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        ok = false;
        return std::nullopt;
    }
    return v;
}

QString DurationText(std::int64_t seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

// The column drawn nearest to a time: binary search over the columns in time order.
const HistoryColumn* NearestColumn(const HistorySeries& s, double time) {
    if (s.columns.empty()) return nullptr;
    auto it = std::lower_bound(s.columns.begin(), s.columns.end(), time,
                               [](const HistoryColumn& c, double t) { return c.time < t; });
    if (it == s.columns.end()) return &s.columns.back();
    if (it == s.columns.begin()) return &*it;
    const auto before = std::prev(it);
    return time - before->time <= it->time - time ? &*before : &*it;
}

}  // namespace

QPalette HistoryPalette(const QPalette& desktop) {
    const bool dark = desktop.color(QPalette::Window).lightness() < 128;
    QPalette p;
    if (dark) {
        const QColor window(45, 47, 52), base(30, 31, 35), text(225, 228, 232);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, window);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, window);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::ToolTipBase, base);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::Highlight, QColor(60, 120, 200));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::PlaceholderText, QColor(140, 140, 145));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 125));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 125));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 125));
    } else {
        const QColor window(239, 239, 239), text(20, 20, 20);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, window);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::Highlight, QColor(48, 110, 200));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::PlaceholderText, QColor(120, 120, 120));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 150, 150));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
    }
    return p;
}

HistoryWindow::HistoryWindow(std::unique_ptr<HistorySource> source, const QString& problem,
                             HistoryDialogs& dialogs, ShowInMainWindow showInMain,
                             const QString& folder, const std::string& ourStation, QWidget* parent)
    : QMainWindow(parent),
      source_(std::move(source)),
      dialogs_(dialogs),
      showInMain_(std::move(showInMain)),
      folder_(folder),
      ourStation_(ourStation) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("History - ") + Latin1(kProgramTitle));
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(this);
        setStyle(fusion);
    }
    setPalette(HistoryPalette(QApplication::palette()));
    buildControls();
    chart_->applyPalette(palette());
    resize(1100, 700);
    restoreSettings();

    if (!source_) {
        showProblem(problem);
    } else if (!source_->extent()) {
        showProblem(source_->lastError().empty()
                        ? QStringLiteral("The archive holds no beacons yet. Open a capture or "
                                         "receive a pass, and they appear here.")
                        : PathText(source_->lastError()));
    }
    if (source_) revision_ = source_->revision();

    liveTimer_ = new QTimer(this);
    liveTimer_->setInterval(kLiveIntervalMs);
    connect(liveTimer_, &QTimer::timeout, this, &HistoryWindow::followNewBeacons);
    liveTimer_->start();
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(0);
    connect(resizeTimer_, &QTimer::timeout, this, [this] { showSpan(span()); });
    connect(chart_, &HistoryChart::resized, resizeTimer_, qOverload<>(&QTimer::start));

    if (showsChart()) {
        rebuildChart();
        if (range_ == HistoryRange::FromTo) {
            if (!showFromTo(fromEdit_->text(), toEdit_->text()))
                showRange(HistoryRange::Everything);
        } else {
            showRange(range_);
        }
    }
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::buildControls() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->addWidget(buildChannelPanel());
    splitter_->addWidget(buildChartPanel());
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
        if (IsHidden(i)) continue;
        auto* item = new QListWidgetItem(ChannelName(i), channelList_);
        item->setData(Qt::UserRole, i);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(channelList_, 1);
    connect(filter_, &QLineEdit::textChanged, this, &HistoryWindow::applyFilter);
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
    connect(rangeBox_, &QComboBox::activated, this, [this](int index) {
        const auto range = static_cast<HistoryRange>(index);
        if (range == HistoryRange::FromTo) {
            showFromTo(fromEdit_->text(), toEdit_->text());
        } else {
            showRange(range);
        }
    });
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
    currentChannelChanged();
    return panel;
}

QWidget* HistoryWindow::buildChartPanel() {
    chartSplitter_ = new QSplitter(Qt::Vertical);
    stack_ = new QStackedWidget;
    auto* chartPage = new QWidget;
    auto* layout = new QVBoxLayout(chartPage);
    layout->setContentsMargins(0, 0, 0, 0);
    chart_ = new HistoryChart;
    layout->addWidget(chart_, 1);
    axisTitle_ = new QLabel;
    axisTitle_->setAlignment(Qt::AlignCenter);
    layout->addWidget(axisTitle_);
    readout_ = new QLabel(QStringLiteral(" "));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    layout->addWidget(status_);
    stack_->addWidget(chartPage);
    message_ = new QLabel;
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setMargin(40);
    stack_->addWidget(message_);
    chartSplitter_->addWidget(stack_);

    passes_ = new QTableWidget(0, 5);
    passes_->setHorizontalHeaderLabels({QStringLiteral("Start (UTC)"), QStringLiteral("Duration"),
                                        QStringLiteral("Beacons"), QStringLiteral("Stations"),
                                        QStringLiteral("Limits")});
    passes_->verticalHeader()->setVisible(false);
    passes_->setSelectionBehavior(QAbstractItemView::SelectRows);
    passes_->setSelectionMode(QAbstractItemView::SingleSelection);
    passes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    passes_->horizontalHeader()->setStretchLastSection(true);
    passes_->setWordWrap(false);
    chartSplitter_->addWidget(passes_);
    chartSplitter_->setStretchFactor(0, 3);
    chartSplitter_->setStretchFactor(1, 1);

    connect(chart_, &HistoryChart::spanRequested, this, &HistoryWindow::showSpan);
    connect(chart_, &HistoryChart::backToRangeRequested, this, &HistoryWindow::backToRange);
    connect(chart_, &HistoryChart::hovered, this, &HistoryWindow::hoverAt);
    connect(chart_, &HistoryChart::left, this, [this] { readout_->setText(QStringLiteral(" ")); });
    connect(chart_, &HistoryChart::clickedAt, this, [this](QPoint p) { clickAt(p); });
    connect(showInMainButton_, &QPushButton::clicked, this, &HistoryWindow::showInMainWindow);
    connect(passes_, &QTableWidget::cellClicked, this, [this](int row, int) { choosePass(row); });
    return chartSplitter_;
}

bool HistoryWindow::showsChart() const {
    return stack_->currentIndex() == 0;
}

void HistoryWindow::showProblem(const QString& text) {
    message_->setText(text);
    stack_->setCurrentIndex(1);
    for (QWidget* w : std::initializer_list<QWidget*>{rangeBox_, showButton_, saveCsvButton_,
                                                      savePictureButton_}) {
        w->setEnabled(false);
    }
}

// --- settings ---

void HistoryWindow::restoreSettings() {
    restoring_ = true;
    QSettings s;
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
        if (channel < 0 || channel >= kChannelCount) continue;
        ChannelLimits l;
        if (s.contains(QStringLiteral("lower")))
            l.lower = s.value(QStringLiteral("lower")).toDouble();
        if (s.contains(QStringLiteral("upper")))
            l.upper = s.value(QStringLiteral("upper")).toDouble();
        if (l.any()) limits_[channel] = l;
    }
    s.endArray();
    const QVariantList chosen = s.value(kSettingsGroup + QStringLiteral("channels")).toList();
    for (const QVariant& v : chosen) chooseChannel(v.toInt(), true);
    const int range = s.value(kSettingsGroup + QStringLiteral("range"),
                              static_cast<int>(HistoryRange::Everything))
                          .toInt();
    if (range >= 0 && range < kHistoryRangeCount) range_ = static_cast<HistoryRange>(range);
    rangeBox_->setCurrentIndex(static_cast<int>(range_));
    fromEdit_->setText(s.value(kSettingsGroup + QStringLiteral("from")).toString());
    toEdit_->setText(s.value(kSettingsGroup + QStringLiteral("to")).toString());
    restoring_ = false;
}

void HistoryWindow::saveSettings() const {
    QSettings s;
    s.setValue(kSettingsGroup + QStringLiteral("geometry"), saveGeometry());
    s.setValue(kSettingsGroup + QStringLiteral("splitter"), splitter_->saveState());
    s.setValue(kSettingsGroup + QStringLiteral("chartSplitter"), chartSplitter_->saveState());
    QVariantList chosen;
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
    saveSettings();
    QMainWindow::closeEvent(event);
}

// --- channels ---

QListWidgetItem* HistoryWindow::itemOf(int channel) const {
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
        item->setHidden(!item->text().contains(text.trimmed(), Qt::CaseInsensitive));
    }
}

bool HistoryWindow::chooseChannel(int channel, bool chosen) {
    if (channel < 0 || channel >= kChannelCount || IsHidden(channel)) return false;
    const auto at = std::find(chosen_.begin(), chosen_.end(), channel);
    QListWidgetItem* item = itemOf(channel);
    const auto setCheck = [item](bool on) {
        if (!item) return;
        const QSignalBlocker quiet(item->listWidget());
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    if (!chosen) {
        if (at == chosen_.end()) return true;
        chosen_.erase(at);
        setCheck(false);
    } else {
        if (at != chosen_.end()) return true;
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
        QStringList units;
        for (int c : chosen_) {
            if (!units.contains(unitOf(c))) units << unitOf(c);
        }
        if (!units.contains(unitOf(channel)) && units.size() >= 2) {
            const auto shown = [](const QString& u) {
                return u.isEmpty() ? QStringLiteral("without a unit") : u;
            };
            return refuse(QStringLiteral("The chart has two value axes, for %1 and %2. Remove "
                                         "the channels of one of them before choosing %3.")
                              .arg(shown(units[0]), shown(units[1]), ChannelName(channel)));
        }
        chosen_.push_back(channel);
        setCheck(true);
    }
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
    lowerEdit_->setText(l.lower ? NumberFor(*l.lower) : QString());
    upperEdit_->setText(l.upper ? NumberFor(*l.upper) : QString());
}

void HistoryWindow::applyLimitFields() {
    QListWidgetItem* item = channelList_->currentItem();
    if (!item) return;
    bool lowerOk = false, upperOk = false;
    ChannelLimits l;
    l.lower = ReadLimit(lowerEdit_->text(), lowerOk);
    l.upper = ReadLimit(upperEdit_->text(), upperOk);
    if (!lowerOk || !upperOk) {
        dialogs_.message(this,
                         QStringLiteral("The %1 limit does not read as a number. Leave it empty "
                                        "for none.")
                             .arg(!lowerOk ? QStringLiteral("lower") : QStringLiteral("upper")),
                         windowTitle(), MessageIcon::Information);
        return;
    }
    if (l.lower && l.upper && *l.lower > *l.upper) {
        dialogs_.message(this, QStringLiteral("The lower limit is above the upper limit."),
                         windowTitle(), MessageIcon::Information);
        return;
    }
    setLimits(item->data(Qt::UserRole).toInt(), l);
}

ChannelLimits HistoryWindow::limits(int channel) const {
    const auto it = limits_.find(channel);
    return it == limits_.end() ? ChannelLimits{} : it->second;
}

void HistoryWindow::setLimits(int channel, const ChannelLimits& l) {
    if (l.any()) {
        limits_[channel] = l;
    } else {
        limits_.erase(channel);
    }
    saveSettings();
    const auto at = std::find(chosen_.begin(), chosen_.end(), channel);
    if (at != chosen_.end()) {
        chart_->setLimits(static_cast<int>(at - chosen_.begin()), l);
        chart_->finishDrawing();
    }
    if (channelList_->currentItem() &&
        channelList_->currentItem()->data(Qt::UserRole).toInt() == channel) {
        currentChannelChanged();
    }
    markPasses();
}

void HistoryWindow::rebuildChart() {
    QStringList units;
    for (int c : chosen_) {
        if (!units.contains(unitOf(c))) units << unitOf(c);
    }
    std::vector<ChartChannel> channels;
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        const int c = chosen_[i];
        channels.push_back({c, ChannelName(c), kChannelColours[i], IsFlag(c),
                            units.size() > 1 && unitOf(c) == units[1], limits(c)});
    }
    const auto axisName = [&units](int i) {
        if (i >= units.size()) return QString();
        return units[i].isEmpty() ? QStringLiteral("(no unit)") : units[i];
    };
    chart_->setChannels(channels, axisName(0), axisName(1));
}

// --- time ---

std::optional<TimeSpan> HistoryWindow::spanOf(HistoryRange range) {
    if (!source_) return std::nullopt;
    RangeInputs in;
    in.now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    in.extent = source_->extent();
    if (range == HistoryRange::LastPass && in.extent) {
        const auto pass = LatestPass(source_->passes(*in.extent), ourStation_);
        if (pass) {
            in.latestPass =
                TimeSpan{static_cast<double>(pass->start), static_cast<double>(pass->end)};
        }
    }
    return SpanForRange(range, in);
}

void HistoryWindow::showRange(HistoryRange range) {
    if (!source_) return;
    if (range == HistoryRange::FromTo) {
        showFromTo(fromEdit_->text(), toEdit_->text());
        return;
    }
    range_ = range;
    rangeBox_->setCurrentIndex(static_cast<int>(range));
    rangeSpan_ = spanOf(range);
    if (!rangeSpan_) {
        status_->setText(QStringLiteral("There is no pass in the archive yet."));
        return;
    }
    fillPasses();
    showSpan(*rangeSpan_);
}

bool HistoryWindow::showFromTo(const QString& from, const QString& to) {
    if (!source_) return false;
    std::string reason;
    const auto span = FromToSpan(from.toStdString(), to.toStdString(), reason);
    if (!span) {
        dialogs_.message(this, QString::fromStdString(reason), windowTitle(),
                         MessageIcon::Information);
        return false;
    }
    fromEdit_->setText(from);
    toEdit_->setText(to);
    range_ = HistoryRange::FromTo;
    rangeBox_->setCurrentIndex(static_cast<int>(range_));
    rangeSpan_ = span;
    fillPasses();
    showSpan(*span);
    return true;
}

TimeSpan HistoryWindow::span() const {
    return chart_->span();
}

void HistoryWindow::showSpan(TimeSpan span) {
    chart_->setSpan(span);
    redraw();
}

void HistoryWindow::zoomAt(double time, int wheelSteps) {
    showSpan(ZoomSpan(span(), time, std::pow(HistoryChart::kWheelZoom, wheelSteps)));
}

void HistoryWindow::panBy(double seconds) {
    showSpan(PanSpan(span(), seconds));
}

void HistoryWindow::backToRange() {
    if (rangeSpan_) showSpan(*rangeSpan_);
}

void HistoryWindow::redraw() {
    if (!source_ || !showsChart()) return;
    const TimeSpan s = span();
    const int pixels = chart_->plotPixels();
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        chart_->setSeries(static_cast<int>(i), source_->series(chosen_[i], s, pixels));
    }
    // The chosen beacon stays marked while it is drawn as a point.
    std::optional<std::pair<double, double>> mark;
    bool markSecond = false;
    if (chosenBeacon_) {
        for (int i = 0; i < chart_->channelCount() && !mark; ++i) {
            for (const HistoryColumn& c : chart_->series(i).columns) {
                if (c.beacon == *chosenBeacon_) {
                    mark = std::make_pair(c.time, c.mean);
                    markSecond = chart_->yAxis2->visible() &&
                                 unitOf(chosen_[static_cast<std::size_t>(i)]) != unitOf(chosen_[0]);
                    break;
                }
            }
        }
    }
    chart_->markBeacon(mark, markSecond);
    chart_->finishDrawing();
    axisTitle_->setText(QString::fromStdString(TimeAxisTitle(s)));
    if (chosen_.empty()) {
        status_->setText(QStringLiteral("Choose up to 4 channels in the list."));
    } else {
        bool any = false;
        for (int i = 0; i < chart_->channelCount(); ++i) {
            any = any || chart_->series(i).kind != HistorySeries::Kind::Empty;
        }
        status_->setText(any ? QString() : QStringLiteral("No beacons in this span."));
    }
    ++drawCount_;
}

// --- passes ---

void HistoryWindow::fillPasses() {
    passList_ = rangeSpan_ && source_ ? source_->passes(*rangeSpan_) : std::vector<HistoryPass>{};
    passes_->setRowCount(0);
    passes_->setRowCount(static_cast<int>(passList_.size()));
    for (int r = 0; r < static_cast<int>(passList_.size()); ++r) {
        const HistoryPass& p = passList_[static_cast<std::size_t>(r)];
        const auto cell = [this, r](int column, const QString& text, Qt::Alignment align) {
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment(align | Qt::AlignVCenter);
            passes_->setItem(r, column, item);
        };
        cell(0, QString::fromStdString(UtcText(static_cast<double>(p.start))), Qt::AlignLeft);
        cell(1, DurationText(p.end - p.start), Qt::AlignRight);
        cell(2, QString::number(p.beacons), Qt::AlignRight);
        cell(3, PathText(EscapeControls(p.station)), Qt::AlignLeft);
        cell(4, QString(), Qt::AlignLeft);
    }
    passes_->resizeColumnsToContents();
    markPasses();
}

void HistoryWindow::markPasses() {
    if (!source_) return;
    for (int r = 0; r < passes_->rowCount(); ++r) {
        const HistoryPass& p = passList_[static_cast<std::size_t>(r)];
        QStringList outside;
        for (int c : chosen_) {
            const ChannelLimits l = limits(c);
            if (!l.any()) continue;
            const auto range = source_->valueRange(c, p.start, p.end);
            if (range && l.outside(range->min, range->max)) {
                outside << Latin1(kChannels[static_cast<std::size_t>(c)].caption);
            }
        }
        QTableWidgetItem* mark = passes_->item(r, 4);
        if (!mark) continue;
        mark->setText(outside.isEmpty() ? QString()
                                        : QStringLiteral("outside: ") + outside.join(", "));
        mark->setForeground(QColor(220, 30, 30));
        mark->setData(Qt::UserRole, !outside.isEmpty());
    }
    passes_->resizeColumnToContents(4);
}

bool HistoryWindow::passMarked(int row) const {
    const QTableWidgetItem* mark = passes_->item(row, 4);
    return mark && mark->data(Qt::UserRole).toBool();
}

void HistoryWindow::choosePass(int row) {
    if (row < 0 || row >= static_cast<int>(passList_.size())) return;
    const HistoryPass& p = passList_[static_cast<std::size_t>(row)];
    passes_->selectRow(row);
    RangeInputs in;
    in.latestPass = TimeSpan{static_cast<double>(p.start), static_cast<double>(p.end)};
    showSpan(*SpanForRange(HistoryRange::LastPass, in));
}

// --- readout and beacons ---

void HistoryWindow::hoverAt(double time) {
    QStringList parts;
    parts << QString::fromStdString(UtcText(time));
    const double reach = std::max(span().width() / std::max(1, chart_->plotPixels()) * 3.0,
                                  static_cast<double>(kHistoryGapSeconds) / 20);
    for (int i = 0; i < chart_->channelCount(); ++i) {
        const int channel = chosen_[static_cast<std::size_t>(i)];
        const QString caption = Latin1(kChannels[static_cast<std::size_t>(channel)].caption);
        const QString unit = unitOf(channel);
        const HistoryColumn* c = NearestColumn(chart_->series(i), time);
        QString value;
        if (!c || std::abs(c->time - time) > reach) {
            value = QStringLiteral("-");
        } else if (c->count > 1) {
            value = QStringLiteral("%1 to %2, mean %3")
                        .arg(NumberFor(c->min), NumberFor(c->max), NumberFor(c->mean));
        } else {
            value = NumberFor(c->mean);
        }
        if (!unit.isEmpty() && value != QStringLiteral("-")) value += ' ' + unit;
        parts << caption + QStringLiteral(": ") + value;
    }
    readout_->setText(parts.join(QStringLiteral("   ")));
}

bool HistoryWindow::clickAt(QPoint position) {
    std::optional<std::int64_t> best;
    std::pair<double, double> at;
    bool second = false;
    double bestDistance = kPickPixels;
    for (int i = 0; i < chart_->channelCount(); ++i) {
        const HistorySeries& s = chart_->series(i);
        if (s.kind != HistorySeries::Kind::Points) continue;
        const bool onSecond = chart_->yAxis2->visible() &&
                              unitOf(chosen_[static_cast<std::size_t>(i)]) != unitOf(chosen_[0]);
        QCPAxis* valueAxis = onSecond ? chart_->yAxis2 : chart_->yAxis;
        for (const HistoryColumn& c : s.columns) {
            const double dx = chart_->xOf(c.time) - position.x();
            if (std::abs(dx) > bestDistance) continue;
            const double dy = valueAxis->coordToPixel(c.mean) - position.y();
            const double d = std::hypot(dx, dy);
            if (d <= bestDistance && c.beacon != 0) {
                bestDistance = d;
                best = c.beacon;
                at = {c.time, c.mean};
                second = onSecond;
            }
        }
    }
    if (!best) {
        setChosenBeacon(std::nullopt, std::nullopt, false);
        return false;
    }
    setChosenBeacon(best, at, second);
    return true;
}

void HistoryWindow::setChosenBeacon(std::optional<std::int64_t> id,
                                    std::optional<std::pair<double, double>> at, bool secondAxis) {
    chosenBeacon_ = id;
    std::optional<HistoryBeacon> details;
    if (id && source_) details = source_->beacon(*id);
    if (!details) {
        chosenBeacon_.reset();
        beaconLabel_->setText(
            QStringLiteral("Click a beacon of a short span to see where it "
                           "came from."));
        showInMainButton_->setEnabled(false);
        chart_->markBeacon(std::nullopt, false);
        return;
    }
    QStringList stations;
    for (const std::string& s : details->stations) stations << PathText(EscapeControls(s));
    beaconLabel_->setText(
        QStringLiteral("Beacon received %1 UTC, heard by %2; source: %3")
            .arg(QString::fromStdString(UtcText(static_cast<double>(details->time))),
                 stations.join(QStringLiteral(", ")), PathText(details->source)));
    showInMainButton_->setEnabled(static_cast<bool>(showInMain_));
    chart_->markBeacon(at, secondAxis);
}

void HistoryWindow::showInMainWindow() {
    if (!chosenBeacon_ || !source_ || !showInMain_) return;
    const auto pass = source_->passOf(*chosenBeacon_);
    if (!pass) {
        dialogs_.message(this,
                         QStringLiteral("The pass of this beacon could not be read from the "
                                        "archive.") +
                             (source_->lastError().empty()
                                  ? QString()
                                  : QStringLiteral("\n") + PathText(source_->lastError())),
                         windowTitle(), MessageIcon::Warning);
        return;
    }
    showInMain_(*pass);
}

// --- live ---

void HistoryWindow::followNewBeacons() {
    if (!source_) return;
    const std::int64_t revision = source_->revision();
    if (revision == revision_) return;
    revision_ = revision;
    if (!showsChart()) {
        if (!source_->extent()) return;
        // The first beacons have arrived: the chart takes the message's place.
        stack_->setCurrentIndex(0);
        for (QWidget* w : std::initializer_list<QWidget*>{rangeBox_, showButton_, saveCsvButton_,
                                                          savePictureButton_}) {
            w->setEnabled(true);
        }
        rebuildChart();
        showRange(range_ == HistoryRange::FromTo ? HistoryRange::Everything : range_);
        return;
    }
    // A span that showed the whole chosen range follows it to its new end.
    const bool wholeRange = rangeSpan_ && span() == *rangeSpan_;
    if (wholeRange && range_ != HistoryRange::FromTo) {
        if (const auto next = spanOf(range_)) {
            rangeSpan_ = next;
            fillPasses();
            showSpan(*next);
            return;
        }
    }
    fillPasses();
    redraw();
}

// --- export ---

void HistoryWindow::saveCsv() {
    if (!source_ || !showsChart()) return;
    const TimeSpan s = span();
    const QString name =
        QStringLiteral("history-%1-%2.csv")
            .arg(QString::fromStdString(CompactUtcText(static_cast<std::int64_t>(s.from))),
                 QString::fromStdString(CompactUtcText(static_cast<std::int64_t>(s.to))));
    const QString path = dialogs_.chooseSaveFile(this, QDir(folder_).filePath(name),
                                                 QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty()) return;
    std::vector<PlottedChannel> plotted;
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        const ChannelSpec& c = kChannels[static_cast<std::size_t>(chosen_[i])];
        plotted.push_back({c.caption, c.unit, &chart_->series(static_cast<int>(i))});
    }
    const std::string csv = BuildHistoryCsv(plotted, QLocale().decimalPoint().at(0).toLatin1());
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
    status_->setText(QDir::toNativeSeparators(path) + QStringLiteral(" has been written"));
}

}  // namespace plovantis
