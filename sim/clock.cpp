/*
 * Turns nanoseconds into whole timer ticks, rounding down: one second gives 18.
 */
#include "clock.h"

namespace sim {

int32_t ticks_at(uint64_t ns_since_midnight) {
    constexpr unsigned __int128 per_day = 0x1800b0;
    // In 64 bits this product would overflow after about 4.3 hours.
    unsigned __int128 t = static_cast<unsigned __int128>(ns_since_midnight) * 1193180u /
                          (static_cast<unsigned __int128>(65536u) * 1000000000u);
    return static_cast<int32_t>(t % per_day);
}

}  // namespace sim
