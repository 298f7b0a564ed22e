#pragma once
// The dialog of "Receive from Modem...": the link (KISS TCP, KISS serial, AGW TCP) with its
// fields (host and port; device and speed), the silence time-out of TCP links, the daily
// rotation, and the capture file (appended to when it exists), with a Browse button.

#include <QDialog>
#include <QSpinBox>

#include "Dialogs.h"

class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;

namespace plovantis {

// KISS TCP to 127.0.0.1:8001, no time-out, no rotation, and plovantis-YYYYMMDD-HHMMSS.kss (the
// UTC time now) in the user's documents folder (the home folder when there is none).
ReceptionSettings DefaultReceptionSettings();
// The defaults with the link of the last reception started (QSettings), the capture always new.
ReceptionSettings RememberedReceptionSettings();
void RememberReceptionSettings(const ReceptionSettings& settings);

class ReceptionDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ReceptionDialog(const ReceptionSettings& proposal, QWidget* parent = nullptr);
    ReceptionSettings settings() const;

    QComboBox* link = nullptr;  // in the order of LinkKinds()
    QLineEdit* host = nullptr;
    QSpinBox* port = nullptr;
    QComboBox* device = nullptr;  // editable: the ports found, or any name
    QComboBox* speed = nullptr;   // editable: the usual speeds, or any
    QSpinBox* idleTimeout = nullptr;
    QComboBox* rotation = nullptr;  // "None", "Daily (UTC midnight)"
    QLineEdit* capture = nullptr;
    QPushButton* browse = nullptr;

  private:
    LinkKind chosenKind() const;
    void linkChanged();
    void browseForCapture();
    void updateOk();
    QFormLayout* form_ = nullptr;
    QPushButton* ok_ = nullptr;
    LinkKind shownKind_ = LinkKind::KissTcp;
    // The kind's usual port as the dialog put it in (-1: none); a port the operator typed
    // differs from it and stays when the kind changes.
    int defaultPortShown_ = -1;
};

// The idle time-out's field: its arrows and Page keys step through usual silences (off, 30 s,
// 1 min, 2 min, 5 min, ... 1 day) rather than by a second; any number of seconds can be typed.
class IdleTimeoutBox : public QSpinBox {
    Q_OBJECT
  public:
    explicit IdleTimeoutBox(QWidget* parent = nullptr);
    void stepBy(int steps) override;

  protected:
    StepEnabled stepEnabled() const override;
};

}  // namespace plovantis
