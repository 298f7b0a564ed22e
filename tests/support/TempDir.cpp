/*
 * Creates a fresh folder with a random, counted name, trying names until creation succeeds, and
 * removes it with its content on destruction.
 */
#include "support/TempDir.h"

#include <atomic>
#include <random>

#include "platform/Utf8Path.h"

namespace plovantis::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (;;) {
        auto candidate =
            std::filesystem::temp_directory_path() /
            ("plovantis-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        // create_directory returns false for a name that already exists, so the loop tries the
        // next counter; other failures throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

std::string TempDir::file(const std::string& name) const {
    return Utf8FromPath(path_ / PathFromUtf8(name));
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are added first so a folder a test made read-only can still be removed;
    // errors are ignored through ec.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace plovantis::test
