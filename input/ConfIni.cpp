#include "input/ConfIni.h"

#include <cstdio>

#include "platform/FileChecks.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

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

void ApplyLine(std::string_view line, StartupSettings& settings) {
    if (line.empty() || line.front() == '#') return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = TrimSpaces(line.substr(0, eq));
    const std::string_view value = TrimSpaces(line.substr(eq + 1));
    if (EqualsWithoutCase(key, "IMAGE_PATH")) {
        settings.imagePath = std::string(value);
    } else if (EqualsWithoutCase(key, "SCREENSHOT")) {
        settings.showSnapshotButton = EqualsWithoutCase(value, "YES");
    }
}
}  // namespace

void ApplyConfIni(std::string_view content, StartupSettings& settings) {
    std::size_t pos = 0;
    while (pos < content.size()) {
        const auto end = content.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            ApplyLine(content.substr(pos), settings);
            return;
        }
        ApplyLine(content.substr(pos, end - pos), settings);
        pos = end + 1;
        if (content[end] == '\r' && pos < content.size() && content[pos] == '\n') ++pos;
    }
}

void ApplyConfIniFile(const std::string& path, StartupSettings& settings) {
    if (!IsRegularFile(path)) return;
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) return;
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
    if (failed) return;
    content.resize(got);
    if (content.size() > kConfIniReadLimit) {
        content.resize(kConfIniReadLimit);
        // The line the limit cuts would give a truncated value.
        const std::size_t lastLineEnd = content.find_last_of("\r\n");
        content.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    }
    ApplyConfIni(content, settings);
}

}  // namespace plovantis
