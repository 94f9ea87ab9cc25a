// The chip core on its own, fed pin levels and time by hand: power, the
// self-timed and the held operations, and what power loss leaves.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core.h"
#include "test_tmp.h"

namespace {

constexpr uint64_t ms = 1000000;

// A small part: an 8-pin package with VCC on 8, GND on 4, VPP on 1.
const sim::PartFacts part = {
    .name = "testpart",
    .wiring = {.package_pins = 8},
    .ratings = {.vcc_pin = 8,
                .gnd_pin = 4,
                .vcc_operating = {4.5, 5.5},
                .vcc_abs_max = 7.0,
                .margin = 0.5,
                .high_voltage = {{1, 14.0}}},
    .memories = {{"mem", 16}},
    .values = {{"lock", 1, 1}, {"config", 14, 0x3fff}},
    .signature = {0x1e},
};

class CoreTest : public ::testing::Test {
protected:
    explicit CoreTest(sim::FaultOptions faults = {}) : core(part, std::move(faults)) {
        core.set_reporter([this](sim::EventKind k, const std::string& t) {
            if (k == sim::EventKind::damage) damage.push_back(t);
        });
        pins[4].source = sim::Source::ground;
        power(4.96);
    }

    void power(double volts) {
        pins[8].source = volts > 0 ? sim::Source::supply : sim::Source::card_low;
        pins[8].volts = volts;
        pins[8].high = volts > 0;
        core.update(pins.data(), now);
    }
    void at(uint64_t t) {
        now = t;
        core.update(pins.data(), now);
    }

    sim::Core core;
    std::array<sim::PinIn, 9> pins{};
    uint64_t now = 0;
    std::vector<std::string> damage;
};

TEST_F(CoreTest, RunsOnlyInsideItsOperatingRange) {
    const struct {
        double volts;
        bool on;
    } cases[] = {{4.48, false}, {4.52, true}, {4.96, true}, {5.48, true}, {5.52, false}, {0, false}};
    for (const auto& c : cases) {
        power(c.volts);
        EXPECT_EQ(core.powered(), c.on) << c.volts << " V";
    }
    EXPECT_TRUE(damage.empty());
}

// Updates that say no supply, ground or oscillator changed skip the checks,
// but not while the oscillator's grace above a limit is running out.
TEST_F(CoreTest, OscillatorGraceRunsOutAcrossUpdatesThatChangeNoSupply) {
    power(0);
    pins[2].source = sim::Source::oscillator;  // into the unpowered chip
    pins[2].volts = 5.0;
    pins[2].high = true;
    core.update(pins.data(), 0, true);
    core.update(pins.data(), 1 * ms, false);
    EXPECT_TRUE(damage.empty()) << "a millisecond is within its grace";
    core.update(pins.data(), 1 * ms + 1000, false);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_NE(damage[0].find("pin 2: the oscillator above its limit for 1001 us"), std::string::npos) << damage[0];
    EXPECT_TRUE(core.damaged());
    EXPECT_FALSE(core.powered());
}

TEST_F(CoreTest, SupplyAndRatingsAreCheckedAgainOnlyWhenTheElectricsChanged) {
    ASSERT_TRUE(core.powered());
    // VPP at 15 V with no change reported: nothing is looked at.
    pins[1].source = sim::Source::supply;
    pins[1].volts = 15.0;
    core.update(pins.data(), 1 * ms, false);
    EXPECT_TRUE(damage.empty());
    core.update(pins.data(), 2 * ms, true);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_FALSE(core.powered()) << "a damaged chip runs no more";
}

TEST_F(CoreTest, AWordIsWrittenAsOneOperationAndPowerLossLeavesOldAndNew) {
    std::vector<uint8_t>& mem = core.memory("mem");
    core.start_write({{&mem, 2, 0x34, 0x34}, {&mem, 3, 0x12, 0x12}}, 4 * ms);
    at(3 * ms);
    EXPECT_TRUE(core.writing(mem, 2));
    EXPECT_TRUE(core.writing(mem, 3));
    EXPECT_EQ(mem[2], 0xff);
    at(4 * ms);
    EXPECT_FALSE(core.busy());
    EXPECT_EQ(mem[2], 0x34);
    EXPECT_EQ(mem[3], 0x12);

    core.start_write({{&mem, 2, 0xf0, 0xf0}, {&mem, 3, 0x0f, 0x0f}}, 4 * ms);
    at(5 * ms);
    power(0);
    EXPECT_EQ(mem[2], 0x30);
    EXPECT_EQ(mem[3], 0x02);
}

TEST_F(CoreTest, ValueWriteCutOffByPowerLossLeavesTheValueAsItWas) {
    core.start_value_write({{"lock", 0}, {"config", 0x1234}}, 10 * ms);
    at(9 * ms);
    power(0);
    EXPECT_EQ(core.value("lock"), 1);
    EXPECT_EQ(core.value("config"), 0x3fff);
    power(4.96);
    core.start_value_write({{"lock", 0}, {"config", 0x1234}}, 10 * ms);
    at(now + 10 * ms);
    EXPECT_EQ(core.value("lock"), 0);
    EXPECT_EQ(core.value("config"), 0x1234);
}

TEST_F(CoreTest, AHeldEraseActsOnlyWhenItsPulseLastsItsMinimum) {
    std::vector<uint8_t>& mem = core.memory("mem");
    mem[5] = 0x00;
    core.set_value("lock", 0);
    core.hold_erase({&mem}, {"lock"}, 10 * ms);
    at(9 * ms);
    core.release();
    EXPECT_FALSE(core.busy());
    EXPECT_EQ(mem[5], 0x00) << "a 9 ms pulse is too short";
    EXPECT_EQ(core.value("lock"), 0);

    core.hold_erase({&mem}, {"lock"}, 10 * ms);
    at(now + 30 * ms);
    EXPECT_TRUE(core.busy()) << "a held erase lasts as long as its pulse";
    core.release();
    EXPECT_EQ(mem[5], 0xff);
    EXPECT_EQ(core.value("lock"), 1);
}

TEST_F(CoreTest, AHeldValueWriteEndsWithItsPulseOrWithThePower) {
    core.hold_value_write({{"lock", 0}}, 1 * ms);
    at(2 * ms);
    power(0);
    EXPECT_FALSE(core.busy());
    EXPECT_EQ(core.value("lock"), 1);
    power(4.96);
    core.hold_value_write({{"lock", 0}}, 1 * ms);
    at(now + 1 * ms);
    core.release();
    EXPECT_EQ(core.value("lock"), 0);
}

sim::FaultOptions twice_as_slow() {
    sim::FaultOptions f;
    f.wtime = 2.0;
    return f;
}

class SlowCore : public CoreTest {
protected:
    SlowCore() : CoreTest(twice_as_slow()) {}
};

TEST_F(SlowCore, WtimeScalesSelfTimedAndHeldOperations) {
    std::vector<uint8_t>& mem = core.memory("mem");
    core.start_byte_write(mem, 0, 0x00, 0x00, 4 * ms);
    at(7 * ms);
    EXPECT_TRUE(core.busy());
    at(8 * ms);
    EXPECT_FALSE(core.busy());
    core.hold_erase({&mem}, {}, 10 * ms);
    at(now + 15 * ms);
    core.release();
    EXPECT_EQ(mem[0], 0x00) << "15 ms is short of twice 10 ms";
}

TEST_F(CoreTest, HighVoltagePinHasItsOwnLimitAndOthersFollowVcc) {
    pins[1] = {13.9, true, sim::Source::supply};
    at(1 * ms);
    EXPECT_TRUE(damage.empty());
    pins[2] = {5.48, true, sim::Source::supply};  // VCC 4.96 + 0.5 = 5.46
    at(2 * ms);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_TRUE(core.damaged());
}

// EPROM-like ratings: a high voltage on its pin while VCC is off harms it.
const sim::PartFacts vpp_part = [] {
    sim::PartFacts f = part;
    f.name = "vpppart";
    f.ratings.high_voltage_needs_vcc = true;
    return f;
}();

TEST(CoreRatings, HighVoltageWithoutVccDamagesWhereThePartSaysSo) {
    for (const sim::PartFacts* f : {&part, &vpp_part}) {
        sim::Core core(*f, {});
        std::array<sim::PinIn, 9> pins{};
        pins[4].source = sim::Source::ground;
        // At the VCC level (a VPP pin switched off a write after VCC) it harms nothing.
        pins[1] = {4.96, true, sim::Source::supply};
        core.update(pins.data(), 0);
        EXPECT_FALSE(core.damaged()) << f->name;
        pins[1] = {12.5, true, sim::Source::supply};
        core.update(pins.data(), 1);
        EXPECT_EQ(core.damaged(), f == &vpp_part) << f->name;
    }
}

// The state file: the core holds its lock while it lives, and a save that
// fails is an unsaved event (a ".new" that is a folder stops a save even
// for root, who may write anywhere).
TEST(CoreStateFileDeathTest, HoldsTheLockAndTellsAFailedSaveAsUnsaved) {
    const std::filesystem::path dir =
        all03test::test_tmp_root() / "sim" / "CoreStateFile";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "chip.state").string();
    sim::FaultOptions faults;
    faults.state_path = path;

    auto first = std::make_unique<sim::Core>(part, faults);
    std::string error;
    ASSERT_TRUE(first->open(error)) << error;
    EXPECT_EXIT(
        {
            sim::Core theirs(part, faults);
            std::string e;
            std::fprintf(stderr, "%s\n", theirs.open(e) ? "opened" : e.c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "ALL03_SIM: state file .*chip.state is in use by another program");

    std::vector<std::pair<sim::EventKind, std::string>> events;
    first->set_reporter([&](sim::EventKind k, const std::string& t) { events.emplace_back(k, t); });
    std::filesystem::create_directory(path + ".new");
    first->set_value("lock", 0);
    first->finish(0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, sim::EventKind::unsaved);
    EXPECT_EQ(events[0].second, "testpart: state file not saved: " + path + ".new is a folder, not a regular file: it is left alone; remove it");

    first.reset();  // lets go of the file
    std::filesystem::remove(path + ".new");
    EXPECT_EXIT(
        {
            sim::Core theirs(part, faults);
            std::string e;
            if (!theirs.open(e)) std::_Exit(1);
            std::fprintf(stderr, "lock %ld\n", theirs.value("lock"));
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "lock 1");  // the unsaved write is lost
}

// A state file that is no regular file is refused at once: no read that
// waits on a FIFO or never ends on /dev/zero, no FILE.lock beside it.
TEST(CoreStateFile, OnlyARegularFileIsTaken) {
    const std::filesystem::path dir = all03test::test_tmp_root() / "sim" / "CoreStateFileKind";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, (dir / "folder").string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        sim::FaultOptions faults;
        faults.state_path = path;
        sim::Core core(part, faults);
        std::string error;
        EXPECT_FALSE(core.open(error));
        EXPECT_EQ(error, "ALL03_SIM: state file " + path + ": not a regular file");
        EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    }
}

}  // namespace
