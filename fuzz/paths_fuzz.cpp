// Any bytes as two texts, the snapshot folder and the capture path (split at the first NUL,
// or all capture path when there is none): the export names, the bitmap and PNG paths and
// the converter's arguments must keep their shape whatever the texts hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "output/Exports.h"
#include "output/SnapshotPath.h"

namespace {
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plovantis;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = all.find('\0');
    const std::string_view imagePath =
        nul == std::string_view::npos ? std::string_view() : all.substr(0, nul);
    const std::string_view currentFile = nul == std::string_view::npos ? all : all.substr(nul + 1);

    const std::string stem = ExportStem(currentFile);
    if (!StartsWith(currentFile, stem)) __builtin_trap();
    const std::string csv = CsvExportPath(currentFile);
    if (csv != stem + std::string(kCsvSuffix)) __builtin_trap();
    const std::string tlm = TlmExportPath(currentFile);
    if (tlm != stem + std::string(kTlmSuffix)) __builtin_trap();

    const auto bitmap = BitmapPath(imagePath, currentFile);
    if (bitmap) {
        if (!StartsWith(*bitmap, imagePath) || !EndsWith(*bitmap, ".bmp")) __builtin_trap();
        const std::string png = PngPath(*bitmap);
        if (png.size() != bitmap->size() || !EndsWith(png, ".png")) __builtin_trap();
        if (ConverterArguments(*bitmap).back() != *bitmap) __builtin_trap();
    }
    const std::string png = PngPath(currentFile);
    if (!EndsWith(png, ".png")) __builtin_trap();
    return 0;
}
