#pragma once
// The window's status line and the debug tab's list as the window's helpers see them (the
// archive, the uploads): they say what they are doing there without holding the controls.
// Form1 implements it; a test may record it.

#include <QString>

namespace plovantis {

class WindowStatus {
  public:
    virtual ~WindowStatus() = default;
    virtual QString statusLine() const = 0;
    virtual void setStatusLine(const QString& text) = 0;
    // One more line in the debug tab's list.
    virtual void addDebugLine(const QString& text) = 0;
};

}  // namespace plovantis
