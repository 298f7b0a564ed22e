#pragma once
// A service's secret token, found by one rule for every service (the network's database,
// InfluxDB): the service's environment variable, else a file of that name in the user's
// configuration folder (~/.config/plovantis/NAME), which is refused while others than its owner
// may read it. Never conf.ini, so that a settings file can be shown and shared.
// Out: the token, or a message that says what to do; a message never holds the token.

#include <optional>
#include <string>
#include <string_view>

namespace plovantis {

struct TokenLookup {
    std::optional<std::string> token;
    std::string problem;  // when there is no token (or, for an optional one, a bad one)
};

struct TokenPlace {
    std::string_view variable;  // "PLOVANTIS_SATNOGS_TOKEN"
    std::string_view fileName;  // "satnogs-token"
    // How to provide one, said when none is found (an optional token leaves it empty: none
    // found is no problem then).
    std::string_view missing;
};

// The user's configuration folder's file for the program (UTF-8): ~/.config/plovantis/NAME
// ($XDG_CONFIG_HOME when set), %LOCALAPPDATA%\plovantis\NAME on Windows; empty without one.
std::string ConfigFolderFile(std::string_view fileName);

// variable: the variable's value (nullptr when unset); tokenPath: where the file would be.
TokenLookup FindToken(const TokenPlace& place, const char* variable, const std::string& tokenPath);

}  // namespace plovantis
