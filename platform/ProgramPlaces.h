#pragma once
// Where a program without Qt finds what the window finds through Qt: its own folder and the
// user's configuration and data folders (the places QStandardPaths gives for
// GenericConfigLocation and GenericDataLocation). Out: UTF-8 paths; empty when unknown.

#include <string>

namespace plovantis {

// The folder of the running executable.
std::string ProgramFolder();
// ~/.config ($XDG_CONFIG_HOME) on Linux, %LOCALAPPDATA% on Windows.
std::string UserConfigFolder();
// ~/.local/share ($XDG_DATA_HOME) on Linux, %LOCALAPPDATA% on Windows.
std::string UserDataFolder();

// conf.ini beside the program when it is there, else the user's plovantis/conf.ini.
std::string FindConfIni();

}  // namespace plovantis
