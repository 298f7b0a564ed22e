#pragma once
// File dialogs and message boxes reach the window through this seam, so tests can answer them
// without a modal window.

#include <QString>
#include <QStringList>
#include <optional>

#include "decoding/CoreListener.h"
#include "input/links/Link.h"

class QWidget;

namespace plovantis {

struct CaptureSelection {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    QStringList paths;  // full paths, as the dialog returned them
};

// Where "Receive from Modem..." receives from and what it records into.
struct ReceptionSettings {
    QString host;  // TCP links
    int port = 0;
    QString capturePath;
    LinkKind kind = LinkKind::KissTcp;
    QString device;  // KISS serial
    int speed = 9600;
    int idleTimeoutSeconds = 0;  // TCP links; 0 = off
    bool rotateDaily = false;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The file-open dialog for the files of a load: multiple selection; filters as
    // "Name (*.ext)", the first one selected when the dialog opens.
    virtual CaptureSelection chooseCaptureFiles(QWidget* parent, const QStringList& filters) = 0;
    // A modal message box with an OK button.
    virtual void message(QWidget* parent, const QString& text, const QString& caption,
                         MessageIcon icon) = 0;
    // The reception dialog, filled with the proposal; nullopt when cancelled.
    virtual std::optional<ReceptionSettings> chooseReception(QWidget* parent,
                                                             const ReceptionSettings& proposal) = 0;
};

// The real dialogs.
class QtDialogs final : public Dialogs {
  public:
    CaptureSelection chooseCaptureFiles(QWidget* parent, const QStringList& filters) override;
    void message(QWidget* parent, const QString& text, const QString& caption,
                 MessageIcon icon) override;
    std::optional<ReceptionSettings> chooseReception(QWidget* parent,
                                                     const ReceptionSettings& proposal) override;
};

}  // namespace plovantis
