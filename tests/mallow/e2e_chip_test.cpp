// mallow end to end against the simulated AT89C1051, AT89C2051 and
// AT89C4051: round trips through the chip, its lock bits and signature,
// and the pulse-count faults of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "chip_state.h"
#include "run_program.h"
#include "trace_timing.h"
#include "wire_decoder.h"

namespace {

using all03test::count;
using Result = all03test::Run;

Result run_mallow(const std::vector<std::string>& args, const std::string& keys, const std::string& sim) {
    return all03test::run_on_sim("mallow", args, keys, sim, 120);
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The field editor's keys that replace a name of `old_length` characters:
// Home, then Del for each of them.
std::string replace_name(size_t old_length, const std::string& name) {
    std::string keys = "\x1b[H";
    for (size_t i = 0; i < old_length; ++i) keys += "\x1b[3~";
    return keys + name;
}

// An image with every kind of byte, 0xFF and 0x00 among them.
std::string image_of(unsigned size) {
    std::string s;
    for (unsigned i = 0; i < size; ++i) s += static_cast<char>((i * 37 + (i >> 7)) & 0xff);
    return s;
}

// The chip's flash as its state file holds it.
std::string flash_in(const std::string& state) {
    sim::ChipState s;
    std::string error;
    EXPECT_TRUE(s.load(state, error)) << error;
    const std::vector<uint8_t>& f = s.memories["flash"];
    return std::string(f.begin(), f.end());
}

struct Model {
    const char* option;
    const char* chip;
    unsigned size;
    const char* signature1;
};
const Model models[] = {
    {"-10", "at89c1051", 1024, "11"},
    {"-20", "at89c2051", 2048, "21"},
    {"-40", "at89c4051", 4096, "41"},
};

TEST(MallowChip, EraseProgramReadSaveRoundTripOnEachModel) {
    for (const Model& m : models) {
        SCOPED_TRACE(m.chip);
        const std::string dir = all03test::temp_dir(std::string("mallow_round_trip_") + m.chip);
        const std::string in = dir + "/in.bin", out = dir + "/out.bin", state = dir + "/chip.sim",
                          trace = dir + "/run.trace";
        const std::string image = image_of(m.size);
        all03test::write_file(in, image);
        // The chip starts with bits cleared that the image needs set: the
        // erase must come first.
        Result dirty = run_mallow({m.option}, "P\n\nq", std::string(m.chip) + ",state=" + state);
        ASSERT_TRUE(has(dirty.out, "OK!")) << "an image of zeros programs";
        // E, 2 (load in.bin), P, R, 3 (save out.bin), q.
        const std::string keys = "E\n" "2\n\n" "P\n\n" "R\n" "3" + replace_name(in.size(), out) + "\n\n" "q";
        Result r = run_mallow({m.option, in}, keys, std::string(m.chip) + ",state=" + state + ",trace=" + trace + ",start=30000");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(has(r.out, "Readed " + std::to_string(m.size) + " bytes of data\n"));
        // One pulse per byte, then the verify pass and OK!.
        EXPECT_EQ(count(r.out, "[PC=00]\r"), static_cast<int>(m.size));
        EXPECT_FALSE(has(r.out, "[PC=01]"));
        EXPECT_TRUE(has(r.out, "VERIFYING...            \n"));
        EXPECT_TRUE(has(r.out, "OK!                 \nPress <ENTER>"));
        EXPECT_TRUE(has(r.out, "Writed " + std::to_string(m.size) + " bytes of data\n"));
        EXPECT_TRUE(all03test::read_file(out) == image) << "the saved image";
        EXPECT_TRUE(flash_in(state) == image) << "the chip's flash";
        const std::string t = all03test::read_file(trace);
        EXPECT_FALSE(has(t, " fault ")) << "no power-up or other fault event";
        EXPECT_TRUE(has(t, " power " + std::string(m.chip) + " on, VCC 4.96 V"));
        // 12 V settles 0.05 ms around each programming and erase pulse, on
        // every model.
        EXPECT_FALSE(has(t, "less than tSHGL")) << "12 V set up too late";
        EXPECT_FALSE(has(t, "less than tGHSL")) << "12 V taken away too soon";
        std::remove(trace.c_str());  // tens of megabytes

        // A second run sees the same chip: verify finds no difference.
        Result v = run_mallow({m.option, in}, "2\n\nV\n\nq", std::string(m.chip) + ",state=" + state);
        EXPECT_TRUE(has(v.out, "\nNo errors!\nPress <ENTER>"));
    }
}

constexpr uint64_t us = 1000, ms = 1000 * us;  // virtual nanoseconds

TEST(MallowChip, WaitsMeetTheDatasheetWithTheDelayLoopTwoPercentShort) {
    for (const Model& m : {models[0], models[2]}) {
        SCOPED_TRACE(m.chip);
        const std::string dir = all03test::temp_dir(std::string("mallow_skew_") + m.chip);
        const std::string in = dir + "/in.bin", state = dir + "/chip.sim", trace = dir + "/run.trace";
        const std::string image = image_of(m.size);
        all03test::write_file(in, image);
        // Erase, program, then lock bits 1 and 2.
        Result r = run_mallow({m.option, in}, "E\n" "2\n\n" "P\n\n" "Kacq" "I\n" "q",
                              std::string(m.chip) + ",start=0,skew=0.98,state=" + state + ",trace=" + trace);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(has(r.out, "OK!                 \nPress <ENTER>"));
        EXPECT_TRUE(has(r.out, "WRITING LOCK BIT 1\nWRITING LOCK BIT 2\nOK\n"));
        EXPECT_TRUE(flash_in(state) == image) << "the chip's flash";
        const std::string t = all03test::read_file(trace);
        std::remove(trace.c_str());
        EXPECT_FALSE(has(t, " fault ")) << "the chip refused nothing";

        // PROG is socket pin 16, RST/VPP pin 11. Each pulse has 12 V of its
        // own around it: the three measures pair up, one each per pulse.
        using namespace all03test;
        WireDecoder wire;
        wire.read_trace(t);
        const SocketState pulse = {pin_low(16), vhh_on(11)};
        const std::vector<uint64_t> setups = spans(wire, next(begins({vhh_on(11)}), begins(pulse))),
                                    holds = spans(wire, last(ends(pulse), ends({vhh_on(11)}))),
                                    widths = spans(wire, all03test::width(pulse));
        for (const std::vector<uint64_t>* each : {&setups, &holds, &widths})
            ASSERT_EQ(each->size(), m.size + 3) << "an erase, a pulse per byte, two lock bits";
        const char* kinds[] = {"erase", "program", "lock bits"};
        for (int k = 0; k < 3; ++k) {
            const size_t from = k == 0 ? 0 : k == 1 ? 1 : m.size + 1, to = k == 0 ? 1 : k == 1 ? m.size + 1 : m.size + 3;
            uint64_t setup = UINT64_MAX, hold = UINT64_MAX, width = UINT64_MAX;
            for (size_t i = from; i < to; ++i) {
                setup = std::min(setup, setups[i]);
                hold = std::min(hold, holds[i]);
                width = std::min(width, widths[i]);
            }
            EXPECT_GE(setup, 10 * us) << kinds[k] << ": tSHGL";
            EXPECT_GE(hold, 10 * us) << kinds[k] << ": tGHSL";
            if (k == 0) {
                EXPECT_GE(width, 10 * ms) << "the erase pulse";
            }
            std::printf("%s %s: 12 V %.3f us before PROG falls, %.3f us after it rises, PROG low %.3f ms (the least)\n",
                        m.chip, kinds[k], setup / 1e3, hold / 1e3, width / 1e6);
        }
    }
}

TEST(MallowChip, SignatureOfEachModel) {
    for (const Model& m : models) {
        Result r = run_mallow({m.option}, "S\n\nq", m.chip);
        EXPECT_TRUE(has(r.out, std::string("READING...\nSignature[0]=1e\nSignature[1]=") + m.signature1 +
                                   "\nPress <ENTER>"))
            << m.chip;
    }
}

TEST(MallowChip, RepeatPulsesAndAByteThatNeverTakes) {
    const std::string dir = all03test::temp_dir("mallow_pulses");
    const std::string in = dir + "/in.bin";
    std::string image(1024, '\x5a');
    all03test::write_file(in, image);
    Result r = run_mallow({"-10", in}, "2\n\nP\n\nq", "at89c1051,pulses=10:3,never=20");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Address: 0010 [PC=00]\rAddress: 0010 [PC=01]\rAddress: 0010 [PC=02]\rAddress: 0011 [PC=00]\r"));
    std::string at_20;
    char line[32];
    for (int pc = 0; pc <= 20; ++pc) {
        std::snprintf(line, sizeof line, "Address: 0020 [PC=%02d]\r", pc);
        at_20 += line;
    }
    EXPECT_TRUE(has(r.out, at_20 + "Address: 0021 [PC=00]\r"));
    EXPECT_EQ(count(r.out, "Address: 0020 ["), 21);
    EXPECT_TRUE(has(r.out, "Address: 03FF\rErrors: 1          \n0020: 5A FF\nPress <ENTER>"));
}

TEST(MallowChip, FaultAddressPastTheFlashIsRefusedAtStart) {
    // The AT89C2051 has 2 KB of flash: 7ff is its last address.
    EXPECT_EQ(run_mallow({}, "q", "at89c2051,never=7ff,busy=7ff").exit_code, 0);
    for (const std::string option : {"never=800", "busy=800", "pulses=800:2"})
        all03test::expect_past_the_memory("mallow", "q", "at89c2051", option, "800",
                                          "the at89c2051 has 2048 bytes (addresses 0 to 7ff)");
}

TEST(MallowChip, RdyBsyStuckLowTimesOutWithoutAVerifyPass) {
    const std::string dir = all03test::temp_dir("mallow_busy");
    const std::string in = dir + "/in.bin";
    all03test::write_file(in, image_of(2048));
    Result r = run_mallow({in}, "2\n\nP\n\nq", "at89c2051,busy=123");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Address: 0123 [PC=00]\r\n\a* ALL03 Error - Timeout in writing flash at address 0123!\n"
                           "OK!                 \nPress <ENTER>"));
    EXPECT_FALSE(has(r.out, "Address: 0124"));
    EXPECT_FALSE(has(r.out, "VERIFYING"));
}

TEST(MallowChip, LockBitsThroughTheChip) {
    const std::string dir = all03test::temp_dir("mallow_locks");
    const std::string in = dir + "/in.bin", state = dir + "/chip.sim";
    all03test::write_file(in, image_of(1024));
    const std::string sim = "at89c1051,state=" + state;
    // Program, then lock bit 1 only: writes stop, reads still work.
    Result r = run_mallow({"-10", in}, "2\n\nP\n\nKaq" "I\n" "q", sim);
    EXPECT_TRUE(has(r.out, "WRITING...\nWRITING LOCK BIT 1\nOK\n"));
    sim::ChipState s;
    std::string error;
    ASSERT_TRUE(s.load(state, error)) << error;
    EXPECT_EQ(s.values["lb1"], 0);
    EXPECT_EQ(s.values["lb2"], 1);
    r = run_mallow({"-10", in}, "2\n\nV\n\nq", sim);
    EXPECT_TRUE(has(r.out, "No errors!"));
    // Lock bit 2 as well: reads give the fixed pattern.
    r = run_mallow({"-10"}, "Kcq" "I\n" "B\n\nq", sim);
    EXPECT_TRUE(has(r.out, "WRITING...\nWRITING LOCK BIT 2\nOK\n"));
    EXPECT_TRUE(has(r.out, "Flash not blank - 1024 errors!\n"));
    ASSERT_TRUE(s.load(state, error)) << error;
    EXPECT_EQ(s.values["lb2"], 0);
    // Erase unlocks: blank, and programmable again.
    r = run_mallow({"-10", in}, "E\n" "B\n\n" "2\n\nP\n\nq", sim);
    EXPECT_TRUE(has(r.out, "Flash is blank\n"));
    EXPECT_TRUE(has(r.out, "OK!                 \n"));
    ASSERT_TRUE(s.load(state, error)) << error;
    EXPECT_EQ(s.values["lb1"], 1);
    EXPECT_EQ(s.values["lb2"], 1);
    EXPECT_TRUE(flash_in(state) == image_of(1024));
}

TEST(MallowChip, WrongModelSelectedProgramsOnlyItsOwnSize) {
    // An AT89C4051 in the socket with the AT89C2051 selected: the first
    // 2048 bytes are programmed, the rest stays erased.
    const std::string dir = all03test::temp_dir("mallow_wrong_model");
    const std::string in = dir + "/in.bin", state = dir + "/chip.sim";
    all03test::write_file(in, image_of(4096));
    Result r = run_mallow({in}, "2\n\nP\n\nq", "at89c4051,state=" + state);
    EXPECT_TRUE(has(r.out, "OK!"));
    const std::string f = flash_in(state);
    EXPECT_TRUE(f.substr(0, 2048) == image_of(4096).substr(0, 2048));
    EXPECT_TRUE(f.substr(2048) == std::string(2048, '\xff'));
}

}  // namespace
