/*
 * Finds the SatNOGS API token by handing FindToken one fixed place: the variable
 * PLOVANTIS_SATNOGS_TOKEN, the file satnogs-token in the configuration folder, and the message
 * used when neither holds a token.
 */
#include "network/SatnogsToken.h"

#include <cstdlib>

namespace plovantis {

namespace {

constexpr TokenPlace kSatnogsTokenPlace = {
    kSatnogsTokenVariable, "satnogs-token",
    "no SatNOGS API token: put the API token of your SatNOGS account in the environment "
    "variable PLOVANTIS_SATNOGS_TOKEN or in the file "};

}  // namespace

std::string SatnogsTokenPath() {
    return ConfigFolderFile(kSatnogsTokenPlace.fileName);
}

TokenLookup FindSatnogsToken() {
    return FindSatnogsToken(std::getenv(kSatnogsTokenVariable), SatnogsTokenPath());
}

TokenLookup FindSatnogsToken(const char* variable, const std::string& tokenPath) {
    return FindToken(kSatnogsTokenPlace, variable, tokenPath);
}

}  // namespace plovantis
