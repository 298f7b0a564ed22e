/*
 * Turns errno values and Windows error codes into one reason text, with EIO standing in wherever a
 * call failed without a code.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <system_error>

namespace plovantis {

std::string ReasonText(int errorNumber) {
    // A zero reads as EIO, so a failure never shows the text for success.
    return std::generic_category().message(errorNumber != 0 ? errorNumber : EIO);
}

int LastError() {
    return errno != 0 ? errno : EIO;
}

#ifdef _WIN32
int ErrnoOfWindowsError(unsigned long windowsError) {
    const std::error_condition condition =
        std::system_category().default_error_condition(static_cast<int>(windowsError));
    // Windows errors with no generic equivalent become EIO.
    return condition.category() == std::generic_category() ? condition.value() : EIO;
}
#endif

}  // namespace plovantis
