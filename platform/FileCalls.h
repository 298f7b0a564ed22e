#pragma once
// The platform calls behind the atomic writer and the capture: one small function each, so
// that each platform's form stands in one place (POSIX and Windows branches in the .cpp).
// In:  UTF-8 paths and open streams. Out: streams, 0 / an error code, errno set on failure.

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

namespace plovantis {

// A stream on an open file descriptor, which is closed if no stream can be made.
std::FILE* StreamOn(int fd, const char* mode);

// Creates the file only if no file of that name exists (ours or anyone's); nullptr with errno
// set otherwise.
std::FILE* OpenNewFile(const std::string& utf8Path);

// Opens an existing file that is not a regular file (a device, a FIFO) for writing, without
// creating anything: if it vanished meanwhile, nothing is made in its place.
std::FILE* OpenToWriteThrough(const std::string& utf8Path);

// The text is written as bytes: CR LF stays CR LF (Windows' text mode would add a CR).
void UseBinaryMode(std::FILE* stream);

// The file's bytes on the disk, not only in the system's cache. 0 on success.
int SyncToDisk(std::FILE* file);

// Whether the existing file may be written by this process. 0 when it may.
int CheckWritable(const std::string& utf8Path);

// Puts from in the place of to in one step: a reader sees the old file or the new one.
std::error_code ReplaceByRename(const std::string& from, const std::string& to);

// Opens a file for appending, creating it when missing; a FIFO is opened without waiting for
// a reader (it fails at once, ENXIO, when none is there) and then written as any file.
std::FILE* OpenToAppend(const std::string& utf8Path);

// The size of an open file; -1 with errno set when it can't be had.
std::int64_t SizeOfOpenFile(std::FILE* file);

// Moves an open stream to the byte at offset (64-bit on every platform). 0 on success.
int SeekTo(std::FILE* file, std::uint64_t offset);

// Cuts an open file to size bytes. 0 on success.
int TruncateOpenFile(std::FILE* file, std::uint64_t size);

// Whether the path still names the open file: false once the file was deleted, moved away or
// replaced by another. Two system calls, cheap enough for every write.
bool PathNamesOpenFile(const std::string& utf8Path, std::FILE* file);

// This process's id.
long CurrentProcessId();

// Whether the stream is a terminal (a console on Windows), where a person reads it.
bool StreamIsTerminal(std::FILE* stream);

// True only when surely no process of that id runs on this computer.
bool ProcessIsGone(long pid);

// An advisory lock on an open file, held until it is closed. True when taken.
bool LockOpenFile(std::FILE* file);

// Whether some process holds the lock of LockOpenFile on the file (on Windows, where an open
// file can't be removed anyway, always false).
bool FileIsLocked(const std::string& utf8Path);

}  // namespace plovantis
