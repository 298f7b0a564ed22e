// The beacon view, the navigator, the channel selection and the chart.
#include <QCheckBox>
#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>

#include "ChannelChart.h"
#include "ValueText.h"
#include "WindowFixture.h"

using namespace plovantis;
using plovantis::test::WindowTest;

namespace {
// Expected background colours of the value boxes: white for every box except the selected
// channel's, which is light yellow.
const QColor kWhite(255, 255, 255);
const QColor kLightYellow(255, 255, 192);

// Beacon r carries r in every number channel, r % 2 in the flags and time "2026-12-12 20:MM:SS".
void FillStore(Module1& m, int count) {
    // Starting a load before each fill is what lets a smaller refill stand alone:
    // FewerBeaconsMoveTheNavigatorDown expects 40 beacons after a fill of 120 is followed by one
    // of 40.
    StartLoad(m);
    for (int r = 1; r <= count; ++r) {
        // Slots are used from 1, matching the navigator's "#1 / N" numbering.
        BeaconRecord& b = *m.Beacons.slot(r);
        char time[32];
        // Minutes and seconds come from r, so beacon 3 gets "20:00:03" and beacon 125 gets
        // "20:02:05"; the minute wraps at 60, so times repeat from beacon 3600 on.
        std::snprintf(time, sizeof time, "2026-12-12 20:%02d:%02d", (r / 60) % 60, r % 60);
        b.Time = time;
        // Channel k of beacon r holds r + k / 100, so the tests can tell channels apart: beacon 3
        // channel 3 is 3.03, beacon 2 channel 47 is 2.47.
        for (int k = 0; k < kChannelCount; ++k) b.Value[k] = r + k / 100.0;
        // The count grows only after the slot is filled, so it always equals the last filled r.
        m.BeaconCount.increment();
    }
}

// The Base role is the colour behind a line edit's text, which the view changes to mark the
// selected channel.
QColor BoxColour(const QLineEdit* box) {
    return box->palette().color(QPalette::Base);
}
}  // namespace

using ViewTest = WindowTest;

// Channel 5 is selected first because the navigator's range is set up by the selection.
TEST_F(ViewTest, NavigatorShowsTheBeaconAtItsValue) {
    Form1& w = window();
    FillStore(*state, 120);
    w.Option1_Click(5);
    w.HScroll1->setValue(3);  // a change runs the handler
    EXPECT_EQ(w.Text2->text(), "#3 / 120");
    EXPECT_EQ(w.HScroll1->maximum(), 120);
    // Channel 0 of beacon 3 is 3 + 0 / 100 = 3, shown without decimals; channel 3 is 3.03.
    EXPECT_EQ(w.Text1[0]->text(), "3");
    EXPECT_EQ(w.Text1[3]->text(), "3.03");
    EXPECT_EQ(w.Label3->text(), "2026-12-12 20:00:03");
}

// The navigator is left at 100, then the store shrinks to 40, so the old position lies past the
// new end.
TEST_F(ViewTest, FewerBeaconsMoveTheNavigatorDown) {
    Form1& w = window();
    FillStore(*state, 120);
    w.Option1_Click(5);
    w.HScroll1->setValue(100);
    FillStore(*state, 40);
    w.Option1_Click(5);
    // Called directly so the boxes are refreshed from the clamped position whether or not the
    // clamp emitted a change.
    w.HScroll1_Change();
    EXPECT_EQ(w.HScroll1->value(), 40);
    EXPECT_EQ(w.Text2->text(), "#40 / 40");
    EXPECT_EQ(w.Text1[0]->text(), "40");
}

// A reload that stores no beacons must neither leave a range of 1..0 nor clear the boxes of the
// beacon shown before.
TEST_F(ViewTest, NoBeaconsGiveAnEmptyRangeAndChangeNoBox) {
    Form1& w = window();
    FillStore(*state, 3);
    w.Option1_Click(5);
    w.HScroll1_Change();
    // Text of the 3-beacon store, which must survive the empty reload.
    const QString shown = w.Text1[0]->text();
    StartLoad(*state);  // a load that stores nothing
    w.Option1_Click(5);
    w.HScroll1_Change();
    // The empty range collapses to 0..0.
    EXPECT_EQ(w.HScroll1->minimum(), 0);
    EXPECT_EQ(w.HScroll1->maximum(), 0);
    EXPECT_EQ(w.Text1[0]->text(), shown);
}

TEST_F(ViewTest, DisplayKindsOfTheGrid) {
    struct Case {
        int channel;
        double value;
        const char* text;
    };
    // Channels 15 and 31 read as flags where any nonzero value, such as 7, is True; 36 and 47 read
    // as seconds after 1970-01-01, shown as a short date plus a time unless the time is midnight;
    // the rest print as plain numbers with no trailing zeros. 86399 s is one second before the
    // next midnight, hence 11:59:59 PM; 2147483647 is the largest 32-bit signed value.
    const Case cases[] = {
        {15, 0, "False"},
        {15, 1, "True"},
        {31, 7, "True"},
        {3, 3, "3"},
        {0, 1.25, "1.25"},
        {34, -0.001, "-0.001"},
        {36, 0, "1/1/70"},
        {47, 86399, "1/1/70 11:59:59 PM"},
        {36, 2147483647, "1/19/38 3:14:07 AM"},
    };
    // A fixed locale pins the texts, so the expectations do not follow the machine's settings.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    for (const auto& c : cases)
        EXPECT_EQ(ChannelValueText(c.channel, c.value, us), c.text) << c.channel;
    // The German locale gives a comma separator and a 24-hour day.month.year form.
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(ChannelValueText(0, 1.25, de), "1,25");
    EXPECT_EQ(ChannelValueText(36, 86399, de), "01.01.70 23:59:59");
    EXPECT_EQ(ChannelValueText(47, 0, de), "01.01.70");
}

// Locales whose decimal separator has no Latin-1 form, or whose long time form frames its
// time-zone field with brackets, a comma or blanks.
struct LocaleCase {
    // Shown by SCOPED_TRACE so a failing locale can be told apart.
    const char* name;
    QLocale locale;
    // The Latin-1 character DecimalPoint must return; the Arabic and Persian cases expect '.'
    // because their own separator has no Latin-1 form.
    char decimalPoint;
    const char* timeFormat;  // the locale's long time form without its zone field
};

// The Bulgarian case checks that quoted literal text in the time form is kept while only the zone
// field is dropped.
const LocaleCase kLocaleCases[] = {
    {"English US", QLocale(QLocale::English, QLocale::UnitedStates), '.', "h:mm:ss AP"},
    {"German", QLocale(QLocale::German, QLocale::Germany), ',', "HH:mm:ss"},
    {"Arabic Egypt (U+066B)", QLocale(QLocale::Arabic, QLocale::Egypt), '.', "h:mm:ss AP"},
    {"Persian Iran (U+066B, zone in brackets)", QLocale(QLocale::Persian, QLocale::Iran), '.',
     "H:mm:ss"},
    {"Catalan (zone in brackets)", QLocale(QLocale::Catalan, QLocale::Spain), ',', "H:mm:ss"},
    {"Chinese Taiwan (zone in square brackets)", QLocale(QLocale::Chinese, QLocale::Taiwan), '.',
     "Bh:mm:ss"},
    {"Albanian (zone after a comma)", QLocale(QLocale::Albanian, QLocale::Albania), ',',
     "h:mm:ss AP"},
    {"Burmese (zone in front)", QLocale(QLocale::Burmese, QLocale::Myanmar), '.', "HH:mm:ss"},
    {"Bulgarian (quoted text stays)", QLocale(QLocale::Bulgarian, QLocale::Bulgaria), ',',
     "H:mm:ss '\xD1\x87'."},
};

TEST(ValueText, LocalesGiveALatin1SeparatorAndTimesWithoutTheZone) {
    const QDate epoch(1970, 1, 1);
    for (const LocaleCase& c : kLocaleCases) {
        SCOPED_TRACE(c.name);
        const QLocale& l = c.locale;
        // Guards the case itself: a locale whose long time form lost its zone field would no
        // longer exercise the zone removal.
        ASSERT_TRUE(l.timeFormat(QLocale::LongFormat).contains('t'));  // it has a zone field
        EXPECT_EQ(DecimalPoint(l), c.decimalPoint);
        const QChar point = QLatin1Char(c.decimalPoint);
        // The value texts must use the same Latin-1 separator DecimalPoint gives, for positive and
        // negative numbers alike.
        EXPECT_EQ(ChannelValueText(0, 1.25, l), QStringLiteral("1") + point + QStringLiteral("25"));
        EXPECT_EQ(ChannelValueText(34, -0.001, l),
                  QStringLiteral("-0") + point + QStringLiteral("001"));
        // 86399 s gives a date with a time; the expected text joins the locale's short date and
        // the zone-free long time with one space.
        const QString dateTime = ChannelValueText(36, 86399, l);
        EXPECT_EQ(dateTime, l.toString(epoch, QLocale::ShortFormat) + ' ' +
                                l.toString(QTime(23, 59, 59), QString::fromUtf8(c.timeFormat)))
            << dateTime.toStdString();
        // Midnight, value 0, gives the date alone.
        EXPECT_EQ(ChannelValueText(47, 0, l), l.toString(epoch, QLocale::ShortFormat));
    }
}

// The values are overwritten after the fill but before the view draws, so the boxes show these
// values instead of the fill's 1.xx numbers.
TEST_F(ViewTest, ShownBeaconUsesDisplayKinds) {
    Form1& w = window();
    FillStore(*state, 1);
    BeaconRecord& b = *state->Beacons.slot(1);
    b.Value[15] = 0;
    // Channel 16 also shows as a flag: 1 reads "True".
    b.Value[16] = 1;
    b.Value[31] = 7;
    b.Value[36] = 86399;
    b.Value[0] = 1.25;
    w.Option1_Click(5);
    // Called directly to copy slot 1 into the boxes.
    w.HScroll1_Change();
    EXPECT_EQ(w.Text1[15]->text(), "False");
    EXPECT_EQ(w.Text1[16]->text(), "True");
    EXPECT_EQ(w.Text1[31]->text(), "True");
    EXPECT_EQ(w.Text1[36]->text(), "1/1/70 11:59:59 PM");
    EXPECT_EQ(w.Text1[0]->text(), "1.25");
}

// Each click goes through the radio button's own signal, so the state, the frame title, the box
// colours and the checked buttons are all checked after a real click.
TEST_F(ViewTest, ClickTitlesFrameAndColoursBoxes) {
    struct Case {
        int channel;
        const char* caption;
    };
    const Case cases[] = {{0, "Solar 1 Volt (V)"},
                          {15, "Crit Batt Volt"},
                          {47, "UHF TLM Time"},
                          {11,
                           "Battery Temp 1 (\xC2\xB0"
                           "C)"}};
    Form1& w = window();
    FillStore(*state, 10);
    for (const auto& c : cases) {
        w.Option1[c.channel]->click();
        EXPECT_EQ(state->SelectedChannel, c.channel);
        EXPECT_EQ(w.Frame1->title(), QString::fromUtf8(c.caption));
        for (int i = 0; i < kChannelCount; ++i) {
            // Exactly one box is light yellow and exactly one button is checked, those of the
            // clicked channel.
            EXPECT_EQ(BoxColour(w.Text1[i]), i == c.channel ? kLightYellow : kWhite) << i;
            EXPECT_EQ(w.Option1[i]->isChecked(), i == c.channel) << i;
        }
    }
    // The chart of channel 47 plots the stored second counts.
    w.Option1[47]->click();
    // Row 2 holds beacon 2's channel 47 value, 2 + 47 / 100, as a raw number, though the grid
    // shows this channel as a date.
    EXPECT_DOUBLE_EQ(w.MSChart1->value(2), 2.47);
}

TEST_F(ViewTest, IndexAboveFiftyOnlyWhitens) {
    Form1& w = window();
    FillStore(*state, 10);
    w.Option1_Click(0);
    const QString text2 = w.Text2->text();
    // 60 is stored as the selection yet names no channel: the title and navigator text keep
    // channel 0's state while every box turns white and every button is cleared.
    w.Option1_Click(60);
    EXPECT_EQ(state->SelectedChannel, 60);
    EXPECT_EQ(w.Frame1->title(), "Solar 1 Volt (V)");
    EXPECT_EQ(w.Text2->text(), text2);
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(BoxColour(w.Text1[i]), kWhite) << i;
        EXPECT_FALSE(w.Option1[i]->isChecked()) << i;
    }
}

// Before any load there is no count, so the navigator text ends after the slash and the chart has
// no rows.
TEST_F(ViewTest, SelectionBeforeFirstLoad) {
    Form1& w = window();
    w.Option1_Click(3);
    EXPECT_EQ(w.Text2->text(), "#1 / ");
    EXPECT_EQ(w.HScroll1->maximum(), 0);
    EXPECT_EQ(w.MSChart1->rowCount(), 0);
    EXPECT_TRUE(w.Label5->text().isEmpty());
    w.Check1->click();  // the toggle ends quietly too
    EXPECT_TRUE(w.Label5->text().isEmpty());
}

TEST_F(ViewTest, LabelSpacingFollowsTheBeaconCount) {
    // Pairs of beacon count and expected label spacing; 100 is the last count giving 0, and 1000
    // gives 20.
    const std::pair<int, int> cases[] = {{100, 0}, {101, 2}, {125, 2},  {126, 3},
                                         {175, 4}, {225, 4}, {1000, 20}};
    Form1& w = window();
    for (auto [n, spacing] : cases) {
        FillStore(*state, n);
        w.Option1_Click(5);
        // Each refill redraws the chart with exactly n rows.
        EXPECT_EQ(w.MSChart1->rowCount(), n);
        EXPECT_EQ(w.MSChart1->labelSpacing(), spacing) << n;
    }
}

TEST_F(ViewTest, BarsAndLineShowTheSamePoints) {
    Form1& w = window();
    FillStore(*state, 30);
    w.Option1_Click(2);
    // A fresh drawing starts as bars with a 1-pixel pen; channel 2's legend is "Solar 3 Volt".
    EXPECT_EQ(w.MSChart1->style(), ChannelChart::Style::Bars);
    EXPECT_EQ(w.MSChart1->penWidthPixels(), 1.0);
    EXPECT_EQ(w.MSChart1->legendText(), "Solar 3 Volt");
    const double bar7 = w.MSChart1->value(7);
    const QString label7 = w.MSChart1->rowLabel(7);
    // Switching to a line must keep the rows, values and labels and only change the style and pen.
    w.Check1->click();
    EXPECT_EQ(w.MSChart1->style(), ChannelChart::Style::Line);
    EXPECT_GE(w.MSChart1->penWidthPixels(), 3.0);
    EXPECT_EQ(w.MSChart1->rowCount(), 30);
    EXPECT_EQ(w.MSChart1->value(7), bar7);
    EXPECT_EQ(w.MSChart1->rowLabel(7), label7);
    // The row label is the time-of-day part of beacon 7's "2026-12-12 20:00:07".
    EXPECT_EQ(label7, "20:00:07");
    w.Check1->click();
    EXPECT_EQ(w.MSChart1->style(), ChannelChart::Style::Bars);
}

TEST_F(ViewTest, OneBeaconAndEmptyTimes) {
    Form1& w = window();
    FillStore(*state, 1);
    w.Option1_Click(5);
    // With one beacon the span's start and end are the same time.
    EXPECT_EQ(w.Label5->text(), "time span: 2026-12-12 20:00:01 -> 2026-12-12 20:00:01");
    FillStore(*state, 2);
    // A cleared time leaves row 1 without a label and the span's start empty, hence the two blanks
    // before the arrow.
    state->Beacons.slot(1)->Time.clear();
    w.Option1_Click(5);
    EXPECT_EQ(w.MSChart1->rowLabel(1), "");
    EXPECT_EQ(w.Label5->text(), "time span:  -> 2026-12-12 20:00:02");
}

TEST_F(ViewTest, EveryDrawingStartsFromTheWholePass) {
    Form1& w = window();
    FillStore(*state, 200);
    w.Option1_Click(5);
    // 200 rows with half a row of margin on each side give 0.5..200.5.
    EXPECT_DOUBLE_EQ(w.MSChart1->xAxis->range().lower, 0.5);
    EXPECT_DOUBLE_EQ(w.MSChart1->xAxis->range().upper, 200.5);
    w.MSChart1->xAxis->setRange(40, 60);  // as a wheel zoom leaves it
    EXPECT_DOUBLE_EQ(w.MSChart1->xAxis->range().size(), 20);
    // Only the lower end is checked: a range reaching below the first row is held at 0.5.
    w.MSChart1->xAxis->setRange(-50, 30);  // dragging stops at the first beacon
    EXPECT_DOUBLE_EQ(w.MSChart1->xAxis->range().lower, 0.5);
    // Redrawing for the style toggle resets any zoom or drag to the whole pass.
    w.Check1->click();
    EXPECT_DOUBLE_EQ(w.MSChart1->xAxis->range().lower, 0.5);
    EXPECT_DOUBLE_EQ(w.MSChart1->xAxis->range().upper, 200.5);
}
