/*
 * Test helpers over an archive: opening one with the failure reason reported to GoogleTest, and
 * reading one integer from a query.
 */
#include "support/ArchiveFixtures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace plovantis::test {

std::unique_ptr<Archive> OpenOrFail(const std::string& path, const ArchiveOptions& options) {
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(path, reason, options);
    EXPECT_NE(archive, nullptr) << reason;
    return archive;
}

std::int64_t Count(Archive& archive, const char* sql) {
    Statement s(archive.db(), sql);
    // -1 also when the query returns no row.
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

}  // namespace plovantis::test
