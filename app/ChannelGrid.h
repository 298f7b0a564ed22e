#pragma once
// Where each channel's controls stand: the channel index goes in, the place of its option
// button, value box and unit label comes out, in twips. Form1::createGrid reads this one table;
// the unit texts themselves come from the channel table (decoding/Channels.h).
//
// Most channels sit in a grid of 16 rows and 3 columns on the "Beacon" tab. The exceptions are
// rows of their own below: the wide unit labels, the two 32-bit counters whose value boxes hold
// ten digits (4294967295), the two on-board times on a last line without unit labels, and the two
// reserved channels beyond the window's right edge.

#include <array>
#include <cstdint>

#include "decoding/Channels.h"
#include "decoding/Module1.h"

namespace plovantis {

enum class GridParent {
    BeaconTab,  // top measured from the tab control's top
    Window,     // the main window's client area
};

struct GridPlace {
    std::int8_t channel;
    GridParent parent;
    int left, top;  // the option button's corner; the value box and unit label follow it
    int optionWidth;
    int valueWidth;
    int unitWidth;  // 0 where the channel has no unit label
};

inline constexpr int kGridGapTwips = 105;  // between option button, value box and unit label
inline constexpr int kUnitWidth = 375;
inline constexpr int kWideUnitWidth = 495;  // units such as "dBm" need more room
inline constexpr int kNoUnitLabel = 0;

namespace channel_grid_detail {
// Row r (0 to 15) and column c (0 to 2) of the regular grid.
constexpr GridPlace Cell(int channel, int row, int column, int unitWidth = kUnitWidth) {
    return {static_cast<std::int8_t>(channel),
            GridParent::BeaconTab,
            120 + 3480 * column,
            420 + 240 * row,
            1935,
            735,
            unitWidth};
}

}  // namespace channel_grid_detail

// In the order the controls are made (row by row), which is also their focus order.
inline constexpr std::array<GridPlace, kChannelCount> kGridPlaces = [] {
    using channel_grid_detail::Cell;
    constexpr int kWide = kWideUnitWidth;
    return std::array<GridPlace, kChannelCount>{{
        Cell(0, 0, 0),
        Cell(1, 0, 1),
        Cell(2, 0, 2),
        Cell(3, 1, 0),
        Cell(4, 1, 1),
        Cell(5, 1, 2),
        Cell(6, 2, 0),
        Cell(7, 2, 1),
        Cell(8, 2, 2),
        Cell(9, 3, 0),
        Cell(10, 3, 1),
        Cell(11, 3, 2),
        Cell(12, 4, 0),
        Cell(13, 4, 1),
        Cell(14, 4, 2),
        Cell(15, 5, 0),
        Cell(16, 5, 1),
        Cell(17, 5, 2),
        Cell(19, 6, 0),
        Cell(20, 6, 1),
        Cell(21, 6, 2),
        Cell(18, 7, 0, kWide),
        Cell(22, 7, 1),
        Cell(32, 7, 2),
        Cell(23, 8, 0),
        Cell(24, 8, 1),
        Cell(25, 8, 2),
        Cell(26, 9, 0),
        Cell(27, 9, 1),
        Cell(28, 9, 2),
        Cell(29, 10, 0),
        Cell(30, 10, 1),
        Cell(34, 10, 2),
        // PSS Telem Nr's box holds ten digits: it starts 210 twips further left (the caption
        // still fits its shorter button) and takes the room of its unit label, which never has
        // a text and keeps a sliver before column 1.
        {35, GridParent::BeaconTab, 120, 420 + 240 * 11, 1725, 1320, 105},
        Cell(50, 11, 1, kWide),
        Cell(37, 11, 2),
        Cell(38, 12, 0),
        Cell(39, 12, 1),
        Cell(40, 12, 2),
        Cell(42, 13, 0),
        Cell(43, 13, 1),
        Cell(44, 13, 2, kWide),
        Cell(41, 14, 0, kWide),
        Cell(45, 14, 1, kWide),
        Cell(46, 14, 2, kWide),
        Cell(49, 15, 0),
        // Uptime's value box ends, and its unit label stands, where column 2's do; its option
        // button moves left into row 15, column 1, which stays empty.
        {48, GridParent::BeaconTab, 6495, 420 + 240 * 15, 1935, 1320, kUnitWidth},
        // The on-board times: a last line with wide value boxes and no unit label. The caption
        // of 36 needs more room than the old font took; its button starts further left so the
        // value box keeps its place.
        {47, GridParent::BeaconTab, 120, 4380, 1935, 2295, kNoUnitLabel},
        {36, GridParent::BeaconTab, 5760, 4380, 1695, 2295, kNoUnitLabel},
        // The reserved channels are decoded and exported but stand beyond the right edge.
        {33, GridParent::Window, 11880, 7080, 1935, 735, kUnitWidth},
        {31, GridParent::Window, 11880, 7320, 1935, 735, kUnitWidth},
    }};
}();

namespace channel_grid_detail {
constexpr bool EveryChannelOnceWithItsUnitLabel() {
    std::array<int, kChannelCount> seen{};
    for (const GridPlace& place : kGridPlaces) {
        if (place.channel < 0 || place.channel >= kChannelCount) return false;
        if (++seen[static_cast<std::size_t>(place.channel)] != 1) return false;
        if ((place.unitWidth != kNoUnitLabel) != HasUnitLabel(place.channel)) return false;
    }
    return true;
}
}  // namespace channel_grid_detail

static_assert(channel_grid_detail::EveryChannelOnceWithItsUnitLabel(),
              "each channel has one place, with a unit label exactly where HasUnitLabel says");

}  // namespace plovantis
