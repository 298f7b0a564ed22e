#pragma once
// Crossing between the core's byte texts and Qt's strings, and the window's one kind of yield.

#include <QApplication>
#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace plovantis {

// Core texts are Latin-1, one byte per character.
inline QString Latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Paths in the core are UTF-8 text, which it opens as the platform wants (platform/Utf8Path.h).
// On Linux that is what QFile::encodeName gives too; on Windows encodeName gives the ANSI code
// page, which has no form for most names outside it.
inline QString PathText(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}
inline std::string PathBytes(const QString& path) {
    return path.toUtf8().toStdString();
}

// Repaints the window but takes no command while a load or a snapshot runs.
inline void YieldForRepaint() {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace plovantis
