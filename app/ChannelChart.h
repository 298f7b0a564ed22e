#pragma once
// The trend chart: one channel over all stored beacons, as bars or as a line, each beacon
// labelled with its time of day. The objects are made once and updated on every drawing.

#include <qcustomplot.h>

#include <QString>
#include <QVector>

namespace plovantis {

class RowLabelTicker;

class ChannelChart : public QCustomPlot {
    Q_OBJECT
  public:
    enum class Style { Bars, Line };

    explicit ChannelChart(QWidget* parent = nullptr);

    // The chart operations the drawing uses.
    void setRowCount(int rows);  // drops data and labels beyond the new count
    int rowCount() const { return static_cast<int>(values_.size()); }
    void setLegendText(const QString& text);
    // Every N-th row gets a label and a tick; 0 lets the chart choose.
    void setLabelSpacing(int everyNth);
    int labelSpacing() const;
    void setStyle(Style style);
    Style style() const { return style_; }
    // Pen width in the old chart's units: 1 stays a 1 px outline, 30 becomes a thick line.
    void setPenWidth(int units);
    double penWidthPixels() const;
    void setData(const QVector<double>& values);  // row r (from 1) holds values[r - 1]
    void setRowLabel(int row, const QString& label);
    QString rowLabel(int row) const;
    double value(int row) const { return values_.value(row - 1); }
    QString legendText() const;

    // Back to the whole pass (double-click does the same).
    void showWholePass();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void refreshSeries();
    void keepWithinPass(const QCPRange& range);
    void fitLabels();

    QVector<double> values_;
    QVector<QString> labels_;
    Style style_ = Style::Bars;
    double penWidth_ = 1.0;
    QCPBars* bars_ = nullptr;
    QCPGraph* line_ = nullptr;
    QSharedPointer<RowLabelTicker> ticker_;
};

}  // namespace plovantis
