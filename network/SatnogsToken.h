#pragma once
// The network database's API token, which only the fetch needs.
// In:  the environment variable PLOVANTIS_SATNOGS_TOKEN, else the file satnogs-token in the
//      user's configuration folder (~/.config/plovantis/satnogs-token), which is refused while
//      others than its owner may read it.
// Out: the token, or a message that says what to do; a message never holds the token.
// The token goes only into the Authorization header of a fetch (SatnogsFetch), and only over
// https:// or to a loopback address; it is never printed, logged, shown or kept anywhere else.

#include <string>

#include "network/ApiToken.h"

namespace plovantis {

inline constexpr const char* kSatnogsTokenVariable = "PLOVANTIS_SATNOGS_TOKEN";

// ~/.config/plovantis/satnogs-token (UTF-8), empty when there is no configuration folder.
std::string SatnogsTokenPath();

// The program's own lookup: the variable, else SatnogsTokenPath().
TokenLookup FindSatnogsToken();
// The same from given places: `variable` is the variable's value (nullptr when unset).
TokenLookup FindSatnogsToken(const char* variable, const std::string& tokenPath);

}  // namespace plovantis
