#pragma once
// Where start-up looks for conf.ini and where snapshots go unless conf.ini says otherwise.
// A program kept in a folder of its own has both beside it. An installed program lives in a
// folder that its user cannot write (/usr/bin) and that holds no conf.ini, so the user's own
// configuration and pictures folders stand in there.

#include <QString>

namespace plovantis {

// The user's conf.ini, ~/.config/plovantis/conf.ini on Linux, whether or not it exists; empty
// when the system names no configuration folder.
QString UserConfIniPath();

// conf.ini beside the program when there is one, otherwise the user's.
QString ConfIniPath(const QString& programFolder);

// The program folder when it can be written, otherwise the user's pictures folder; with a
// closing native separator, since a snapshot's name is appended to it directly.
QString DefaultSnapshotFolder(const QString& programFolder);

}  // namespace plovantis
