#pragma once
// A KISS data frame as the TNC2 monitor text that Dire Wolf's gen_packets turns into 1200 baud
// AFSK audio: "SOURCE>DEST[,DIGI...]:info", with every byte of the information part outside
// printable ASCII, and "<", written as <0xNN>. Used by the end-to-end test with a real modem and by
// the kiss-to-tnc2 tool that makes a capture's audio for a trial by hand.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace plovantis::test {

// nullopt for a frame that is no AX.25 UI frame with readable addresses.
std::optional<std::string> Tnc2MonitorText(std::span<const std::uint8_t> kissDataFrame);

}  // namespace plovantis::test
