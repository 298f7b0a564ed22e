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

// A folder where installed programs live (/usr/bin, /opt/..., Program Files): never written
// into, whoever runs the program.
bool IsSystemProgramFolder(const QString& folder);

// The program folder when it can be written and is not a system folder, otherwise the user's
// pictures folder; with a closing native separator, since a snapshot's name is appended to it
// directly.
QString DefaultSnapshotFolder(const QString& programFolder);

// The user's pictures folder (the home folder where the system names none), whether or not it
// exists yet.
QString PicturesFolder();

}  // namespace plovantis
