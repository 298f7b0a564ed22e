#pragma once
// File dialogs and message boxes reach the window through this seam, so tests can answer them
// without a modal window.

#include <QString>
#include <QStringList>

#include "decoding/CoreListener.h"

class QWidget;

namespace plovantis {

struct CaptureSelection {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    QStringList paths;  // full paths, as the dialog returned them
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The file-open dialog for capture files: multiple selection, KISS files first.
    virtual CaptureSelection chooseCaptureFiles(QWidget* parent) = 0;
    // A modal message box with an OK button.
    virtual void message(QWidget* parent, const QString& text, const QString& caption,
                         MessageIcon icon) = 0;
};

// The real dialogs.
class QtDialogs final : public Dialogs {
  public:
    CaptureSelection chooseCaptureFiles(QWidget* parent) override;
    void message(QWidget* parent, const QString& text, const QString& caption,
                 MessageIcon icon) override;
};

}  // namespace plovantis
