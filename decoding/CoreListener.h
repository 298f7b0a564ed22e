#pragma once
// Where the core touches the window: the hex log, the call-sign label, the busy pointer and
// message boxes. The main window implements it; tests record it; the CLI ignores it.

#include <string_view>

namespace plovantis {

enum class MessageIcon { None, Information, Warning, Critical };

inline constexpr std::string_view kProgramTitle = "Plovantis Telemetry Decoder";

struct MessageBoxSpec {
    std::string_view text;                     // Latin-1
    std::string_view caption = kProgramTitle;  // Latin-1
    MessageIcon icon = MessageIcon::None;
};

class CoreListener {
  public:
    virtual ~CoreListener() = default;
    // One hex-log line, its CR LF included (Latin-1).
    virtual void appendHexLog(std::string_view line) = 0;
    // The call-sign text of the latest data frame (Latin-1).
    virtual void setCallSign(std::string_view text) = 0;
    virtual void setBusy(bool busy) = 0;
    // Modal: returns when the operator has closed the box.
    virtual void showMessage(const MessageBoxSpec& box) = 0;
    // Asked by a read between blocks of its file: true ends the read there, with what was read
    // so far dispatched. The window never stops a read; a load's LoadSteps::stopRequested does.
    virtual bool stopRequested() { return false; }
};

// For callers without a window (the batch decoder, benchmarks, fuzzers).
class NullListener final : public CoreListener {
  public:
    void appendHexLog(std::string_view) override {}
    void setCallSign(std::string_view) override {}
    void setBusy(bool) override {}
    void showMessage(const MessageBoxSpec&) override {}
};

}  // namespace plovantis
