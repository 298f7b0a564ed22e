#include "HistoryChart.h"

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <limits>

#include "archive/HistoryTime.h"

namespace plovantis {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QColor kOutside(220, 30, 30);
// A label per this many pixels across.
constexpr int kPixelsPerTick = 95;
}  // namespace

// Ticks and labels from the calendar (archive/HistoryTime.h): hours within a day, days within a
// month, months within a year.
class UtcTimeTicker : public QCPAxisTicker {
  public:
    void setMaxTicks(int n) { maxTicks_ = std::max(2, n); }

  protected:
    double getTickStep(const QCPRange&) override { return 1; }
    int getSubTickCount(double) override { return 0; }
    QVector<double> createTickVector(double, const QCPRange& range) override {
        labels_.clear();
        QVector<double> ticks;
        for (const TimeTick& t : TimeTicks({range.lower, range.upper}, maxTicks_)) {
            ticks.append(t.time);
            labels_.append(QString::fromStdString(t.label));
        }
        return ticks;
    }
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale&, QChar,
                                       int) override {
        return ticks.size() == labels_.size() ? labels_ : QVector<QString>(ticks.size());
    }

  private:
    int maxTicks_ = 10;
    QVector<QString> labels_;
};

HistoryChart::HistoryChart(QWidget* parent) : QCustomPlot(parent) {
    ticker_ = QSharedPointer<UtcTimeTicker>::create();
    xAxis->setTicker(ticker_);
    yAxis2->setVisible(false);
    legend->setVisible(false);
    // The legend is a row of its own above the plot, where it hides no data.
    axisRect()->insetLayout()->take(legend);
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, legend);
    plotLayout()->setRowStretchFactor(0, 0.001);
    legend->setFillOrder(QCPLegend::foColumnsFirst);
    legend->setMargins(QMargins(4, 2, 4, 2));
    // A grid column is as narrow as its narrowest element's maximum, hidden ones included: an
    // empty legend would squeeze the plot below it to a sliver. Its width is left to the plot (a
    // maximum of its own, below QWIDGETSIZE_MAX even with its margins, or the hint counts).
    legend->setMaximumSize(QWIDGETSIZE_MAX / 2, QWIDGETSIZE_MAX);
    // Bands below every line: a channel's mean is never covered by another channel's band.
    addLayer(QStringLiteral("bands"), layer(QStringLiteral("main")), limBelow);
    chosen_ = addGraph();
    chosen_->setLineStyle(QCPGraph::lsNone);
    chosen_->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::black, 2), Qt::NoBrush, 12));
    chosen_->removeFromLegend();
    setMinimumSize(320, 200);
    setNoAntialiasingOnDrag(true);
    setMouseTracking(true);
    setSpan({0, 3600});
}

void HistoryChart::applyPalette(const QPalette& palette) {
    const QColor back = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    const QColor window = palette.color(QPalette::Window);
    setBackground(window);
    axisRect()->setBackground(back);
    QColor grid = text;
    grid.setAlpha(50);
    for (QCPAxis* axis : {xAxis, yAxis, yAxis2}) {
        axis->setBasePen(QPen(text));
        axis->setTickPen(QPen(text));
        axis->setSubTickPen(QPen(text));
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
        axis->grid()->setPen(QPen(grid, 1, Qt::DotLine));
    }
    QColor legendBack = back;
    legendBack.setAlpha(220);
    legend->setBrush(legendBack);
    legend->setTextColor(text);
    legend->setBorderPen(QPen(grid));
    chosen_->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(text, 2), Qt::NoBrush, 12));
    replot(rpQueuedReplot);
}

void HistoryChart::setChannels(const std::vector<ChartChannel>& channels, const QString& firstUnit,
                               const QString& secondUnit) {
    for (GraphSet& set : sets_) {
        for (QCPGraph* g :
             {set.mean, set.min, set.max, set.outside, set.lowerLimit, set.upperLimit}) {
            removeGraph(g);
        }
    }
    sets_.clear();
    legend->setVisible(!channels.empty());
    for (const ChartChannel& c : channels) {
        GraphSet set;
        set.channel = c;
        QCPAxis* valueAxis = c.secondAxis ? yAxis2 : yAxis;
        const auto make = [&] {
            QCPGraph* g = addGraph(xAxis, valueAxis);
            g->removeFromLegend();
            return g;
        };
        // Faint fills, so that overlapping bands do not mix into a colour of their own, and
        // edges in the channel's colour, so that each band is known by its outline.
        QColor fill = c.colour;
        fill.setAlpha(38);
        QColor edge = c.colour;
        edge.setAlpha(150);
        set.min = make();
        set.max = make();
        set.min->setLayer(QStringLiteral("bands"));
        set.max->setLayer(QStringLiteral("bands"));
        set.min->setPen(QPen(edge));
        set.max->setPen(QPen(edge));
        set.max->setBrush(fill);
        set.max->setChannelFillGraph(set.min);
        set.mean = make();
        // A one-pixel pen is drawn on Qt's fast path; a wider one costs the year's zoom and pan
        // steps about 40 % of their drawing (every segment's join worked out).
        set.mean->setPen(QPen(c.colour, 1));
        set.mean->setName(c.name);
        set.mean->addToLegend();
        set.mean->setLineStyle(c.flag ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
        set.outside = make();
        set.outside->setLineStyle(QCPGraph::lsNone);
        set.outside->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssDisc, kOutside, kOutside, 5));
        set.lowerLimit = make();
        set.upperLimit = make();
        set.lowerLimit->setPen(QPen(c.colour, 1, Qt::DashLine));
        set.upperLimit->setPen(QPen(c.colour, 1, Qt::DashLine));
        sets_.push_back(std::move(set));
    }
    yAxis->setLabel(firstUnit);
    yAxis2->setLabel(secondUnit);
    const bool two = std::any_of(channels.begin(), channels.end(),
                                 [](const ChartChannel& c) { return c.secondAxis; });
    yAxis2->setVisible(two);
    yAxis2->setTickLabels(two);
}

void HistoryChart::setSeries(int i, const HistorySeries& series) {
    GraphSet& set = sets_.at(static_cast<std::size_t>(i));
    set.series = series;
    QVector<double> keys, means, mins, maxs, outKeys, outValues;
    const std::size_t n = series.columns.size();
    keys.reserve(static_cast<qsizetype>(n * 2));
    means.reserve(keys.capacity());
    const bool bands = series.kind == HistorySeries::Kind::Bands;
    for (const HistoryColumn& c : series.columns) {
        if (c.gapBefore && !keys.isEmpty()) {
            // A NaN breaks the line and the band: nothing is drawn across a gap.
            const double at = (keys.back() + c.time) / 2;
            keys.append(at);
            means.append(kNaN);
            mins.append(kNaN);
            maxs.append(kNaN);
        }
        keys.append(c.time);
        means.append(c.mean);
        mins.append(bands ? c.min : kNaN);
        maxs.append(bands ? c.max : kNaN);
        // A column can break both limits: each break is marked.
        const ChannelLimits& limits = set.channel.limits;
        if (limits.lower && c.min < *limits.lower) {
            outKeys.append(c.time);
            outValues.append(c.min);
        }
        if (limits.upper && c.max > *limits.upper) {
            outKeys.append(c.time);
            outValues.append(c.max);
        }
    }
    set.mean->setData(keys, means, true);
    set.min->setData(keys, mins, true);
    set.max->setData(keys, maxs, true);
    set.outside->setData(outKeys, outValues, true);
    // Few beacons: each is a dot on the line, so a lone beacon is seen too.
    set.mean->setScatterStyle(bands ? QCPScatterStyle()
                                    : QCPScatterStyle(QCPScatterStyle::ssDisc, 4));
    refillLimits(set);
}

void HistoryChart::setLimits(int i, const ChannelLimits& limits) {
    GraphSet& set = sets_.at(static_cast<std::size_t>(i));
    set.channel.limits = limits;
    setSeries(i, HistorySeries(set.series));
}

void HistoryChart::refillLimits(GraphSet& set) {
    const QCPRange r = xAxis->range();
    const auto fill = [&r](QCPGraph* g, const std::optional<double>& limit) {
        if (limit) {
            g->setData({r.lower, r.upper}, {*limit, *limit}, true);
        } else {
            g->data()->clear();
        }
    };
    fill(set.lowerLimit, set.channel.limits.lower);
    fill(set.upperLimit, set.channel.limits.upper);
}

void HistoryChart::fitValueAxes() {
    for (QCPAxis* axis : {yAxis, yAxis2}) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        bool flagsOnly = true, any = false;
        for (const GraphSet& set : sets_) {
            if ((axis == yAxis2) != set.channel.secondAxis) continue;
            flagsOnly = flagsOnly && set.channel.flag;
            for (const HistoryColumn& c : set.series.columns) {
                low = std::min(low, c.min);
                high = std::max(high, c.max);
                any = true;
            }
        }
        if (!any) {
            axis->setRange(0, 1);
            continue;
        }
        if (flagsOnly) {
            axis->setRange(-0.1, 1.1);
            continue;
        }
        const double pad = high > low ? (high - low) * 0.06 : std::max(1.0, std::abs(low) * 0.05);
        axis->setRange(low - pad, high + pad);
    }
}

void HistoryChart::finishDrawing() {
    fitValueAxes();
    replot();
}

void HistoryChart::resizeEvent(QResizeEvent* event) {
    QCustomPlot::resizeEvent(event);
    emit resized();
}

void HistoryChart::setSpan(TimeSpan span) {
    updateLayout();  // the axis rectangle's width after a resize, before the next replot
    xAxis->setRange(span.from, span.to);
    ticker_->setMaxTicks(std::max(2, plotPixels() / kPixelsPerTick));
    for (GraphSet& set : sets_) refillLimits(set);
}

void HistoryChart::setCaption(const QString& text) {
    xAxis->setLabel(text);
}

QString HistoryChart::caption() const {
    return xAxis->label();
}

TimeSpan HistoryChart::span() const {
    return {xAxis->range().lower, xAxis->range().upper};
}

int HistoryChart::plotPixels() const {
    const int w = axisRect()->width();
    // Before the first layout the axis rectangle has no size yet.
    return w > 10 ? w : std::max(100, width() - 120);
}

void HistoryChart::markBeacon(std::optional<std::pair<double, double>> timeValue, bool secondAxis) {
    chosen_->setValueAxis(secondAxis ? yAxis2 : yAxis);
    chosen_->data()->clear();
    if (timeValue) chosen_->addData(timeValue->first, timeValue->second);
    replot(rpQueuedReplot);
}

void HistoryChart::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const double at = timeAt(event->position().x());
    emit spanRequested(ZoomSpan(span(), at, std::pow(kWheelZoom, steps)));
    event->accept();
}

void HistoryChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressAt_ = event->pos();
        pressSpan_ = span();
        dragged_ = false;
    }
    event->accept();
}

void HistoryChart::mouseMoveEvent(QMouseEvent* event) {
    if (pressAt_ && (event->buttons() & Qt::LeftButton)) {
        const int dx = event->pos().x() - pressAt_->x();
        if (std::abs(dx) >= QApplication::startDragDistance() || dragged_) {
            dragged_ = true;
            const double secondsPerPixel = pressSpan_.width() / std::max(1, plotPixels());
            emit spanRequested(PanSpan(pressSpan_, -dx * secondsPerPixel));
        }
    }
    emit hovered(event->pos());
    event->accept();
}

void HistoryChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressAt_) {
        if (!dragged_) emit clickedAt(event->pos());
        pressAt_.reset();
    }
    event->accept();
}

void HistoryChart::mouseDoubleClickEvent(QMouseEvent* event) {
    pressAt_.reset();
    emit backToRangeRequested();
    event->accept();
}

void HistoryChart::leaveEvent(QEvent* event) {
    emit left();
    QCustomPlot::leaveEvent(event);
}

}  // namespace plovantis
