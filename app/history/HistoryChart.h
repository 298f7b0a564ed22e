#pragma once
// The history window's chart: up to four channels on a real UTC time axis and at most two value
// axes, the legend above the plot. Each channel is drawn from its reduced series: a line through
// the means (steps for flag channels), a band from minimum to maximum where there are more beacons
// than pixels, points where there are few, a break at every gap; its limits as dashed lines and
// values outside them as red marks. The graphs are made when the channels change and only refilled
// for a new span. Wheel, drag and double-click are turned into span requests; the window fetches
// the data.

#include <qcustomplot.h>

#include <QColor>
#include <QString>
#include <memory>
#include <vector>

#include "archive/HistoryReduce.h"

namespace plovantis {

class UtcTimeTicker;

struct ChartChannel {
    int channel = 0;
    QString name;  // "Battery Volt (V)"
    QColor colour;
    bool flag = false;
    bool secondAxis = false;
    ChannelLimits limits;
};

class HistoryChart : public QCustomPlot {
    Q_OBJECT
  public:
    explicit HistoryChart(QWidget* parent = nullptr);

    void setChannels(const std::vector<ChartChannel>& channels, const QString& firstUnit,
                     const QString& secondUnit);
    int channelCount() const { return static_cast<int>(sets_.size()); }
    // Fills channel i's graphs; call finishDrawing() once all are set.
    void setSeries(int i, const HistorySeries& series);
    const HistorySeries& series(int i) const {
        return sets_.at(static_cast<std::size_t>(i)).series;
    }
    void setLimits(int i, const ChannelLimits& limits);
    void finishDrawing();

    // The time axis's caption ("UTC, ..."): part of the chart, so its picture shows it too.
    void setCaption(const QString& text);
    QString caption() const;
    void setSpan(TimeSpan span);
    TimeSpan span() const;
    // Plot width in pixels: the columns a span is fetched for.
    int plotPixels() const;
    double timeAt(double x) const { return xAxis->pixelToCoord(x); }
    double xOf(double time) const { return xAxis->coordToPixel(time); }
    // Marks the chosen beacon (nullopt: none).
    void markBeacon(std::optional<std::pair<double, double>> timeValue, bool secondAxis);
    // Colours that read on the palette's window colour.
    void applyPalette(const QPalette& palette);

    // Wheel steps zoom by this factor each (in: its inverse).
    static constexpr double kWheelZoom = 0.8;

  signals:
    void spanRequested(plovantis::TimeSpan span);  // by wheel or drag
    void backToRangeRequested();                   // double-click
    void hovered(QPoint position);
    void left();
    void clickedAt(QPoint position);
    void resized();  // the plot's width, and so the columns a span needs, may have changed

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct GraphSet {
        ChartChannel channel;
        HistorySeries series;
        QCPGraph* mean = nullptr;
        QCPGraph* min = nullptr;
        QCPGraph* max = nullptr;
        QCPGraph* outside = nullptr;
        QCPGraph* lowerLimit = nullptr;
        QCPGraph* upperLimit = nullptr;
    };
    void fitValueAxes();
    void refillLimits(GraphSet& set);

    std::vector<GraphSet> sets_;
    QSharedPointer<UtcTimeTicker> ticker_;
    QCPGraph* chosen_ = nullptr;
    // Dragging: where the press was and the span then.
    std::optional<QPoint> pressAt_;
    TimeSpan pressSpan_;
    bool dragged_ = false;
};

}  // namespace plovantis
