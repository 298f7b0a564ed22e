// Any bytes as the content of conf.ini. A line never reaches past its end, and only spaces
// are trimmed, so the folder taken never holds a line end nor starts or ends with a blank.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/ConfIni.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plovantis;
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    StartupSettings settings;
    ApplyConfIni(content, settings);

    const std::string& folder = settings.imagePath;
    if (folder.size() > size) __builtin_trap();
    if (folder.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    if (!folder.empty() && (folder.front() == ' ' || folder.back() == ' ')) __builtin_trap();
    if (!folder.empty() && content.find(folder) == std::string_view::npos) __builtin_trap();
    return 0;
}
