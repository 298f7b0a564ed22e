/*
 * Escapes text byte by byte for display. Newline, CR, tab and backslash get named escapes. Other
 * controls and any byte outside well-formed UTF-8 become "\xNN". Well-formed multi-byte sequences
 * are copied whole once their lead and continuation bytes are checked.
 */
#include "output/ControlEscapes.h"

namespace plovantis {

namespace {

void PutHex(std::string& out, unsigned char byte) {
    // For example, 0x1B becomes "\x1B".
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// The length of the well-formed UTF-8 sequence at text[at] (2 to 4), or 0.
std::size_t SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // low and high bound only the second byte; later bytes always use 0x80 to 0xBF. For example,
    // ED A0 80 is rejected because A0 is above 9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text returns 0. Its lead byte is escaped, and each
    // continuation byte after it is escaped as well, since none of them is a valid lead.
    if (at + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            PutHex(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = SequenceAt(text, at); length == 0) {
            PutHex(out, c);
        } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            PutHex(out, c);  // a C1 control
            PutHex(out, static_cast<unsigned char>(text[at + 1]));
            at += 2;
            continue;
        } else {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        // Single-byte cases advance here; multi-byte branches advance themselves and continue.
        ++at;
    }
    return out;
}

}  // namespace plovantis
