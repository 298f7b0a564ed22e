/*
 * Draws one series of values against rows 1 to n, as bars or as a line. Both plottables are made
 * once, and the style only switches their visibility and legend membership. setData and
 * setRowCount store values and labels; refreshSeries then rebuilds the keys and resets the view
 * through showWholePass. A private ticker reads the chart's label vector and puts ticks on rows 1,
 * 1 + s, 1 + 2s and so on. keepWithinPass clamps horizontal drag and zoom to the pass and tells
 * the ticker whether the whole pass is shown. fitLabels runs before each replot and stands the
 * labels upright when they would crowd.
 */
#include "ChannelChart.h"

#include <QApplication>
#include <algorithm>
#include <cmath>

namespace plovantis {

// Ticks on whole rows. On the whole pass a fixed every-N-th spacing applies when one is set;
// when zoomed in (or with automatic spacing) the spacing follows what is visible.
class RowLabelTicker : public QCPAxisTicker {
  public:
    explicit RowLabelTicker(const QVector<QString>& labels) : labels_(labels) {}
    void setFixedSpacing(int n) { fixed_ = n; }
    int fixedSpacing() const { return fixed_; }
    void setWholePass(bool whole) { wholePass_ = whole; }

    // Exposes the protected step so fitLabels counts labels with the same spacing the axis uses.
    double stepFor(const QCPRange& range) { return getTickStep(range); }

  protected:
    // The fixed spacing wins only on the whole pass; a zoomed view always uses the visible width.
    // For example, 40 visible rows give ceil(40 / 10) = 4.
    double getTickStep(const QCPRange& range) override {
        if (wholePass_ && fixed_ > 0) return fixed_;
        // Room for about one label per 70 pixels of a 690-pixel plot.
        const double visible = std::max(1.0, range.size());
        return std::max(1.0, std::ceil(visible / 10.0));
    }
    int getSubTickCount(double) override { return 0; }
    QVector<double> createTickVector(double step, const QCPRange& range) override {
        QVector<double> ticks;
        const int s = std::max(1, static_cast<int>(step));
        // Ticks on rows 1, 1 + s, 1 + 2s, ... so the first beacon always carries a label.
        int first = static_cast<int>(std::ceil(range.lower));
        if (first < 1) first = 1;
        // Rounds the first visible row up to the next row of the form 1 + k·s. With s = 5 and
        // range.lower = 7.3: first = 8, then 1 + ((7 + 4) / 5) · 5 = 11, so the ticks are 11, 16
        // and so on.
        first = 1 + ((first - 1 + s - 1) / s) * s;
        // Stops at the last labelled row as well as at the range's end, so no tick falls beyond
        // the data; with no labels the loop adds nothing.
        for (int r = first; r <= range.upper && r <= labels_.size(); r += s) ticks.append(r);
        return ticks;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        const int row = static_cast<int>(std::lround(tick));
        // QVector::value gives an empty string for a row outside 1 to n, so such ticks carry no
        // text.
        return labels_.value(row - 1);
    }

  private:
    // A reference to the chart's own labels_, so setRowLabel and resizes are seen at the next
    // replot without telling the ticker; that vector must outlive the ticker.
    const QVector<QString>& labels_;
    int fixed_ = 0;
    bool wholePass_ = true;
};

ChannelChart::ChannelChart(QWidget* parent) : QCustomPlot(parent) {
    setToolTip(QStringLiteral("graphical value"));
    setBackground(QColor(240, 240, 240));
    axisRect()->setBackground(Qt::white);

    bars_ = new QCPBars(xAxis, yAxis);
    bars_->setWidthType(QCPBars::wtPlotCoords);
    bars_->setWidth(0.8);
    bars_->setBrush(QColor(70, 110, 200));
    line_ = addGraph();
    line_->setLineStyle(QCPGraph::lsLine);

    // The ticker is bound to labels_ here, before any data exists; later resizes of labels_ keep
    // the same vector object.
    ticker_ = QSharedPointer<RowLabelTicker>::create(labels_);
    xAxis->setTicker(ticker_);
    xAxis->setTickLabelRotation(0);
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setPen(QPen(QColor(220, 220, 220), 1, Qt::DotLine));

    // The frame around the chart uses a bold caption font; the chart itself stays plain and
    // small so that dense time labels remain legible.
    QFont plain = QApplication::font();
    plain.setBold(false);
    plain.setPointSizeF(7.5);
    xAxis->setTickLabelFont(plain);
    yAxis->setTickLabelFont(plain);
    legend->setVisible(false);
    legend->setFont(plain);
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignLeft);
    line_->removeFromLegend();

    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    // Every range change, whether from the user or from code, passes through keepWithinPass.
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &ChannelChart::keepWithinPass);
    connect(this, &QCustomPlot::beforeReplot, this, &ChannelChart::fitLabels);
    legend->setBrush(QColor(255, 255, 255, 210));  // the bars behind it stay visible

    // Called last so that visibility and legend membership are set for the bars, which is also the
    // initial style_.
    setStyle(Style::Bars);
}

void ChannelChart::setRowCount(int rows) {
    // A negative count becomes 0, which leaves an empty chart.
    rows = std::max(0, rows);
    values_.resize(rows);
    labels_.resize(rows);
    refreshSeries();
}

void ChannelChart::setLegendText(const QString& text) {
    bars_->setName(text);
    line_->setName(text);
    legend->setVisible(!text.isEmpty());  // no empty legend box before the first drawing
    replot(rpQueuedReplot);
}

QString ChannelChart::legendText() const {
    return bars_->name();
}

void ChannelChart::setLabelSpacing(int everyNth) {
    ticker_->setFixedSpacing(std::max(0, everyNth));
}

int ChannelChart::labelSpacing() const {
    return ticker_->fixedSpacing();
}

void ChannelChart::setStyle(Style style) {
    style_ = style;
    const bool asBars = style == Style::Bars;
    bars_->setVisible(asBars);
    line_->setVisible(!asBars);
    if (asBars) {
        line_->removeFromLegend();
        bars_->addToLegend();
    } else {
        bars_->removeFromLegend();
        line_->addToLegend();
    }
    replot(rpQueuedReplot);
}

void ChannelChart::setPenWidth(int units) {
    // Anything wider than a hairline in the old units becomes a clearly thick 3 px line.
    penWidth_ = units > 1 ? 3.0 : 1.0;
    bars_->setPen(QPen(QColor(30, 50, 120), penWidth_));
    line_->setPen(QPen(QColor(30, 80, 200), penWidth_));
    replot(rpQueuedReplot);
}

double ChannelChart::penWidthPixels() const {
    return penWidth_;
}

void ChannelChart::setData(const QVector<double>& values) {
    values_ = values;
    // Labels follow the new length: existing ones stay for the first rows, new rows get empty
    // labels, and surplus labels are dropped.
    labels_.resize(values_.size());
    refreshSeries();
}

void ChannelChart::setRowLabel(int row, const QString& label) {
    if (row >= 1 && row <= labels_.size()) labels_[row - 1] = label;
}

QString ChannelChart::rowLabel(int row) const {
    return labels_.value(row - 1);
}

void ChannelChart::refreshSeries() {
    QVector<double> keys(values_.size());
    // Row r sits at x = r, so the 0.5 margins in showWholePass leave half a row around the
    // 0.8-wide bars at each end.
    for (int i = 0; i < keys.size(); ++i) keys[i] = i + 1;
    // The keys are built ascending, so the data is passed as already sorted.
    bars_->setData(keys, values_, true);
    line_->setData(keys, values_, true);
    showWholePass();
}

void ChannelChart::showWholePass() {
    const int n = rowCount();
    ticker_->setWholePass(true);
    // With no rows the axis still spans 0.5 to 1.5 rather than an empty range.
    xAxis->setRange(0.5, std::max(1, n) + 0.5);
    if (n == 0) {
        yAxis->setRange(0, 1);
    } else {
        auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
        // Bars keep zero in range so they grow from the baseline; the line style replaces this
        // with the data's own extremes.
        double low = std::min(0.0, *lo), high = std::max(0.0, *hi);
        if (style_ == Style::Line) {
            low = *lo;
            high = *hi;
        }
        const double pad = (high - low) * 0.08;
        // Equal extremes would give a zero-height axis, so one unit is added on each side. Line
        // values all at 5 give 4 to 6, and bar values from 0 to 50 give a pad of 4 and the range
        // -4 to 54.
        if (pad == 0) {
            low -= 1;
            high += 1;
        }
        yAxis->setRange(low - pad, high + pad);
    }
    replot(rpQueuedReplot);
}

void ChannelChart::keepWithinPass(const QCPRange& range) {
    // The pass spans 0.5 to n + 0.5, or 0.5 to 1.5 when there are no rows.
    const double lower = 0.5, upper = std::max(1, rowCount()) + 0.5;
    QCPRange r = range;
    // A view wider than the pass shrinks to the pass; a view that sticks out at one end is shifted
    // back, keeping its width. With n = 10, a view of 8 to 14 becomes 4.5 to 10.5.
    if (r.size() > upper - lower) r = QCPRange(lower, upper);
    if (r.lower < lower) r = QCPRange(lower, lower + r.size());
    if (r.upper > upper) r = QCPRange(upper - r.size(), upper);
    // The tolerance treats a view that lost a rounding error against the full width as the whole
    // pass, so fixed spacing still applies.
    ticker_->setWholePass(r.size() >= upper - lower - 1e-9);
    // setRange emits rangeChanged again; that second call finds nothing to change, so the
    // recursion ends there.
    if (r.lower != range.lower || r.upper != range.upper) xAxis->setRange(r);
}

void ChannelChart::fitLabels() {
    // Dense labels (every N-th of a long pass) stand upright so that none covers its neighbour.
    const QCPRange range = xAxis->range();
    // Counts the labels that will be drawn: the visible width divided by the tick step.
    const double labels = range.size() / std::max(1.0, ticker_->stepFor(range));
    const QFontMetrics metrics(xAxis->tickLabelFont());
    // Each flat label needs the width of a time of day plus 8 pixels of gap.
    const double room = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 8.0;
    // For example, 100 rows at step 10 give 10 labels and stay flat on a plot about 690 pixels
    // wide, while 40 rows at step 1 give 40 labels and turn upright.
    const double angle = labels * room > axisRect()->width() ? 90.0 : 0.0;
    // Set only on a change, since this runs inside beforeReplot on every redraw.
    if (xAxis->tickLabelRotation() != angle) xAxis->setTickLabelRotation(angle);
}

void ChannelChart::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class handles the click first; then the view returns to the whole pass.
    QCustomPlot::mouseDoubleClickEvent(event);
    showWholePass();
}

}  // namespace plovantis
