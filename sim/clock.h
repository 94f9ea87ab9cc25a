// Virtual time of the simulation, in nanoseconds since the simulator started.
#pragma once

#include <cstdint>

namespace sim {

// What the simulated PC spends on things (chosen, not measured).
inline constexpr uint64_t isa_cycle_ns = 1000;  // one port access on the ISA bus
inline constexpr uint64_t step_ns = 1000;       // one busy-loop step: one_ms near 1000

struct VirtualClock {
    uint64_t ns = 0;
    void advance(uint64_t d) { ns += d; }
};

// PC timer ticks since midnight for a time of day (ns since midnight):
// 1193180 / 65536 ticks a second, wrapping at midnight (0x1800B0 ticks).
int32_t ticks_at(uint64_t ns_since_midnight);

}  // namespace sim
