/*
 * Guesses, from the first 64 KiB of a file in which no beacon was found, whether it holds the
 * other format, and words that for the window or the command line. Read as a capture, the file is
 * taken for an export when its complete leading lines hold a readable export line and the first of
 * them is not unreadable. Read as an export, it is taken for a capture when the block has a FEND
 * byte but no readable export line. NoBeaconLine adds the hint to a line for each file, and
 * NoBeaconText gives the window's list a heading.
 */
#include "input/NoBeaconFiles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "input/FrameHash.h"
#include "input/SatnogsReader.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

constexpr std::size_t kSniffBytes = 64 * 1024;
// The first lines decide: a capture seldom starts with text, an export never starts with
// anything else.
constexpr int kSniffLines = 5;

std::string ReadStart(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFile(path, "rb"), &std::fclose);
    if (!file) return {};
    std::string bytes(kSniffBytes, '\0');
    // The string shrinks to what fread returned, so a short file keeps only its bytes, and one
    // that cannot be opened gives an empty string, which SniffContent turns into None.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    return bytes;
}

// The complete lines among the first few (a line cut by the end of the sniffed block is left
// out, so that it does not read as a broken one).
std::string_view FirstLines(std::string_view bytes) {
    // end stays just past the last newline found. For "a\nb\nc" the view is "a\nb\n", so the cut
    // "c" is left out. A block without a newline gives an empty view.
    std::size_t end = 0;
    for (int line = 0; line < kSniffLines; ++line) {
        const std::size_t next = bytes.find('\n', end);
        if (next == std::string_view::npos) break;
        end = next + 1;
    }
    return bytes.substr(0, end);
}

struct ExportLineCount {
    std::uint64_t readable = 0;
    bool firstReadable = false;
};

ExportLineCount CountExportLines(std::string_view text) {
    // The key only spreads the hashes; any key reads the lines alike.
    ExportLineReader reader(HashKey{});
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    reader.finish();
    const ExportLines lines = reader.take();
    ExportLineCount count;
    count.readable = lines.lines.size();
    count.firstReadable = count.readable > 0 && lines.firstUnreadableLine != 1;
    return count;
}

}  // namespace

ContentHint SniffContent(const std::string& path, CaptureFormat readAs) {
    const std::string bytes = ReadStart(path);
    if (bytes.empty()) return ContentHint::None;
    if (readAs == CaptureFormat::Kiss) {
        const std::string_view lines = FirstLines(bytes);
        if (lines.empty()) return ContentHint::None;
        return CountExportLines(lines).firstReadable ? ContentHint::SatnogsExport
                                                     : ContentHint::None;
    }
    // As an export, a block without any FEND byte cannot be a capture, so the line reader is not
    // run at all.
    const bool holdsFrameEnds = bytes.find(static_cast<char>(kFend)) != std::string::npos;
    if (!holdsFrameEnds) return ContentHint::None;
    // A single readable export line rules the capture hint out, even when FEND bytes are there.
    return CountExportLines(bytes).readable == 0 ? ContentHint::KissCapture : ContentHint::None;
}

std::string NoBeaconLine(const NoBeaconFile& file, HintAudience audience) {
    std::string line = file.path + ": no beacon was found in it.";
    const bool window = audience == HintAudience::Window;
    switch (file.hint) {
        case ContentHint::None:
            break;
        case ContentHint::SatnogsExport:
            line += window ? " It reads as a SatNOGS export: open it with File > Open SatNOGS CSV."
                           : " It reads as a SatNOGS export: give it a name ending in .csv, or "
                             "--format satnogs.";
            break;
        case ContentHint::KissCapture:
            line += window ? " It reads as a KISS capture: open it with File > Open Kiss File."
                           : " It reads as a KISS capture: give --format kiss, or a name that "
                             "does not end in .csv.";
            break;
    }
    return line;
}

std::string NoBeaconText(const std::vector<NoBeaconFile>& files) {
    // One file gets the singular heading; an empty list would get the plural one and no lines.
    std::string text = files.size() == 1 ? "No beacon was found in this file:\n"
                                         : "No beacon was found in these files:\n";
    for (const NoBeaconFile& file : files) {
        text += '\n';
        text += NoBeaconLine(file, HintAudience::Window);
    }
    return text;
}

}  // namespace plovantis
