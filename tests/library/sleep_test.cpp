// Calibrated timing: the calibration passes, the stored quotient and the
// step counts of the delays, on scripted ticks and on the simulated card.
#include "sleep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "card.h"
#include "sim_backend.h"
#include "test_backend.h"

namespace {

using libtest::ScriptBackend;

class Timing : public testing::Test {
protected:
    void SetUp() override { platform::use_backend(&backend); }
    void TearDown() override { platform::use_backend(nullptr); }

    // Runs test_timer on the durations and keeps the counts of that run.
    int calibrate_counted(const std::vector<int32_t>& durations) {
        backend.script_passes(durations);
        backend.reset_counts();
        return test_timer();
    }

    ScriptBackend backend;
};

// Sum of the step counts of passes 0 to last: 1024 doubling each pass.
uint64_t steps_through_pass(int last) { return (uint64_t{1024} << (last + 1)) - 1024; }

TEST_F(Timing, TickReaderPassesTheBiosCountThrough) {
    backend.tick_script = {0x1800af, -7};
    EXPECT_EQ(get_timer_ticks(), 0x1800af);
    EXPECT_EQ(get_timer_ticks(), -7);
}

TEST_F(Timing, FirstPassLongerThanFiftyTicksGivesTheTruncatedQuotient) {
    struct Case {
        int pass;        // the first pass over 50 ticks
        int32_t ticks;   // its duration
        unsigned one_ms; // n / (ticks * 54.94), truncated
    };
    const Case cases[] = {
        {12, 76, 1004},    // 1004.52
        {13, 179, 852},    // 852.998: truncated, not rounded
        {16, 1221, 1000},  // 1000.40
        {2, 51, 1},        // 4096 steps: 1.46
        {10, 51, 374},     // 1048576 / 2801.94 = 374.24
    };
    for (const Case& c : cases) {
        std::vector<int32_t> d(static_cast<size_t>(c.pass), 3);
        d.push_back(c.ticks);
        d.push_back(500);  // a pass that must never run
        EXPECT_EQ(calibrate_counted(d), 0) << "pass " << c.pass;
        EXPECT_EQ(get_one_ms(), c.one_ms) << "pass " << c.pass;
        EXPECT_EQ(backend.tick_reads, 2 * (c.pass + 1)) << "pass " << c.pass;
        EXPECT_EQ(backend.steps, steps_through_pass(c.pass)) << "pass " << c.pass;
    }
}

TEST_F(Timing, PassOfExactlyFiftyTicksDoublesAndRunsTheNext) {
    std::vector<int32_t> d(12, 0);
    d.push_back(50);  // pass 12, 2^22 steps: does not count
    d.push_back(51);  // pass 13, 2^23 steps: 8388608 / 2801.94 = 2993.86
    EXPECT_EQ(calibrate_counted(d), 0);
    EXPECT_EQ(get_one_ms(), 2993u);
    EXPECT_EQ(backend.tick_reads, 28);
    EXPECT_EQ(backend.steps, steps_through_pass(13));
}

TEST_F(Timing, PassAcrossMidnightCountsAsTooShort) {
    std::vector<int32_t> ticks;
    for (int i = 0; i < 11; i++) ticks.insert(ticks.end(), {100, 100});
    ticks.insert(ticks.end(), {0x1800a0, 0x20});  // pass 11 wraps: d < 0
    ticks.insert(ticks.end(), {0x40, 0x40 + 76}); // pass 12 counts
    backend.tick_script = ticks;
    backend.reset_counts();
    EXPECT_EQ(test_timer(), 0);
    EXPECT_EQ(get_one_ms(), 1004u);
    EXPECT_EQ(backend.steps, steps_through_pass(12));
}

TEST_F(Timing, QuotientBelowOneFailsAtOnce) {
    libtest::calibrate(backend, libtest::passes_for_1000());
    ASSERT_EQ(get_one_ms(), 1000u);
    // 1024 steps in 51 ticks: 0.37 steps per ms. The old value is gone too.
    EXPECT_EQ(calibrate_counted({51, 500}), 1);
    EXPECT_EQ(get_one_ms(), 0u);
    EXPECT_EQ(backend.tick_reads, 2);
    EXPECT_EQ(backend.steps, 1024u);
}

// Runs all 2^32 - 1024 steps of the 22 passes.
TEST_F(Timing, GivesUpAfterTwentyTwoPasses) {
    backend.tick_script = {5};
    backend.reset_counts();
    EXPECT_EQ(test_timer(), 1);
    EXPECT_EQ(get_one_ms(), 0u);
    EXPECT_EQ(backend.tick_reads, 44);
    EXPECT_EQ(backend.steps, steps_through_pass(21));
}

TEST(TimingOnSimulatedCard, CalibrationFromMidnightIsDeterministic) {
    // Every step costs 1000 ns of virtual time; the pass of 2^22 steps
    // starts 4.19 s after midnight and spans 76 ticks.
    sim::Card card;
    platform::SimBackend b(card, 0);
    platform::use_backend(&b);
    EXPECT_EQ(test_timer(), 0);
    EXPECT_EQ(get_one_ms(), 1004u);
    EXPECT_EQ(card.now(), steps_through_pass(12) * 1000);
    platform::use_backend(nullptr);
}

TEST(TimingOnSimulatedCard, SkewScalesTheCalibrationAndStartMakesItRepeat) {
    // The same start time gives the same calibration every run; a skew of F
    // calibrates to F times the steps a millisecond holds (the tick runs
    // 1/F times as fast), so every wait lasts F times what was asked.
    struct Case {
        const char* setting;
        unsigned one_ms;
    } cases[] = {
        {"none,start=0", 1004},
        {"none,start=0,skew=1", 1004},
        {"none,start=0,skew=0.98", 978},
        {"none,start=0,skew=1.02", 1017},
        {"none,start=0.02", 991},  // another tick phase: a pass spans one tick less
    };
    for (const Case& c : cases) {
        for (int run = 0; run < 2; ++run) {
            platform::SimSetting s;
            std::string error;
            ASSERT_TRUE(platform::parse_sim_setting(c.setting, s, error)) << error;
            auto card = platform::make_sim_card(s, error);
            ASSERT_NE(card, nullptr) << error;
            platform::SimBackend b(*card, s.start_ns.value_or(0), s.skew);
            platform::use_backend(&b);
            EXPECT_EQ(test_timer(), 0) << c.setting;
            EXPECT_EQ(get_one_ms(), c.one_ms) << c.setting << ", run " << run;
            platform::use_backend(nullptr);
        }
    }
}

class CalibratedDelays : public Timing {
protected:
    void SetUp() override {
        Timing::SetUp();
        libtest::calibrate(backend, libtest::passes_for_1000());
        ASSERT_EQ(get_one_ms(), 1000u);
    }
};

TEST_F(CalibratedDelays, FdelayRunsWholeAndFractionalSteps) {
    struct Case {
        float ms;
        uint64_t steps;
    };
    const Case cases[] = {
        {2.5f, 2500}, {0.1f, 100}, {0.0f, 0}, {1.0f, 1000}, {10.0f, 10000},
        {30.0f, 30000}, {0.7f, 699},  // 0.69999998 ms: the fraction is truncated
        {-3.0f, 0},
    };
    for (const Case& c : cases) {
        backend.reset_counts();
        fdelay_ms(c.ms);
        EXPECT_EQ(backend.steps, c.steps) << c.ms << " ms";
    }
}

TEST_F(CalibratedDelays, DelayMsRunsWholeMillisecondsOnly) {
    const std::pair<int, uint64_t> cases[] = {{3, 3000}, {1, 1000}, {0, 0}, {-1, 0}, {-30000, 0}};
    for (auto [ms, steps] : cases) {
        backend.reset_counts();
        delay_ms(ms);
        EXPECT_EQ(backend.steps, steps) << ms << " ms";
    }
}

TEST_F(Timing, UncalibratedDelaysReturnAtOnce) {
    libtest::uncalibrate(backend);
    fdelay_ms(10.0f);
    fdelay_ms(2.5f);
    delay_ms(30000);
    EXPECT_EQ(backend.steps, 0u);
    EXPECT_EQ(backend.tick_reads, 0);
}

}  // namespace
