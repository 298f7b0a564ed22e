#pragma once
#include <QIcon>
#include <QPixmap>

namespace plovantis {
// The program's emblem, drawn here: a small satellite over an orbit.
QPixmap DrawEmblem(int size);
QIcon ProgramIcon();
}  // namespace plovantis
