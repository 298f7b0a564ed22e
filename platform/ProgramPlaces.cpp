/*
 * Builds the folders the program reads from: its own executable folder and the user's
 * configuration and data folders from environment variables. Each step returns an empty string
 * when a needed value is missing, and Join passes that empty string on, so callers test one
 * emptiness.
 */
#include "platform/ProgramPlaces.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Utf8Path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plovantis {

namespace {

std::string Environment(const char* name) {
#ifdef _WIN32
    // Each byte of the name is widened on its own, so names are taken as plain ASCII.
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
    return value ? Utf8FromPath(std::filesystem::path(value)) : std::string();
#else
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
#endif
}

std::string Join(const std::string& folder, const char* tail) {
    // An unknown folder stays unknown instead of turning the tail into a relative path.
    if (folder.empty()) return {};
    return Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(tail));
}

}  // namespace

std::string ProgramFolder() {
    std::error_code ec;
#ifdef _WIN32
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // n equal to the buffer size means the path was cut short, so it is refused like a failure.
    if (n == 0 || n >= buffer.size()) return {};
    return Utf8FromPath(std::filesystem::path(std::wstring(buffer.data(), n)).parent_path());
#else
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return Utf8FromPath(self.parent_path());
#endif
}

std::string UserConfigFolder() {
#ifdef _WIN32
    return Environment("LOCALAPPDATA");
#else
    const std::string xdg = Environment("XDG_CONFIG_HOME");
    // The variable counts only when it holds an absolute path; else the HOME default is used.
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    return Join(Environment("HOME"), ".config");
#endif
}

std::string UserDataFolder() {
#ifdef _WIN32
    return Environment("LOCALAPPDATA");
#else
    const std::string xdg = Environment("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    return Join(Environment("HOME"), ".local/share");
#endif
}

std::string FindConfIni() {
    std::error_code ec;
    const std::string beside = Join(ProgramFolder(), "conf.ini");
    // A status error counts as no file beside the program.
    if (!beside.empty() && std::filesystem::is_regular_file(PathFromUtf8(beside), ec)) {
        return beside;
    }
    const std::string user = Join(UserConfigFolder(), "plovantis/conf.ini");
    // Without a user folder, for example no HOME, the path beside the program is returned even
    // though no file is there.
    return user.empty() ? beside : user;
}

}  // namespace plovantis
