#pragma once
// The Info window: title, notice, version line, contact lines and the warranty disclaimer.
// Modeless and without owner; it deletes itself when closed.

#include <QWidget>

class QKeyEvent;
class QLabel;
class QGroupBox;

namespace plovantis {

class Info : public QWidget {
    Q_OBJECT
  public:
    Info();

    QLabel* Label1 = nullptr;   // title
    QLabel* Label3 = nullptr;   // notice
    QLabel* Label10 = nullptr;  // rights
    QLabel* Label8 = nullptr;   // call sign
    QGroupBox* Frame1 = nullptr;
    QLabel* Label2 = nullptr;  // version line
    QLabel* Label6 = nullptr;
    QLabel* Label4 = nullptr;  // homepage
    QLabel* Label7 = nullptr;
    QLabel* Label5 = nullptr;  // e-mail
    QLabel* Image1 = nullptr;
    QLabel* Label11 = nullptr;  // disclaimer

  protected:
    void keyPressEvent(QKeyEvent* event) override;  // Escape closes it

  private:
    void Form_Load();
};

}  // namespace plovantis
