#pragma once
// Text from outside (a station's name from the network's database or an export) as it is
// printed or shown: control characters would forge lines or drive the terminal, so they are
// written as escapes. The one function every place that shows such text uses.

#include <string>
#include <string_view>

namespace plovantis {

// "\n", "\r", "\t" and "\\" for those; "\xNN" (upper-case hex) for every other C0 control, DEL,
// each byte of a C1 control's UTF-8 form (U+0080 to U+009F) and each byte that is not part of
// well-formed UTF-8. Everything else stands as it is.
std::string EscapeControls(std::string_view text);

}  // namespace plovantis
