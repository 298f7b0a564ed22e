/*
 * Finds the part of a path that exists and asks the platform about the file system holding it: a
 * remote drive or UNC root on Windows, a known network file system type from statfs on Linux.
 * Every other platform and any failure to ask answers false.
 */
#include "platform/NetworkFileSystem.h"

#include <filesystem>
#include <system_error>

#include "platform/Utf8Path.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sys/vfs.h>
#endif

namespace plovantis {

namespace {

// The file when it exists, else its nearest folder that does.
std::filesystem::path ExistingPart(const std::string& path) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(PathFromUtf8(path), ec);
    if (ec) return PathFromUtf8(path);
    // Climbs one folder at a time until something exists; a status error also counts as missing
    // and climbs, and the loop stops at the root, whose parent is itself.
    while (!at.empty() && !std::filesystem::exists(at, ec) && at.has_parent_path() &&
           at.parent_path() != at) {
        at = at.parent_path();
    }
    return at;
}

}  // namespace

bool IsOnNetworkFileSystem(const std::string& path) {
    const std::filesystem::path at = ExistingPart(path);
#ifdef _WIN32
    const std::wstring text = at.root_path().wstring();
    // A UNC root is remote by its form, without asking GetDriveTypeW.
    if (text.rfind(L"\\\\", 0) == 0) return true;  // a UNC path: \\server\share
    return !text.empty() && GetDriveTypeW(text.c_str()) == DRIVE_REMOTE;
#elif defined(__linux__)
    struct statfs info {};
    // If statfs fails the answer is false, the same as a local file system.
    if (statfs(at.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x564C:        // NCP
        case 0x47504653UL:  // GPFS
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x00C36400UL:  // Ceph
            return true;
        default:
            return false;
    }
#else
    (void)at;
    return false;
#endif
}

}  // namespace plovantis
