#pragma once
#include <cerrno>
#include <filesystem>
#include <string>

namespace plovantis::test {

// The system's reason for a path that goes on below a regular file ("pass1.kss/out.csv"):
// "Not a directory" on POSIX systems; Windows finds no such path.
#ifdef _WIN32
inline constexpr int kBelowAFileError = ENOENT;
#else
inline constexpr int kBelowAFileError = ENOTDIR;
#endif

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The path of name (UTF-8) in the folder, as UTF-8: the form the program takes paths in.
    std::string file(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

}  // namespace plovantis::test
