#pragma once
// The values file written beside the sample capture: what every beacon was generated from.

#include <string>
#include <vector>

#include "support/Frames.h"

namespace plovantis::test {

struct ExpectedBeacon {
    int number = 0;
    std::string time;
    ChannelValues values{};
};

struct ValuesFile {
    int beacons = -1;
    int extended = -1;
    std::vector<ExpectedBeacon> rows;
    std::vector<std::string> badLines;  // lines that are not a beacon row
};

ValuesFile ReadValuesFile(const std::string& path);

// The committed sample capture and its values file.
std::string SamplePath(const std::string& name);

}  // namespace plovantis::test
