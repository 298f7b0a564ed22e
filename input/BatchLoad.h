#pragma once
// The pure parts of loading a batch of captures: the order in which they are read, and the
// bound on the file dialog's returned text.

#include <cstddef>
#include <string>
#include <vector>

namespace plovantis {

// The dialog's returned text may hold at most this many characters.
inline constexpr std::size_t kDialogReturnLimit = 2048;

// Alphabetical without regard to (ASCII) case; names equal but for case keep a fixed order.
void SortLoadList(std::vector<std::string>& paths);

// Length of the text a Windows file dialog returns for this selection: one file gives its
// path; several give the folder, then a NUL and a name per file.
std::size_t DialogReturnLength(const std::string& folder, const std::vector<std::string>& names);

// True when that text does not fit the dialog's buffer.
bool ExceedsDialogBuffer(const std::string& folder, const std::vector<std::string>& names);

}  // namespace plovantis
