#pragma once
// The InfluxDB token (2.x, or 1.x with authentication), never a setting of conf.ini.
// In:  the environment variable PLOVANTIS_INFLUX_TOKEN, else the file influx-token in the
//      user's configuration folder (~/.config/plovantis/influx-token), refused while others
//      than its owner may read it. None found is no problem: a server without authentication
//      takes writes without one.
// Out: the token or nothing, or a message naming what is wrong; never the token itself. It goes
//      only into the Authorization header of a write (InfluxWriter), over https:// or to a
//      loopback address.

#include <string>

#include "network/ApiToken.h"

namespace plovantis {

inline constexpr const char* kInfluxTokenVariable = "PLOVANTIS_INFLUX_TOKEN";

// ~/.config/plovantis/influx-token (UTF-8), empty when there is no configuration folder.
std::string InfluxTokenPath();

TokenLookup FindInfluxToken();
TokenLookup FindInfluxToken(const char* variable, const std::string& tokenPath);

}  // namespace plovantis
