/*
 * Turns a KISS data frame into TNC2 monitor text: checks the command byte, reads destination and
 * source, follows digipeater addresses until the end-of-address bit, requires the UI control and
 * no-layer-3 protocol bytes, then writes the information bytes, escaping any that are not
 * printable.
 */
#include "support/Tnc2.h"

#include <cstdio>

namespace plovantis::test {

namespace {

constexpr std::size_t kAddressLength = 7;

// "CALL" or "CALL-N" of the address at frame[at..at+6]; nullopt when a character is no
// upper-case letter, digit or padding blank.
std::optional<std::string> AddressText(std::span<const std::uint8_t> frame, std::size_t at) {
    std::string call;
    for (std::size_t i = 0; i < 6; ++i) {
        // AX.25 holds each address character shifted left by one bit.
        const char c = static_cast<char>(frame[at + i] >> 1);
        if (c == ' ') continue;
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
        call += c;
    }
    if (call.empty()) return std::nullopt;
    // The SSID sits in bits 1 to 4 of the seventh byte; zero is left out of the text.
    const int ssid = (frame[at + 6] >> 1) & 0x0F;
    if (ssid != 0) call += "-" + std::to_string(ssid);
    return call;
}

}  // namespace

std::optional<std::string> Tnc2MonitorText(std::span<const std::uint8_t> kissDataFrame) {
    // Command byte, destination, source, then digipeaters until the end-of-address bit.
    const std::span<const std::uint8_t> frame = kissDataFrame;
    // At least 17 bytes: the command byte, two addresses, control and protocol; a command byte
    // with a nonzero low nibble is not a data frame.
    if (frame.size() < 1 + 2 * kAddressLength + 2 || (frame[0] & 0x0F) != 0) return std::nullopt;
    const auto destination = AddressText(frame, 1);
    const auto source = AddressText(frame, 1 + kAddressLength);
    if (!destination || !source) return std::nullopt;
    std::string text = *source + ">" + *destination;
    std::size_t at = 1 + kAddressLength;
    // Bit 0 of an address's last byte ends the address field; when it is set on the source there
    // are no digipeaters.
    while ((frame[at + kAddressLength - 1] & 1) == 0) {
        at += kAddressLength;
        // Keeps room for the next address plus the control and protocol bytes before reading it.
        if (at + kAddressLength + 2 > frame.size()) return std::nullopt;
        const auto digipeater = AddressText(frame, at);
        if (!digipeater) return std::nullopt;
        text += "," + *digipeater;
    }
    at += kAddressLength;
    if (frame[at] != 0x03 || frame[at + 1] != 0xF0) return std::nullopt;  // UI, no layer 3
    text += ':';
    for (std::size_t i = at + 2; i < frame.size(); ++i) {
        const std::uint8_t b = frame[i];
        // '<' is escaped too, so literal text can never look like an escape; byte 0x0a becomes
        // "<0x0a>".
        if (b < 0x20 || b > 0x7E || b == '<') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "<0x%02x>", b);
            text += escaped;
        } else {
            text += static_cast<char>(b);
        }
    }
    return text;
}

}  // namespace plovantis::test
