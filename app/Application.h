#pragma once
// The program's QApplication: an allocation that fails while an event is handled (a command, a
// redraw) ends that event with a message instead of ending the program without one.

#include <QApplication>

namespace plovantis {

class Application final : public QApplication {
  public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace plovantis
