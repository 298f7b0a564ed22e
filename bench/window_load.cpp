// "Open Kiss File" of the given captures through the main window (offscreen), as a program, so
// bench/run.sh can time it beside plovantis-decode and read its peak memory:
//   QT_QPA_PLATFORM=offscreen bench-window-load CAPTURE...
// Prints the load's own time (from the menu command to its end, without Qt's start-up).
#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "BenchDialogs.h"
#include "Form1.h"
#include "decoding/Module1.h"

using namespace plovantis;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList paths = QApplication::arguments().mid(1);
    if (paths.isEmpty()) {
        std::fprintf(stderr, "usage: bench-window-load CAPTURE...\n");
        return 2;
    }
    auto state = std::make_unique<Module1>();
    BenchDialogs dialogs(paths);
    Form1 window(*state, dialogs, QCoreApplication::applicationDirPath());
    QElapsedTimer timer;
    timer.start();
    window.OpenKissFiles();
    const qint64 ms = timer.elapsed();
    std::printf("window load: %lld ms, %d beacons stored, %d not stored, %d boxes\n",
                static_cast<long long>(ms), state->BeaconCount.asNumber(),
                state->DroppedBeaconCount, dialogs.messages);
    return 0;
}
