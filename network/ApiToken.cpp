/*
 * Finds a service's API token in one of two places: the environment variable's value, else a token
 * file in the user's configuration folder. FindToken prefers the variable whenever it is set and
 * non-empty, and it never falls back to the file when the variable's value is bad. The file is
 * read only after AccessOf reports that only its owner can read it. Both sources are trimmed and
 * must pass Printable, so the token can go into an HTTP header. Every failure is a message that
 * names the variable or the file but never holds the token's text.
 */
#include "network/ApiToken.h"

#include <cstdio>
#include <cstdlib>

#include "platform/PrivateFile.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

// Strips blanks, tabs, CR and LF from both ends; a file's trailing newline is dropped this way,
// and an all-blank value becomes empty.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A token is a header value: printable ASCII without blanks, so nothing can end the header.
bool Printable(std::string_view token) {
    // The empty case refuses a value or file that holds only blanks; the cap of 1024 bytes bounds
    // what goes into a header.
    if (token.empty() || token.size() > 1024) return false;
    for (const char c : token) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// The user's configuration folder, where the window finds the user's conf.ini too:
// $XDG_CONFIG_HOME or ~/.config on Linux, %LOCALAPPDATA% on Windows.
std::string ConfigFolder() {
    const auto environment = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    };
#ifdef _WIN32
    return environment("LOCALAPPDATA");
#else
    const std::string xdg = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and the HOME fallback is used instead.
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    const std::string home = environment("HOME");
    return home.empty() ? std::string() : home + "/.config";
#endif
}

}  // namespace

std::string ConfigFolderFile(std::string_view fileName) {
    const std::string folder = ConfigFolder();
    // With no folder the result is empty, and FindToken then treats the token file as missing.
    if (folder.empty()) return {};
#ifdef _WIN32
    return folder + "\\plovantis\\" + std::string(fileName);
#else
    return folder + "/plovantis/" + std::string(fileName);
#endif
}

TokenLookup FindToken(const TokenPlace& place, const char* variable, const std::string& tokenPath) {
    TokenLookup lookup;
    // An unset variable (nullptr) and an empty one both fall through to the file. A variable of
    // only blanks is not empty, so it is refused rather than skipped.
    if (variable != nullptr && *variable != '\0') {
        const std::string_view token = Trim(variable);
        if (!Printable(token)) {
            lookup.problem = "the API token in " + std::string(place.variable) +
                             " is not a token (printable characters without blanks)";
            return lookup;
        }
        lookup.token = std::string(token);
        return lookup;
    }
    const std::string shownPath = tokenPath.empty() ? std::string(place.fileName) : tokenPath;
    // An empty tokenPath (no configuration folder) counts as a missing file, and the message then
    // shows the bare file name.
    switch (tokenPath.empty() ? FileAccess::kMissing : AccessOf(tokenPath)) {
        case FileAccess::kMissing:
            // An empty missing text marks an optional token: no token and no problem are returned.
            if (!place.missing.empty()) {
                lookup.problem = std::string(place.missing) + shownPath + " (readable by you only)";
            }
            return lookup;
        case FileAccess::kNotRegularFile:
            lookup.problem = "the API token file " + shownPath + " is not a regular file";
            return lookup;
        case FileAccess::kOthersMayRead:
            lookup.problem = "the API token file " + shownPath +
                             " is refused: others than its owner can read it (chmod 600 " +
                             shownPath + ")";
            return lookup;
        case FileAccess::kOwnerOnly:
            break;
    }
    std::FILE* file = OpenFile(tokenPath, "rb");
    if (file == nullptr) {
        lookup.problem = "the API token file " + shownPath + " cannot be read";
        return lookup;
    }
    // Only the first 2048 bytes are read, which is twice Printable's limit, so a longer file fails
    // that check instead of being read whole.
    std::string content(2048, '\0');
    const std::size_t got = std::fread(content.data(), 1, content.size(), file);
    std::fclose(file);
    content.resize(got);
    const std::string_view token = Trim(content);
    if (!Printable(token)) {
        lookup.problem = "the API token file " + shownPath +
                         " does not hold a token (printable characters without blanks)";
        return lookup;
    }
    lookup.token = std::string(token);
    return lookup;
}

}  // namespace plovantis
