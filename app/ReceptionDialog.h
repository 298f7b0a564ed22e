#pragma once
// The small dialog of "Receive KISS over TCP...": the modem's host and port, and the capture file
// (appended to when it exists), with a Browse button.

#include <QDialog>

#include "Dialogs.h"

class QLineEdit;
class QSpinBox;
class QPushButton;

namespace plovantis {

// Host 127.0.0.1, port 8001 and plovantis-YYYYMMDD-HHMMSS.kss (the UTC time now) in the user's
// documents folder (the home folder when there is none).
ReceptionSettings DefaultReceptionSettings();

class ReceptionDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ReceptionDialog(const ReceptionSettings& proposal, QWidget* parent = nullptr);
    ReceptionSettings settings() const;

    QLineEdit* host = nullptr;
    QSpinBox* port = nullptr;
    QLineEdit* capture = nullptr;
    QPushButton* browse = nullptr;

  private:
    void browseForCapture();
    void updateOk();
    QPushButton* ok_ = nullptr;
};

}  // namespace plovantis
