// In-process runs of mallow's routines on a simulated card: keys from a
// script, standard output captured, and the register writes replayed to
// see the socket pins at each step.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "all03.h"
#include "card_fixture.h"
#include "in_process.h"
#include "models.h"
#include "operations.h"
#include "run_program.h"
#include "programming.h"
#include "signals.h"
#include "sleep.h"
#include "wire_decoder.h"

namespace mallowtest {

// The module's state as at program start.
inline void reset_module() {
    mallow::set_model_at89c2051();
    mallow::lock_bit_1 = mallow::lock_bit_2 = 1;
    std::memset(mallow::signature, 0, sizeof mallow::signature);
    std::memset(mallow::flash, 0, sizeof mallow::flash);
    std::memset(mallow::aflash, 0, sizeof mallow::aflash);
    std::strcpy(mallow::flash_file_name, "test.bin");
}

inline constexpr uint64_t us = 1000;  // virtual nanoseconds
inline constexpr uint64_t ms = 1000 * us;

// Registers of the card, by id.
using Regs = std::array<uint8_t, 256>;

// Socket pin p in the latch registers 0xE0-0xE4 and in the VHH switch
// registers 0xF0-0xF4: register base + (p - 1) / 8, bit (p - 1) % 8.
inline int latch(const Regs& r, int pin) { return (r[0xe0 + (pin - 1) / 8] >> ((pin - 1) % 8)) & 1; }
inline int vhh_on(const Regs& r, int pin) { return (r[0xf0 + (pin - 1) / 8] >> ((pin - 1) % 8)) & 1; }
// The mode code on P3.3 (bit 0), P3.4, P3.5 and P3.7 (bit 3).
inline int mode_code(const Regs& r) {
    return latch(r, 17) | latch(r, 18) << 1 | latch(r, 19) << 2 | latch(r, 21) << 3;
}

// One register write and the registers just before and after it.
struct Step {
    const all03test::WireDecoder::Write& write;
    const Regs& before;
    const Regs& after;
    // A pin whose latch went from `from` to the other level in this write.
    // Only while the chip has VCC (pin 30's switch: register 0xED, bit 5),
    // so the closing reset's latch writes count for nothing.
    bool edge(int pin, int from) const {
        return (before[0xed] & 0x20) && latch(before, pin) == from && latch(after, pin) != from;
    }
};

class MallowTest : public all03test::CardTest {
protected:
    void reset_module() override { mallowtest::reset_module(); }

    void SetUp() override {
        all03test::CardTest::SetUp();
        // XTAL1 rising edges count as the decoder's clock edges, reads of
        // RDY/BSY's register as its data reads.
        wire.set_pins({mallow::pin_d0, mallow::pin_xtal1, mallow::pin_rdy});
        begin();
    }

    // Forgets what the decoder saw, and takes the registers as they stand
    // as the start of the next replay.
    void begin() {
        wire.clear();
        for (int id = 0; id < 256; ++id) start_[id] = card->reg(static_cast<uint8_t>(id));
    }

    // Calls f for every register write since begin(), in order.
    void replay(const std::function<void(const Step&)>& f) const {
        Regs before = start_;
        for (const all03test::WireDecoder::Write& w : wire.writes) {
            Regs after = before;
            after[w.id] = w.value;
            f(Step{w, before, after});
            before = after;
        }
    }

    // Virtual times of the falling edges of PROG since begin(), while powered.
    std::vector<uint64_t> prog_falls() const {
        std::vector<uint64_t> t;
        replay([&](const Step& s) {
            if (s.edge(mallow::pin_prog, 1)) t.push_back(s.write.ns);
        });
        return t;
    }

    Regs start_{};
};

using all03test::contains;
using all03test::count;

}  // namespace mallowtest
