#include "input/ConfIni.h"

#include <cstdio>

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
    // A folder of that name opens on some systems and fails on reading; either way, no settings.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    std::string content;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return;
    ApplyConfIni(content, settings);
}

}  // namespace plovantis
