// Text from outside as it is printed or shown: nothing in it can forge a line or drive a
// terminal, and what is not a control stands as it is.

#include <gtest/gtest.h>

#include "output/ControlEscapes.h"

namespace plovantis {
namespace {

TEST(ControlEscapes, ControlsAndBrokenUtf8BecomeEscapesTheRestStands) {
    const struct {
        std::string text;
        const char* shown;
    } cases[] = {
        {"DL1ABC-JO50", "DL1ABC-JO50"},
        {"a\nb\x1b[31mred", "a\\nb\\x1B[31mred"},
        {"tab\there\r", "tab\\there\\r"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7F", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9B\xB0", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9B\xB0"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\xC2\\x9B31m"},
        {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace plovantis
