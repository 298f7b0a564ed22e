#pragma once
// The command line's arguments as UTF-8 texts, the form in which the program carries every path.

#include <string>
#include <vector>

namespace plovantis::cli {

// argv[0] included. Windows hands main() its arguments in the ANSI code page, which has no form
// for most names outside it ("pass-Ж.kss" would arrive as "pass-?.kss"); there they are taken
// from the wide command line instead. Elsewhere they are argv as it stands.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace plovantis::cli
