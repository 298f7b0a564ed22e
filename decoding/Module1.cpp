#include "decoding/Module1.h"

#include <limits>

namespace plovantis {

std::int16_t BeaconCounter::asInt16() const {
    // The store never lets the count pass 1000, so this only guards against misuse.
    const std::int32_t n = asNumber();
    if (n > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    if (n < 0) return 0;
    return static_cast<std::int16_t>(n);
}

void CountExtendedBeacon(Module1& m) {
    if (m.ExtendedBeaconCount < std::numeric_limits<std::int32_t>::max()) ++m.ExtendedBeaconCount;
}

void StartLoad(Module1& m) {
    m.BeaconCount.set(0);
    m.ExtendedBeaconCount = 0;
    m.DroppedBeaconCount = 0;
}

}  // namespace plovantis
