// The beacon view, the navigator, the channel selection and the chart.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>

#include "ChannelChart.h"
#include "Form1.h"
#include "Palette.h"
#include "QtText.h"
#include "ValueText.h"
#include "decoding/Channels.h"

namespace plovantis {

// "#value / count", then the navigator's range follows the count. The move of the value that a
// lower maximum causes is not a change of its own: callers read the value again. A load without
// beacons leaves the counter empty: "#0 / 0" would name a beacon that is not there.
void Form1::updateCounterAndRange() {
    if (!m_.BeaconCount.isEmpty() && m_.BeaconCount.asNumber() == 0) {
        Text2->clear();
    } else {
        Text2->setText(QStringLiteral("#") + QString::number(HScroll1->value()) +
                       QStringLiteral(" / ") + QString::fromStdString(m_.BeaconCount.asText()));
    }
    const int count = m_.BeaconCount.asInt16();
    const QSignalBlocker quiet(HScroll1);
    HScroll1->setRange(count > 0 ? 1 : 0, count);
}

void Form1::HScroll1_Change() {
    if (m_.SelectedChannel >= 0 && m_.SelectedChannel < kChannelCount) updateCounterAndRange();
    // No beacon of this load to show: the time of an earlier load's beacon must not stay.
    if (!m_.BeaconCount.isEmpty() && m_.BeaconCount.asNumber() == 0) Label3->clear();
    ShowBeacon(static_cast<std::int16_t>(HScroll1->value()));
}

void Form1::showEmptyStore() {
    Text2->clear();
    {
        const QSignalBlocker quiet(HScroll1);
        HScroll1->setRange(0, 0);
    }
    Label3->clear();
    Label5->clear();
    MSChart1->setRowCount(0);
}

void Form1::ShowBeacon(std::int16_t n) {
    const BeaconRecord* beacon = m_.Beacons.slot(n);
    if (beacon == nullptr) return;  // no slot of the store: every box keeps its text
    for (int i = 0; i < kChannelCount; ++i) {
        Text1[i]->setText(ChannelValueText(i, beacon->Value[static_cast<std::size_t>(i)]));
    }
    Label3->setText(Latin1(beacon->Time));
}

QString Form1::frameCaptionFor(int channel) const {
    const QString caption = Option1[channel]->text();
    const QLabel* unit = Label2[channel];
    if (unit == nullptr || unit->text().isEmpty()) return caption;
    return caption + QStringLiteral(" (") + unit->text() + QStringLiteral(")");
}

void Form1::Option1_Click(std::int16_t channel) {
    m_.SelectedChannel = channel;
    const bool known = channel >= 0 && channel < kChannelCount;
    if (known) Frame1->setTitle(frameCaptionFor(channel));
    for (int i = 0; i < kChannelCount; ++i) {
        if (i == channel) continue;
        SetBackground(Text1[i], Qt::white);
        Option1[i]->setChecked(false);
    }
    if (!known) return;
    updateCounterAndRange();
    SetBackground(Text1[channel], QColor(255, 255, 192));
    DrawChannelChart(channel);
}

void Form1::DrawChannelChart(std::int32_t channel) {
    if (channel < 0 || channel >= kChannelCount) return;
    // A load of many small files would draw the chart once per file; nobody sees more than
    // about 20 pictures a second, so drawings within 50 ms of the last wait for the next.
    constexpr qint64 kChartIntervalMs = 50;
    if (loading_ && chartDrawn_.isValid() && chartDrawn_.elapsed() < kChartIntervalMs) {
        chartPending_ = true;
        return;
    }
    chartPending_ = false;
    chartDrawn_.start();
    ++chartDrawCount_;
    const int n = m_.BeaconCount.asInt16();
    MSChart1->setRowCount(n);
    MSChart1->setLegendText(Option1[channel]->text());
    MSChart1->setLabelSpacing(ChartLabelSpacing(n));
    if (Check1->isChecked()) {
        MSChart1->setStyle(ChannelChart::Style::Bars);
        MSChart1->setPenWidth(1);
    } else {
        MSChart1->setStyle(ChannelChart::Style::Line);
        MSChart1->setPenWidth(30);
    }
    // Without a stored beacon the chart and the time span are empty: an earlier load's picture
    // would pass for this one's.
    if (n < 1) {
        Label5->clear();
        return;
    }

    QVector<double> values(n);
    for (int r = 1; r <= n; ++r)
        values[r - 1] = m_.Beacons.slot(r)->Value[static_cast<std::size_t>(channel)];
    MSChart1->setData(values);
    for (int r = 1; r <= n; ++r)
        MSChart1->setRowLabel(r, Latin1(TimeOfDayLabel(m_.Beacons.slot(r)->Time)));
    MSChart1->showWholePass();

    Label5->setText(QStringLiteral("time span: ") + Latin1(m_.Beacons.slot(1)->Time) +
                    QStringLiteral(" -> ") + Latin1(m_.Beacons.slot(n)->Time));
}

void Form1::Check1_Click() {
    DrawChannelChart(m_.SelectedChannel);
}

}  // namespace plovantis
