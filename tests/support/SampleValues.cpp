/*
 * Reads the values file line by line: the header gives the beacon and extended counts, other
 * comment lines and empty lines are skipped, and every other line must hold a number, a time and
 * one field per channel, split at semicolons.
 */
#include "support/SampleValues.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plovantis::test {

namespace {
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    // getline drops an empty last field, so "a;b;" gives two fields and a line ending in a
    // semicolon comes up one short.
    for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
    return fields;
}
}  // namespace

ValuesFile ReadValuesFile(const std::string& path) {
    ValuesFile file;
    // A file that cannot be opened reads as no lines: both counts stay -1 and there are no rows.
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // Checked before the general comment skip below; a count sscanf cannot read stays -1.
        if (line.rfind("# beacons=", 0) == 0) {
            std::sscanf(line.c_str(), "# beacons=%d extended=%d", &file.beacons, &file.extended);
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        const auto fields = SplitFields(line);
        // A row with the wrong field count goes to badLines instead of stopping the read; atoi and
        // strtod give 0 for unreadable text.
        if (fields.size() != 2u + kChannelCount) {
            file.badLines.push_back(line);
            continue;
        }
        ExpectedBeacon row;
        row.number = std::atoi(fields[0].c_str());
        row.time = fields[1];
        for (std::size_t k = 0; k < row.values.size(); ++k) {
            row.values[k] = std::strtod(fields[k + 2].c_str(), nullptr);
        }
        file.rows.push_back(row);
    }
    return file;
}

std::string SamplePath(const std::string& name) {
    return std::string(PLOVANTIS_SOURCE_DIR) + "/samples/" + name;
}

}  // namespace plovantis::test
