/*
 * Derives snapshot file names with string operations only. The extension dot is searched for only
 * inside the file name, never in a folder.
 */
#include "output/SnapshotPath.h"

#include "output/FileName.h"

namespace plovantis {

namespace {
// Position of the extension's dot within the file name, or npos.
std::size_t ExtensionDot(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // A dot before the file name's start lies in a folder, so "/a.b/c" has none.
    return (dot == std::string_view::npos || dot < FileNameStart(path)) ? std::string_view::npos
                                                                        : dot;
}
}  // namespace

std::optional<std::string> BitmapPath(std::string_view imagePath, std::string_view currentFile) {
    // imagePath is joined without a separator. For example, "/img/" with "/x/cap.raw" gives
    // "/img/cap.bmp".
    const std::string_view name = currentFile.substr(FileNameStart(currentFile));
    const std::size_t dot = ExtensionDot(name);
    if (dot == std::string_view::npos) return std::nullopt;
    std::string path(imagePath);
    path.append(name.substr(0, dot + 1));
    path.append("bmp");
    return path;
}

std::string PngPath(std::string_view bitmapPath) {
    const std::size_t dot = ExtensionDot(bitmapPath);
    // When dot is npos, substr keeps the whole path.
    std::string path(bitmapPath.substr(0, dot));
    path.append(".png");
    return path;
}

std::vector<std::string> ConverterArguments(std::string_view bitmapPath) {
    // The path stays one argument even if it contains spaces.
    return {"-out", "png", "-colors", "256", "-quiet", "-D", std::string(bitmapPath)};
}

}  // namespace plovantis
