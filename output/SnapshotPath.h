#pragma once
// Where a window snapshot goes: the bitmap path from the snapshot folder and the capture's file
// name, the PNG path the converter writes, and the converter's argument list.
// Pure text functions; the grab, the BMP and the conversion are the window's (output/qt/).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovantis {

// The outside converter, found on the PATH and started with ConverterArguments.
inline constexpr std::string_view kConverterProgram = "nconvert";

// imagePath directly followed by the file name of currentFile (after its last '/' or '\') with
// the text after its last "." replaced by "bmp". nullopt when that name has no "." (also for
// an empty currentFile): there is no extension to replace.
std::optional<std::string> BitmapPath(std::string_view imagePath, std::string_view currentFile);

// The bitmap path with only the extension of its file name replaced by "png"; folders that
// contain "bmp" stay as they are. A name without "." gets ".png" appended.
std::string PngPath(std::string_view bitmapPath);

// -out png -colors 256 -quiet -D <bitmap path>: the path is one argument, whatever it holds.
std::vector<std::string> ConverterArguments(std::string_view bitmapPath);

}  // namespace plovantis
