// Every chip the simulator knows, walked row by row: what must hold for any
// part row, whatever its family.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "core.h"
#include "rig.h"

namespace {

// The zero test is needed because 0 & (n - 1) is 0 as well, so an empty memory would pass. 0x800 &
// 0x7ff is 0 and passes; 0x801 & 0x800 leaves 0x800 and fails.
bool power_of_two(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// ASSERT marks what later lines depend on, such as a pointer about to be dereferenced. Its failure
// ends the whole test, so the remaining rows go unchecked, while an EXPECT failure lets the walk
// go on.
TEST(Registry, EveryRowIsAWellFormedPart) {
    std::set<std::string> names;
    for (const sim::ChipEntry& e : sim::chip_registry()) {
        ASSERT_NE(e.facts, nullptr);
        ASSERT_NE(e.make, nullptr);
        SCOPED_TRACE(e.name());
        const sim::PartFacts& f = *e.facts;
        EXPECT_TRUE(names.insert(e.name()).second) << "a name twice";

        // Pins: inside the package, wired to distinct socket pins.
        const sim::Wiring& w = f.wiring;
        ASSERT_GT(w.package_pins, 0);
        // Holds only real socket pins. Socket pin 0 stands for a package pin that is not wired, so
        // several package pins may map to it without counting as a duplicate.
        std::set<int> sockets;
        for (int p = 1; p <= w.package_pins; ++p) {
            const int s = w.socket_pin(p);
            EXPECT_GE(s, 0);
            EXPECT_LE(s, 40);
            if (s != 0) {
                EXPECT_TRUE(sockets.insert(s).second) << "socket pin " << s << " twice";
            }
        }
        // Package pins count from 1, so 0 and the number just past the last must both read as not
        // wired.
        EXPECT_EQ(w.socket_pin(0), 0);
        EXPECT_EQ(w.socket_pin(w.package_pins + 1), 0);
        const sim::PinRatings& r = f.ratings;
        for (int p : {r.vcc_pin, r.gnd_pin}) {
            EXPECT_GE(p, 1);
            EXPECT_LE(p, w.package_pins);
            EXPECT_NE(w.socket_pin(p), 0) << "package pin " << p << " must reach the socket";
        }
        EXPECT_NE(r.vcc_pin, r.gnd_pin);
        // These entries are keyed by package pin, not socket pin, hence the bound by package_pins.
        for (const auto& [p, max] : r.high_voltage) {
            EXPECT_GE(p, 1);
            EXPECT_LE(p, w.package_pins);
            EXPECT_GT(max, r.vcc_operating.max) << "a high-voltage pin's own limit";
        }

        // Supplies: an operating range inside the absolute maximum.
        EXPECT_GT(r.vcc_operating.min, 0.0);
        // Together with its neighbours this makes a strict chain, 0 < min < max < absolute
        // maximum; equal limits fail.
        EXPECT_LT(r.vcc_operating.min, r.vcc_operating.max);
        EXPECT_LT(r.vcc_operating.max, r.vcc_abs_max);
        EXPECT_GT(r.margin, 0.0);

        // Memories and values.
        ASSERT_FALSE(f.memories.empty());
        // One set serves both loops, so a value may not reuse a memory's name either.
        std::set<std::string> keys;
        for (const sim::MemorySpec& m : f.memories) {
            EXPECT_TRUE(power_of_two(m.bytes)) << m.name << ": " << m.bytes << " bytes";
            EXPECT_TRUE(keys.insert(m.name).second) << m.name;
        }
        for (const sim::ValueSpec& v : f.values) {
            EXPECT_GE(v.width, 1) << v.name;
            EXPECT_LE(v.width, 16) << v.name;
            EXPECT_GE(v.factory, 0) << v.name;
            // The factory value must fit its width: a width of 8 admits 0 to 255, and 256 fails.
            EXPECT_LT(v.factory, 1L << v.width) << v.name;
            EXPECT_TRUE(keys.insert(v.name).second) << v.name;
            EXPECT_STRNE(v.name, "damaged") << "kept by the core";
        }
        EXPECT_FALSE(f.signature.empty());

        // The row makes a chip that starts in the factory state.
        const std::string path = simtest::state_path(e.name());
        sim::Options options{{"state", path}};
        std::string error;
        std::unique_ptr<sim::Chip> chip = sim::make_chip(e.name(), options, error);
        ASSERT_NE(chip, nullptr) << error;
        // make_chip removes each option it takes, so an empty map shows that "state" was consumed.
        EXPECT_TRUE(options.empty());
        EXPECT_EQ(chip->package_pins(), w.package_pins);
        // The chip is destroyed before its state file is read. state_path removed any earlier
        // file, so what is loaded comes from this chip alone.
        chip.reset();
        sim::ChipState s = simtest::load_state(path);
        for (const sim::MemorySpec& m : f.memories) EXPECT_EQ(s.memories[m.name].size(), m.bytes) << m.name;
        for (const sim::ValueSpec& v : f.values) EXPECT_EQ(s.values[v.name], v.factory) << v.name;
    }
}

TEST(Registry, SharedFaultOptionsAreParsedOnceForEveryChip) {
    // Addresses are hexadecimal and "/" separates entries. A pulses entry needs a count after the
    // colon, and that count may not be 0; an empty list is refused too.
    const struct {
        sim::Options options;
        bool ok;
    } cases[] = {
        {{{"pulses", "123:3/200:25"}}, true},
        {{{"never", "0/1ff"}, {"busy", "123"}}, true},
        {{{"pulses", "123"}}, false},
        {{{"pulses", "123:0"}}, false},
        {{{"pulses", "xyz:2"}}, false},
        {{{"never", ""}}, false},
        {{{"busy", "12g"}}, false},
        {{{"wtime", "0"}}, false},
        {{{"dead", "2"}}, false},
    };
    for (const auto& c : cases) {
        // take_fault_options removes what it accepts, so it works on a copy of the const row.
        sim::Options o = c.options;
        sim::FaultOptions f;
        std::string error;
        EXPECT_EQ(sim::take_fault_options(o, f, error), c.ok) << o.begin()->first << "=" << o.begin()->second;
        if (c.ok) {
            EXPECT_TRUE(o.empty());
        } else {
            EXPECT_NE(error, "");
        }
    }
    // Only the families whose ports count pulses take them.
    const struct {
        const char* chip;
        sim::Options options;
        bool ok;
    } chips[] = {
        {"at89c2051", {{"pulses", "1:3"}, {"never", "2"}, {"busy", "3"}}, true},
        {"at89c52", {{"pulses", "1:3"}, {"busy", "3"}}, true},
        {"27256", {{"pulses", "1:3"}, {"never", "2"}}, true},
        {"27256", {{"busy", "3"}}, false},
        {"at90s8515", {{"pulses", "1:3"}}, false},
        {"at89s52", {{"never", "1"}}, false},
        {"pic16f84", {{"busy", "1"}}, false},
    };
    // The values here are all well formed, so a refusal depends on the chip alone: the 27256 takes
    // pulses and never but not busy. The error must name the chip that refused.
    for (const auto& c : chips) {
        sim::Options opts = c.options;
        std::string err;
        std::unique_ptr<sim::Chip> chip = sim::make_chip(c.chip, opts, err);
        EXPECT_EQ(chip != nullptr, c.ok) << c.chip << ": " << err;
        if (!c.ok) {
            EXPECT_NE(err.find(c.chip), std::string::npos) << err;
        }
    }

    // Checks what parsed options mean. Addresses are hex but counts decimal, so 200:25 gives 25
    // pulses at 0x200. A never address reports 0 pulses, and an address in no list needs 1.
    // busy=1ff is a threshold: 0x1fe is unaffected, while 0x1ff and 0x200 both stick.
    sim::Options o{{"pulses", "123:3/200:25"}, {"never", "7"}, {"busy", "1ff"}};
    sim::FaultOptions f;
    std::string error;
    ASSERT_TRUE(sim::take_fault_options(o, f, error));
    EXPECT_EQ(f.pulses.pulses(0x123), 3);
    EXPECT_EQ(f.pulses.pulses(0x200), 25);
    EXPECT_EQ(f.pulses.pulses(0x7), 0);
    EXPECT_EQ(f.pulses.pulses(0x124), 1);
    EXPECT_FALSE(f.pulses.stuck_busy(0x1fe));
    EXPECT_TRUE(f.pulses.stuck_busy(0x1ff));
    EXPECT_TRUE(f.pulses.stuck_busy(0x200));
}

TEST(Registry, FaultAddressesMustLieInTheChipsMemory) {
    // Sizes from the datasheets: the last address is taken, the next refused.
    const struct {
        const char* chip;
        const char* options;  // the byte-per-pulse options the chip takes
        unsigned bytes;
    } chips[] = {
        {"27256", "pulses never", 0x8000},     {"27c512a", "pulses never", 0x10000},
        {"at89c1051", "pulses never busy", 0x400}, {"at89c2051", "pulses never busy", 0x800},
        {"at89c4051", "pulses never busy", 0x1000}, {"at89c51", "pulses never busy", 0x1000},
        {"at89c52", "pulses never busy", 0x2000},   {"at89c52-5", "pulses never busy", 0x2000},
    };
    // Lower case without a 0x prefix, the form used both in the options and in the expected error
    // text.
    auto hex = [](unsigned a) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", a);
        return std::string(buf);
    };
    for (const auto& c : chips) {
        for (const std::string key : {"pulses", "never", "busy"}) {
            // A plain substring search is enough because none of the three keys occurs inside
            // another.
            if (std::string(c.options).find(key) == std::string::npos) continue;
            // For never, the address under test comes second, after a valid 0, so a check that
            // looked only at the first entry would be caught. For the 27256 the accepted value is
            // "0/7fff" and the refused one "0/8000".
            auto value = [&](unsigned a) { return key == "pulses" ? hex(a) + ":2" : key == "never" ? "0/" + hex(a) : hex(a); };
            SCOPED_TRACE(std::string(c.chip) + "," + key);
            sim::Options last{{key, value(c.bytes - 1)}};
            std::string error;
            EXPECT_NE(sim::make_chip(c.chip, last, error), nullptr) << error;
            sim::Options past{{key, value(c.bytes)}};
            EXPECT_EQ(sim::make_chip(c.chip, past, error), nullptr);
            // The exact text is compared. For the at89c2051 the address is given as 800, the size
            // in decimal as 2048 bytes, and the range as 0 to 7ff.
            EXPECT_EQ(error, "ALL03_SIM: " + key + "= address " + hex(c.bytes) + " is past the memory: the " + c.chip +
                                 " has " + std::to_string(c.bytes) + " bytes (addresses 0 to " + hex(c.bytes - 1) + ")");
            // The largest 32-bit address catches arithmetic that wraps or truncates: adding 1
            // gives 0, and cutting it to 16 bits gives ffff, which lies inside the 27c512a.
            sim::Options far{{key, key == "pulses" ? "ffffffff:2" : "ffffffff"}};
            EXPECT_EQ(sim::make_chip(c.chip, far, error), nullptr);
        }
    }
}

}  // namespace
