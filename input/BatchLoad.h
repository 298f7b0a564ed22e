#pragma once
// The pure parts of loading a batch of captures. In: the paths the file dialog chose (UTF-8).
// Out: the order in which they are read, and whether the selection fits the dialog's bound,
// measured on the text a Windows file dialog would return for it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plovantis {

// The dialog's returned text may hold at most this many characters (UTF-16 code units, as
// Windows counts them).
inline constexpr std::size_t kDialogReturnLimit = 2048;

// The number of UTF-16 code units the UTF-8 text decodes to: 2 for a character beyond U+FFFF,
// 1 for any other. A byte that is not part of a valid sequence counts as one (the replacement
// character it becomes).
std::size_t Utf16Length(std::string_view utf8);

// Alphabetical without regard to (ASCII) case; names equal but for case keep a fixed order.
void SortLoadList(std::vector<std::string>& paths);

// Length in UTF-16 code units of the text a Windows file dialog returns for this selection:
// one file gives its path; several give the folder, then a NUL and a name per file. folder and
// names are UTF-8.
std::size_t DialogReturnLength(const std::string& folder, const std::vector<std::string>& names);

// True when that text does not fit the dialog's buffer.
bool ExceedsDialogBuffer(const std::string& folder, const std::vector<std::string>& names);

}  // namespace plovantis
