#pragma once
// Whether a file lies on a network file system (NFS, SMB/CIFS, ...), where SQLite's WAL journal
// does not work. In: a UTF-8 path (the file, or its folder when it does not exist yet).
// Out: true only when the platform says so; false when it cannot tell.

#include <string>

namespace plovantis {

bool IsOnNetworkFileSystem(const std::string& path);

}  // namespace plovantis
