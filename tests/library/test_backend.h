// Test doubles for the library: a backend with scripted ticks that counts
// busy-loop steps, and key scripts fed to the console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "sleep.h"

namespace libtest {

// Ticks come from a script, one value per read (the last one repeats once
// the script is used up); steps and tick reads are counted.
class ScriptBackend : public platform::Backend {
public:
    std::vector<int32_t> tick_script;
    size_t next_tick = 0;
    int tick_reads = 0;
    uint64_t steps = 0;

    void out(uint16_t, uint8_t) override {}
    uint8_t in(uint16_t) override { return 0xff; }
    int32_t ticks() override {
        tick_reads++;
        if (next_tick < tick_script.size()) return tick_script[next_tick++];
        return tick_script.empty() ? 0 : tick_script.back();
    }
    void step() override { steps++; }

    void reset_counts() {
        tick_reads = 0;
        steps = 0;
    }
    // Ticks for calibration passes lasting the given numbers of ticks.
    void script_passes(const std::vector<int32_t>& durations) {
        tick_script.clear();
        next_tick = 0;
        int32_t t = 1000;
        for (int32_t d : durations) {
            tick_script.push_back(t);
            tick_script.push_back(t + d);
            t += 1000;
        }
    }
};

// Pass durations that calibrate to exactly 1000 steps per millisecond:
// pass 16 runs 2^26 steps in 1221 ticks.
inline std::vector<int32_t> passes_for_1000() {
    std::vector<int32_t> d(16, 0);
    d.push_back(1221);
    return d;
}

// Runs test_timer against scripted pass durations; the counts start at 0.
inline int calibrate(ScriptBackend& b, const std::vector<int32_t>& durations) {
    b.script_passes(durations);
    b.reset_counts();
    int r = test_timer();
    b.reset_counts();
    return r;
}

// one_ms back to 0: a first pass of 1000 ticks gives a quotient below 1.
inline void uncalibrate(ScriptBackend& b) {
    calibrate(b, {1000});
    ASSERT_EQ(get_one_ms(), 0u);
}

// Key bytes in the PC's form (0 then a scan code for a two-part key).
class KeyScript {
public:
    void use(std::string bytes) {
        bytes_ = std::move(bytes);
        pos_ = 0;
        platform::use_key_source([this] { return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_++]) : -1; });
    }
    size_t remaining() const { return bytes_.size() - pos_; }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

// A two-part key as its two bytes.
inline std::string two_part(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

inline std::string captured_stdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace libtest
