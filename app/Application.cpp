/*
 * Every Qt event is delivered as usual, but a std::bad_alloc thrown while one is handled is
 * caught. The handler logs to stderr, pops every stacked override cursor, shows a critical box and
 * lets the program run on.
 */
#include "Application.h"

#include <QMessageBox>
#include <cstdio>
#include <new>

#include "decoding/CoreListener.h"

namespace plovantis {

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        // The step that ran out of memory is abandoned; the data already loaded stays.
        std::fputs("plovantis: out of memory; the last operation was abandoned\n", stderr);
        while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
        QMessageBox::critical(
            nullptr,
            QString::fromLatin1(kProgramTitle.data(), static_cast<int>(kProgramTitle.size())),
            QStringLiteral("There was not enough memory for the last operation. "
                           "It was abandoned."));
        // Reports the event as not handled; the event loop carries on with the next one.
        return false;
    }
}

}  // namespace plovantis
