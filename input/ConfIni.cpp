/*
 * Parses conf.ini text into StartupSettings. ForEachConfIniEntry splits the content into lines and
 * hands each trimmed key and value to a callback. ApplyConfIni routes those pairs through
 * ApplyLine, where a later line overrides an earlier one with the same key. ReadConfIniFile loads
 * at most kConfIniReadLimit bytes of a regular file, and ApplyConfIniFile joins the reading and
 * the applying.
 */
#include "input/ConfIni.h"

#include <cstdio>

#include "platform/FileChecks.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {
// Only the space character is trimmed; a tab stays part of the key or the value.
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The case folding covers ASCII only: bytes outside a-z are compared as they are.
bool EqualsWithoutCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto up = [](char c) {
            return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

// Unknown keys are ignored. An empty value still overwrites, so "STATION=" clears a station set on
// an earlier line.
void ApplyLine(std::string_view key, std::string_view value, StartupSettings& settings) {
    if (EqualsWithoutCase(key, "IMAGE_PATH")) {
        settings.imagePath = std::string(value);
    } else if (EqualsWithoutCase(key, "SCREENSHOT")) {
        // Any value other than YES, such as "no" or "1", hides the button.
        settings.showSnapshotButton = EqualsWithoutCase(value, "YES");
    } else if (EqualsWithoutCase(key, "STATION")) {
        settings.station = std::string(value);
    } else if (EqualsWithoutCase(key, "SATELLITE_CALL")) {
        settings.satelliteCall = std::string(value);
    } else if (EqualsWithoutCase(key, "ARCHIVE")) {
        settings.archive = std::string(value);
    }
}

void TakeLine(std::string_view line,
              const std::function<void(std::string_view, std::string_view)>& take) {
    // Only a '#' in the first column makes a comment: " # x=1" is read as the key "# x" with the
    // value "1".
    if (line.empty() || line.front() == '#') return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // The line splits at the first '=', so "ARCHIVE=a=b" gives the value "a=b".
    take(TrimSpaces(line.substr(0, eq)), TrimSpaces(line.substr(eq + 1)));
}
}  // namespace

bool ArchiveTurnedOff(const StartupSettings& settings) {
    return EqualsWithoutCase(settings.archive, "NO");
}

bool ConfKeyIs(std::string_view key, std::string_view name) {
    return EqualsWithoutCase(key, name);
}

void ForEachConfIniEntry(std::string_view content,
                         const std::function<void(std::string_view, std::string_view)>& take) {
    std::size_t pos = 0;
    while (pos < content.size()) {
        const auto end = content.find_first_of("\r\n", pos);
        // A last line without a line end is still read.
        if (end == std::string_view::npos) {
            TakeLine(content.substr(pos), take);
            return;
        }
        TakeLine(content.substr(pos, end - pos), take);
        pos = end + 1;
        // CR LF is stepped over as a single line end, so "a\r\n\nb" gives the lines "a", "" and
        // "b", and TakeLine drops the empty one.
        if (content[end] == '\r' && pos < content.size() && content[pos] == '\n') ++pos;
    }
}

void ApplyConfIni(std::string_view content, StartupSettings& settings) {
    ForEachConfIniEntry(content, [&settings](std::string_view key, std::string_view value) {
        ApplyLine(key, value, settings);
    });
}

void ApplyConfIniFile(const std::string& path, StartupSettings& settings) {
    if (const auto content = ReadConfIniFile(path)) ApplyConfIni(*content, settings);
}

std::optional<std::string> ReadConfIniFile(const std::string& path) {
    // A path that is not a regular file, a failed open and a read error all give nothing, so the
    // caller's settings stay as they were.
    if (!IsRegularFile(path)) return std::nullopt;
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) return std::nullopt;
    // One byte more than the limit tells whether the file goes on beyond it.
    std::string content(kConfIniReadLimit + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const std::size_t n = std::fread(content.data() + got, 1, content.size() - got, file);
        if (n == 0) break;
        got += n;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    content.resize(got);
    // For example, a 3 MiB file reads 1 MiB + 1 bytes, is cut to 1 MiB, and is then cut back to
    // just after its last CR or LF. If there is no line end in the first 1 MiB, nothing is kept.
    if (content.size() > kConfIniReadLimit) {
        content.resize(kConfIniReadLimit);
        // The line the limit cuts would give a truncated value.
        const std::size_t lastLineEnd = content.find_last_of("\r\n");
        content.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    }
    return content;
}

}  // namespace plovantis
