#pragma once
// The archive's beacons as InfluxDB points, in its line protocol.
// In:  a beacon frame (command byte first), the station that heard it first, the point's time
//      in milliseconds since 1970-01-01 UTC, and the measurement (the satellite's NORAD id).
// Out: one line "MEASUREMENT,station=NAME FIELD=VALUE,... TIME\n": the 49 named channels under
//      the CSV's column names (the two "reserved" left out) with the values --all writes. A
//      field's type is its channel's, never its value's, since InfluxDB refuses a field whose
//      type changes: channels divided by 1000 are floats ("4.0" too), every other one, flags
//      included, an integer ("12i").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plovantis {

// The measurement when no NORAD id is set.
inline constexpr std::string_view kDefaultInfluxMeasurement = "plovantis";

// Line-protocol escaping: a measurement's commas and blanks, a tag key's, tag value's or field
// key's commas, "=" and blanks, each after a backslash. Control characters (a line end would end
// the point) become blanks, and a backslash a "/": InfluxDB 1.x reads "\\" as two backslashes,
// so no escaping of one survives the trip unchanged, and a lone one could escape what follows.
std::string EscapeInfluxMeasurement(std::string_view name);
std::string EscapeInfluxKey(std::string_view name);

class InfluxLineFormatter {
  public:
    explicit InfluxLineFormatter(std::string_view measurement);
    // Appends the beacon's point and "\n". An empty station leaves the tag out (InfluxDB takes
    // no empty tag value).
    void append(std::string& out, std::span<const std::uint8_t> frame, std::string_view station,
                std::int64_t timeMs) const;
    const std::string& measurement() const { return measurement_; }

  private:
    std::string measurement_;  // escaped
    std::vector<std::string> keys_;
    std::vector<int> channels_;
};

}  // namespace plovantis
