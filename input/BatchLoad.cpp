#include "input/BatchLoad.h"

#include <algorithm>
#include <cctype>

namespace plovantis {

namespace {
bool LessWithoutCase(const std::string& a, const std::string& b) {
    const auto lower = [](unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); };
    const bool less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
            return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
        });
    if (less) return true;
    const bool greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [&](char x, char y) {
            return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
        });
    return !greater && a < b;  // equal but for case: a stable, byte-wise order
}
}  // namespace

void SortLoadList(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end(), LessWithoutCase);
}

std::size_t DialogReturnLength(const std::string& folder, const std::vector<std::string>& names) {
    if (names.empty()) return 0;
    if (names.size() == 1) return folder.size() + 1 + names.front().size();  // folder\name
    std::size_t length = folder.size();
    for (const auto& name : names) length += 1 + name.size();
    return length;
}

bool ExceedsDialogBuffer(const std::string& folder, const std::vector<std::string>& names) {
    return DialogReturnLength(folder, names) > kDialogReturnLimit;
}

}  // namespace plovantis
