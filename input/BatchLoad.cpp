/*
 * Orders the paths a load reads, and measures in UTF-16 code units the text a Windows file dialog
 * returns for a selection, so a selection too long for the dialog's buffer can be recognised.
 * SortLoadList sorts with a comparison that ignores case first and falls back to byte order.
 * ExceedsDialogBuffer compares the total from DialogReturnLength, which sums Utf16Length over the
 * folder and the names, with kDialogReturnLimit.
 */
#include "input/BatchLoad.h"

#include <algorithm>
#include <cctype>

namespace plovantis {

namespace {
// A strict weak order for std::sort. The case-blind order decides first; only when neither string
// is less without case (as with "Log.kss" and "log.kss") does plain byte order decide, and 'L'
// (0x4C) below 'l' puts "Log.kss" first.
bool LessWithoutCase(const std::string& a, const std::string& b) {
    // The cast to unsigned char keeps the argument to std::tolower in its defined range for bytes
    // above 0x7F.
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

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < utf8.size()) {
        const unsigned char lead = byte(i);
        // Sequence length and the range its second byte must lie in (no overlong forms, no
        // surrogates, nothing beyond U+10FFFF).
        std::size_t length = 1;
        // By default the second byte may be any continuation byte; the lead bytes E0, ED, F0 and
        // F4 narrow that range.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // A lead byte in 0x80..0xC1 or 0xF5..0xFF keeps length 1 and is invalid; an ASCII byte is
        // valid on its own.
        bool valid = lead < 0x80 || length > 1;
        if (length > 1) {
            // A sequence cut off by the end of the text is invalid too. Then only its lead byte is
            // counted and the scan resumes at the next byte, so each byte of a broken sequence
            // counts as one unit.
            valid = i + length <= utf8.size() && byte(i + 1) >= low && byte(i + 1) <= high;
            for (std::size_t k = 2; valid && k < length; ++k) {
                valid = byte(i + k) >= 0x80 && byte(i + k) <= 0xBF;
            }
        }
        if (!valid) {
            ++units;
            ++i;
            continue;
        }
        // A 4-byte sequence (U+10000 and above) needs a surrogate pair.
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

std::size_t DialogReturnLength(const std::string& folder, const std::vector<std::string>& names) {
    if (names.empty()) return 0;
    if (names.size() == 1) {
        // For one file, the count is the folder, a backslash and the name: "C:\caps" (7) and
        // "a.kss" (5) give 13.
        return Utf16Length(folder) + 1 + Utf16Length(names.front());  // folder\name
    }
    std::size_t length = Utf16Length(folder);
    // Each name adds its NUL separator plus its own length: "C:\caps" with "a.kss" and "b.kss"
    // gives 7 + 6 + 6 = 19.
    for (const auto& name : names) length += 1 + Utf16Length(name);
    return length;
}

bool ExceedsDialogBuffer(const std::string& folder, const std::vector<std::string>& names) {
    return DialogReturnLength(folder, names) > kDialogReturnLimit;
}

}  // namespace plovantis
