/*
 * Runs a list of capture files through one reader after another and words the ones it could not
 * read as a message. A stop request is wrapped into the listener only when one is given, so that
 * the reader's checks between blocks see it too. Each file sets CurrentFile and then runs
 * beforeRead, the read and afterRead in that order. A failed read is collected and the loop goes
 * on.
 */
#include "input/LoadCaptures.h"

namespace plovantis {

namespace {
// The caller's listener, with the load's stop request added for the read to ask.
class StoppableListener final : public CoreListener {
  public:
    StoppableListener(CoreListener& listener, const std::function<bool()>& stop)
        : listener_(listener), stop_(stop) {}
    void appendHexLog(std::string_view line) override { listener_.appendHexLog(line); }
    void setCallSign(std::string_view text) override { listener_.setCallSign(text); }
    void setBusy(bool busy) override { listener_.setBusy(busy); }
    void showMessage(const MessageBoxSpec& box) override { listener_.showMessage(box); }
    // Either one stops the read: the load's own request, or the one the caller's listener already
    // reports.
    bool stopRequested() override { return stop_() || listener_.stopRequested(); }

  private:
    CoreListener& listener_;
    // A reference to the LoadSteps member, so that member must outlive this listener; here both
    // last for one LoadCaptures call.
    const std::function<bool()>& stop_;
};
}  // namespace

std::vector<UnreadableCapture> LoadCaptures(Module1& m, const std::vector<std::string>& paths,
                                            CoreListener& listener, const LoadSteps& steps) {
    std::vector<UnreadableCapture> unreadable;
    StoppableListener stoppable(listener, steps.stopRequested);
    // Without a stop request, the caller's listener goes to the reader unchanged.
    CoreListener& reading = steps.stopRequested ? stoppable : listener;
    // The count is taken once, before the first file.
    const std::vector<std::string> files = paths;
    for (const std::string& path : files) {
        if (steps.stopRequested && steps.stopRequested()) break;
        m.CurrentFile = path;
        if (steps.beforeRead) steps.beforeRead(path);
        const ReadOutcome outcome = steps.read(m, m.CurrentFile, reading, steps.stream, steps.tap);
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
