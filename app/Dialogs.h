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
    // "Name (*.ext)", the first one selected when the dialog opens; it opens in folder (the
    // dialog's own choice when empty).
    virtual CaptureSelection chooseCaptureFiles(QWidget* parent, const QStringList& filters,
                                                const QString& folder) = 0;
    // A modal message box with an OK button.
    virtual void message(QWidget* parent, const QString& text, const QString& caption,
                         MessageIcon icon) = 0;
    // A message box with OK and one more button, choice; true when that button was pressed.
    virtual bool messageWithChoice(QWidget* parent, const QString& text, const QString& caption,
                                   MessageIcon icon, const QString& choice) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool ask(QWidget* parent, const QString& text, const QString& caption) = 0;
    // The save dialog, opened at proposal (a folder and a file name); the chosen path, or empty
    // when cancelled.
    virtual QString chooseSaveFile(QWidget* parent, const QString& proposal,
                                   const QString& filter) = 0;
    // The reception dialog, filled with the proposal; nullopt when cancelled.
    virtual std::optional<ReceptionSettings> chooseReception(QWidget* parent,
                                                             const ReceptionSettings& proposal) = 0;
};

// The real dialogs.
class QtDialogs final : public Dialogs {
  public:
    CaptureSelection chooseCaptureFiles(QWidget* parent, const QStringList& filters,
                                        const QString& folder) override;
    void message(QWidget* parent, const QString& text, const QString& caption,
                 MessageIcon icon) override;
    bool messageWithChoice(QWidget* parent, const QString& text, const QString& caption,
                           MessageIcon icon, const QString& choice) override;
    bool ask(QWidget* parent, const QString& text, const QString& caption) override;
    QString chooseSaveFile(QWidget* parent, const QString& proposal,
                           const QString& filter) override;
    std::optional<ReceptionSettings> chooseReception(QWidget* parent,
                                                     const ReceptionSettings& proposal) override;
};

}  // namespace plovantis
