/*
 * Builds export names and contents: the stem from the capture's path, the semicolon CSV with CR LF
 * lines, and the TLM table laid out two channels per line. CsvWriter reuses one buffer and calls
 * AppendCsvHeader and AppendCsvBeaconLine, the same calls BuildCsv makes, so a streamed export
 * matches a built one byte for byte.
 */
#include "output/Exports.h"

#include "decoding/Channels.h"
#include "decoding/ViewText.h"
#include "output/FileName.h"

namespace plovantis {

// --- Export names ---

std::string ExportStem(std::string_view currentFile) {
    // The search starts at the file name, so with npos the substr keeps the whole path. For
    // example, "/d/a.b/cap.raw.gz" gives "/d/a.b/cap".
    const std::size_t dot = currentFile.find('.', FileNameStart(currentFile));
    return std::string(currentFile.substr(0, dot));
}

std::string CsvExportPath(std::string_view currentFile) {
    return ExportStem(currentFile).append(kCsvSuffix);
}

std::string TlmExportPath(std::string_view currentFile) {
    return ExportStem(currentFile).append(kTlmSuffix);
}

std::string PadRight(std::string_view text, std::int16_t width) {
    std::string padded(text);
    // A width of zero or less, or a text already that long, comes back unchanged. For example,
    // "ab" at width 5 becomes "ab   ".
    if (width > 0 && padded.size() < static_cast<std::size_t>(width)) {
        padded.append(static_cast<std::size_t>(width) - padded.size(), ' ');
    }
    return padded;
}

ChannelTexts ChannelCaptions() {
    ChannelTexts captions;
    for (int k = 0; k < kChannelCount; ++k) captions[k] = std::string(kChannels[k].caption);
    return captions;
}

ChannelTexts ChannelUnits() {
    ChannelTexts units;
    for (int k = 0; k < kChannelCount; ++k) units[k] = std::string(kChannels[k].unit);
    return units;
}

// --- CSV ---

void AppendCsvHeader(std::string& out, const ChannelTexts& captions) {
    out += "time;";
    // Every caption, including the last, ends with ';', matching the trailing ';' after each
    // beacon value.
    for (const std::string& caption : captions) {
        out += caption;
        out += ';';
    }
    out += kLineEnd;
}

void AppendCsvBeaconLine(std::string& out, const BeaconRecord& beacon, char decimalPoint) {
    out += beacon.Time;
    out += ';';
    // The values are written straight into room made for them; a rare value whose text can be
    // longer goes through the general text instead.
    constexpr std::size_t kRoom = kShortNumberTextMax + 1;
    // used marks where real text ends inside the reserved room, which is kRoom per value plus the
    // line end; out.size() is the reserved end, not the text end.
    std::size_t used = out.size();
    out.resize(used + kRoom * beacon.Value.size() + kLineEnd.size());
    for (double value : beacon.Value) {
        char* const at = out.data() + used;
        char* end = WriteShortNumberText(at, value, decimalPoint);
        if (end == nullptr) {
            // When the value does not fit, the unused room is measured and the string is cut back
            // to used. The general text is appended, then the same room is reserved again after
            // it, so the remaining values still have space.
            const std::size_t room = out.size() - used;
            out.resize(used);
            AppendNumberText(out, value, decimalPoint);
            used = out.size();
            out.resize(used + room);
            end = out.data() + used;
        }
        *end++ = ';';
        used = static_cast<std::size_t>(end - out.data());
    }
    // Drops the unused room before the line end.
    out.resize(used);
    out += kLineEnd;
}

std::string BuildCsv(const BeaconStore& store, std::int32_t count, const ChannelTexts& captions,
                     char decimalPoint) {
    std::string csv;
    AppendCsvHeader(csv, captions);
    // Slots are numbered from 1. A count of zero or less yields the header alone, and a null slot
    // is skipped.
    for (std::int32_t n = 1; n <= count; ++n) {
        // The decoder never counts past the store, so every slot up to count exists.
        if (const BeaconRecord* beacon = store.slot(n)) {
            AppendCsvBeaconLine(csv, *beacon, decimalPoint);
        }
    }
    return csv;
}

// --- TLM ---

namespace {
constexpr std::int16_t kCaptionWidth = 20;
constexpr std::int16_t kValueWidth = 10;
constexpr std::int16_t kUnitWidth = 8;
constexpr std::string_view kPairSeparator = " |  ";

void AppendTlmCell(std::string& out, std::span<const std::string> captions,
                   std::span<const std::string> valueTexts, std::span<const std::string> units,
                   std::size_t channel) {
    const auto text = [channel](std::span<const std::string> texts) -> std::string_view {
        // A channel past the end of a shorter span gets an empty text, which PadRight turns into
        // blanks.
        return channel < texts.size() ? std::string_view(texts[channel]) : std::string_view();
    };
    // Widths are 20, 10 and 8. PadRight never cuts, so a longer text pushes the rest of the line
    // right.
    out += PadRight(text(captions), kCaptionWidth);
    out += PadRight(text(valueTexts), kValueWidth);
    out += PadRight(text(units), kUnitWidth);
}
}  // namespace

std::string BuildTlm(std::span<const std::string> captions, std::span<const std::string> valueTexts,
                     std::span<const std::string> units) {
    std::string tlm;
    tlm += kTlmBanner;
    tlm += kLineEnd;
    tlm.append(kTlmRuleWidth, '=');
    tlm += kLineEnd;
    tlm += kLineEnd;
    for (std::size_t left = 0; left < captions.size(); left += 2) {
        AppendTlmCell(tlm, captions, valueTexts, units, left);
        if (left + 1 < captions.size()) {
            tlm += kPairSeparator;
            AppendTlmCell(tlm, captions, valueTexts, units, left + 1);
        }
        tlm += kLineEnd;
    }
    return tlm;
}

CsvWriter::CsvWriter(AtomicFileWriter& file, const ChannelTexts& captions, char decimalPoint)
    : file_(file), decimalPoint_(decimalPoint) {
    // The header reaches the file before any append.
    AppendCsvHeader(line_, captions);
    file_.write(line_);
}

void CsvWriter::append(const BeaconRecord& beacon) {
    // clear keeps the buffer's capacity for the next line.
    line_.clear();
    AppendCsvBeaconLine(line_, beacon, decimalPoint_);
    file_.write(line_);
    ++rows_;
}

}  // namespace plovantis
