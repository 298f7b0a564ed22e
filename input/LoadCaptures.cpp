#include "input/LoadCaptures.h"

namespace plovantis {

std::vector<UnreadableCapture> LoadCaptures(Module1& m, const std::vector<std::string>& paths,
                                            CoreListener& listener, const LoadSteps& steps) {
    std::vector<UnreadableCapture> unreadable;
    // The count is taken once, before the first file.
    const std::vector<std::string> files = paths;
    for (const std::string& path : files) {
        m.CurrentFile = path;
        if (steps.beforeRead) steps.beforeRead(path);
        const ReadOutcome outcome = steps.read(m, m.CurrentFile, listener, steps.stream);
        if (!outcome.ok) unreadable.push_back({path, outcome.reason});
        if (steps.afterRead) steps.afterRead(path);
    }
    return unreadable;
}

std::string UnreadableCapturesText(const std::vector<UnreadableCapture>& files) {
    std::string text =
        files.size() == 1 ? "This file could not be read:" : "These files could not be read:";
    for (const UnreadableCapture& file : files) {
        text += "\n";
        text += file.path;
        text += ": ";
        text += file.reason;
    }
    return text;
}

}  // namespace plovantis
