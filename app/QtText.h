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

// Paths in the core hold the file system's bytes.
inline QString PathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}
inline std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Repaints the window but takes no command while a load or a snapshot runs.
inline void YieldForRepaint() {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace plovantis
