// Every value box of the grid shows the widest text its channel can produce whole: a box too
// narrow scrolls to the end of its text and cuts off the leading digits (an uptime of
// 14526684 s read as "-526684"). The largest values of PSS Telem Nr (35) and Uptime (48) are
// ten digits.
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <cmath>
#include <vector>

#include "ValueText.h"
#include "WindowFixture.h"
#include "decoding/Channels.h"

using namespace plovantis;
using plovantis::test::WindowTest;

namespace {

// The values whose texts are the widest a channel can show: both ends of what its field can be
// read as (a negative thousandths value is the widest of the scaled ones), and for the 32-bit
// channels the largest the field can hold at all. The dates: the last one readable, one with
// two-digit month, day and hour.
std::vector<double> WidestValues(int channel) {
    const ChannelSpec& row = kChannels[static_cast<std::size_t>(channel)];
    const FieldKindFacts& facts = FactsOf(row.field);
    if (row.display == DisplayKind::Flag) return {0, 1};
    if (row.display == DisplayKind::DateTime) return {0, 2147483647.0, 2145916799.0, 1764547199.0};
    std::vector<double> values = {static_cast<double>(facts.rawMin) / row.divisor,
                                  static_cast<double>(facts.readableMax) / row.divisor};
    if (row.field == FieldKind::U32LE) {
        values.push_back(1074737);   // a PSS telemetry number seen in orbit
        values.push_back(14526684);  // an uptime of 168 days
        values.push_back(4294967295.0);
    }
    return values;
}

// The room a line edit gives its text: its contents rectangle less the two-pixel margin
// QLineEdit keeps on either side.
int TextRoom(const QLineEdit& box) {
    QStyleOptionFrame option;
    option.initFrom(&box);
    option.rect = box.rect();
    option.lineWidth =
        box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
    const QMargins margins = box.textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

}  // namespace

using GridWidthTest = WindowTest;

TEST_F(GridWidthTest, EveryBoxShowsTheWidestValueOfItsChannelWhole) {
    Form1& w = window();
    // Beacon r carries each channel's r-th widest value (its last one again when it has fewer).
    std::size_t rows = 0;
    for (int k = 0; k < kChannelCount; ++k) rows = std::max(rows, WidestValues(k).size());
    StartLoad(*state);
    for (std::size_t r = 1; r <= rows; ++r) {
        BeaconRecord& b = *state->Beacons.slot(static_cast<std::int64_t>(r));
        b.Time = "2026-12-12 20:00:00";
        for (int k = 0; k < kChannelCount; ++k) {
            const std::vector<double> values = WidestValues(k);
            b.Value[static_cast<std::size_t>(k)] = values[std::min(r, values.size()) - 1];
        }
        state->BeaconCount.increment();
    }
    w.Option1_Click(5);
    for (std::size_t r = 1; r <= rows; ++r) {
        w.HScroll1->setValue(static_cast<int>(r));
        w.HScroll1_Change();
        for (int k = 0; k < kChannelCount; ++k) {
            const QLineEdit& box = *w.Text1[k];
            const QString text = box.text();
            ASSERT_FALSE(text.isEmpty()) << k;
            EXPECT_LE(box.fontMetrics().horizontalAdvance(text), TextRoom(box))
                << kChannels[static_cast<std::size_t>(k)].caption << ": \"" << text.toStdString()
                << "\" in a box of " << box.width() << " px";
        }
    }
    EXPECT_EQ(w.Text1[35]->text(), "4294967295");
    EXPECT_EQ(w.Text1[48]->text(), "4294967295");
}

// Boxes made wider take their room from their option buttons: the captions still read whole,
// and no control of the grid overlaps another.
TEST_F(GridWidthTest, CaptionsStayWholeAndNoControlsOverlap) {
    Form1& w = window();
    w.show();  // the tab lays its pages out
    QCoreApplication::processEvents();
    std::vector<std::pair<QString, QRect>> placed;
    for (int k = 0; k < kChannelCount; ++k) {
        const QRadioButton& option = *w.Option1[k];
        EXPECT_LE(option.sizeHint().width(), option.width()) << option.text().toStdString();
        if (option.parentWidget() != w.SSTab1->widget(0)) continue;  // the reserved two
        placed.emplace_back(option.text(), option.geometry());
        placed.emplace_back(option.text() + " value", w.Text1[k]->geometry());
        if (w.Label2[k]) placed.emplace_back(option.text() + " unit", w.Label2[k]->geometry());
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_LE(placed[i].second.right(), w.SSTab1->widget(0)->width())
            << placed[i].first.toStdString();
        // A row's boxes are taller than the row spacing: only controls of one row may not meet.
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            if (placed[i].second.top() != placed[j].second.top()) continue;
            EXPECT_FALSE(placed[i].second.intersects(placed[j].second))
                << placed[i].first.toStdString() << " / " << placed[j].first.toStdString();
        }
    }
}
