// Calibrated busy-wait timing. One busy-loop step is one out-of-line call
// of dummy (where the platform lets many steps pass at once, it skips the
// calls); test_timer measures how many steps fit in a millisecond against
// the PC's time-of-day tick, and the delays run that many steps.
#include "sleep.h"

#include <climits>
#include <cstdint>

#include "platform.h"

namespace {

// Busy-loop steps per millisecond; 0 until test_timer succeeds.
uint32_t one_ms = 0;

constexpr double calibration_tick_ms = 54.94;  // one tick of the 18.2 Hz timer
constexpr int calibration_passes = 22;
constexpr uint32_t first_pass_steps = 1024;
constexpr int32_t min_pass_ticks = 50;  // a pass must last more than this

// Runs `count` steps numbered 0 to count - 1: the calibration and every
// delay alike.
void run_steps(uint32_t count) { platform::busy_steps(count, dummy); }

}  // namespace

int get_timer_ticks() { return platform::bios_ticks(); }

unsigned get_one_ms() { return one_ms; }

// Kept out of line and opaque to the optimiser: the step time must be the
// same in the calibration and in every delay.
__attribute__((noinline)) void dummy(int step) {
    asm volatile("" : : "r"(step) : "memory");
    platform::busy_step();
}

int test_timer() {
    one_ms = 0;
    uint32_t n = first_pass_steps;
    for (int pass = 0; pass < calibration_passes; pass++) {
        int32_t t0 = get_timer_ticks();
        run_steps(n);
        int32_t t1 = get_timer_ticks();
        int32_t d = t1 - t0;  // negative across midnight: counts as too short
        if (d > min_pass_ticks) {
            long double q = static_cast<long double>(n) / (static_cast<long double>(d) * calibration_tick_ms);
            one_ms = static_cast<uint32_t>(static_cast<int64_t>(q));
            break;
        }
        n *= 2;
    }
    return one_ms == 0 ? 1 : 0;
}

void delay_ms(int ms) {
    for (int i = 0; i < ms; i++) run_steps(one_ms);
}

void fdelay_ms(float ms) {
    if (!(ms > 0.0f)) return;  // 0, negative or NaN: no wait
    int whole = INT_MAX;
    long double fraction = 0;
    if (ms < static_cast<float>(INT_MAX)) {
        whole = static_cast<int>(ms);
        fraction = static_cast<long double>(ms) - whole;
    }
    // The product is exact in extended precision and truncated: 0.7f ms
    // (0.69999998...) gives 699 steps at 1000 steps per millisecond.
    uint32_t extra = static_cast<uint32_t>(static_cast<int64_t>(fraction * one_ms));
    for (int i = 0; i < whole; i++) run_steps(one_ms);
    run_steps(extra);
}
