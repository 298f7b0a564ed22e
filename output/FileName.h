#pragma once
// Where a path's file name starts, for every name the exports and the snapshot form from a
// capture's path. Both separators count: a path may come from either platform's dialog.

#include <cstddef>
#include <string_view>

namespace plovantis {

// The index after the last '/' or '\', or 0 when the path has neither.
inline std::size_t FileNameStart(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace plovantis
