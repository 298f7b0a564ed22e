/*
 * Locates the InfluxDB token through the shared token lookup, from the environment variable or
 * from the token file in the configuration folder.
 */
#include "network/InfluxToken.h"

#include <cstdlib>

namespace plovantis {

namespace {

constexpr TokenPlace kInfluxTokenPlace = {kInfluxTokenVariable, "influx-token", ""};

}  // namespace

std::string InfluxTokenPath() {
    return ConfigFolderFile(kInfluxTokenPlace.fileName);
}

TokenLookup FindInfluxToken() {
    return FindInfluxToken(std::getenv(kInfluxTokenVariable), InfluxTokenPath());
}

// Takes the variable's value and the path as arguments, so they need not come from the real
// environment.
TokenLookup FindInfluxToken(const char* variable, const std::string& tokenPath) {
    return FindToken(kInfluxTokenPlace, variable, tokenPath);
}

}  // namespace plovantis
