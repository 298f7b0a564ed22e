#include "input/LargeMemory.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace plovantis {

void AdviseHugePages(void* data, std::size_t bytes) {
#ifdef __linux__
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    constexpr std::uintptr_t kPage = 4096;
    if (bytes < 2 * kHugePage) return;
    // Whole pages inside the block; the kernel uses huge pages where they fit in it.
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    // Only advice: where it is refused the block works as it is.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace plovantis
