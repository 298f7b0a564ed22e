#pragma once
// Whether a path is the archive: the SQLite file or one of the files SQLite keeps beside it
// (-wal, -shm, -journal), by any path (a symbolic or hard link, another spelling). A run that
// wrote a CSV or a capture over one of them, or read one as a capture, would destroy the
// archive, so every front end asks this before it names a file to write or read.
// In:  the archive's path and another path, as UTF-8 text. Out: yes or no.

#include <string>

namespace plovantis {

bool IsArchiveFile(const std::string& archivePath, const std::string& path);

// Whether a daily file of path (path with "-YYYY-MM-DD" before its extension, for any day)
// would be one of the archive's files: a rotated capture or CSV.
bool IsDailyArchiveFile(const std::string& archivePath, const std::string& path);

}  // namespace plovantis
