#pragma once
// Opening an archive in a test, and reading one number from it.

#include <cstdint>
#include <memory>
#include <string>

#include "archive/Archive.h"

namespace plovantis::test {

// The archive at path, or null with the reason reported as a test failure.
std::unique_ptr<Archive> OpenOrFail(const std::string& path, const ArchiveOptions& options = {});

// The first column of the first row of a query that returns one number; -1 when it fails.
std::int64_t Count(Archive& archive, const char* sql);

}  // namespace plovantis::test
