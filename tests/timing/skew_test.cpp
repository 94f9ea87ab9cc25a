// Every timed wait and pulse of the seven programs, read from the port
// trace of a whole-chip round trip with the delay loop calibrated 2 % short
// (skew=0.98) and 2 % long (skew=1.02): each at or above its datasheet
// figure (and within its window where the datasheet gives one), and each
// round trip ends with the chip and the saved image equal to the image.
// start= fixes the simulated time of day, so every run repeats exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chip_state.h"
#include "images.h"
#include "run_program.h"
#include "trace_timing.h"
#include "wire_decoder.h"

namespace {

using namespace all03test;

constexpr double us = 1000.0, ms = 1000000.0;  // in ns
constexpr const char* start = "start=30000";    // 08:20 in the simulated PC

// ---------------------------------------------------------------- the runs

// One run of a program: its keys, and texts its output must hold.
struct Step {
    std::string name;  // "erase", "program", "verify"
    std::string keys;
    std::vector<std::string> expect;
};

// The files of a round trip.
struct Files {
    std::string dir, flash, eeprom;
};

struct Program {
    std::string name;     // the row's program, also its test name
    std::string binary;   // sorrel, ...
    std::string chip;     // its ALL03_SIM name
    std::vector<std::string> options;
    std::string flash_memory, eeprom_memory;  // names in the state file; eeprom "" when none
    std::string flash_image, eeprom_image;
    std::string flash_out_suffix, eeprom_out_suffix;  // the read-back files: image name + suffix
    std::vector<Step> (*steps)(const Files&);
};

// Every byte value, in an order that changes from byte to byte.
std::string image(size_t size, unsigned seed) {
    std::string s;
    for (size_t a = 0; a < size; ++a) s += static_cast<char>((a * 37 + a / 256 + seed) & 0xff);
    return s;
}
// As image, without 0xFF: every byte gets programming pulses.
std::string no_ff_image(size_t size, unsigned seed) {
    std::string s = image(size, seed);
    std::replace(s.begin(), s.end(), '\xff', '\x5a');
    return s;
}

std::string command(char key) { return std::string(1, key) + "\n\n"; }
// The EEPROM file prompt of sorrel and borage: Backspace over the default
// name, then the path.
std::string eeprom_name(const std::string& path) { return std::string(12, '\x7f') + path + "\n"; }

std::vector<Step> sorrel_steps(const Files& f) {
    const std::string load = "2\n\n4" + eeprom_name(f.eeprom) + "\n";
    return {{"erase", command('E') + "q", {"ERASING...\nOK\n"}},
            {"program", load + command('P') + command('F') + "q", {"WRITING...\n"}},
            {"verify",
             load + command('V') + command('U') + command('R') + command('O') + "3.out\n\n5.out\n\nq",
             {"\nNo errors!\nOK\n", "\nNo errors!OK\n"}}};
}
std::vector<Step> fennel_steps(const Files&) {
    return {{"erase", "E\n\nq", {"ERASING...\nOK\n"}},
            {"program", "2\n\nP\n\nq", {"WRITING...\n"}},
            {"verify", "2\n\nV\n\nR\n\n3.back\n\nq", {"\nNo errors!\nOK\n"}}};
}
std::vector<Step> borage_steps(const Files& f) {
    const std::string load = "2\n\n4" + eeprom_name(f.eeprom) + "\n";
    return {{"erase", command('E') + "q", {"ERASING...\nOK\n"}},
            {"program", load + command('P') + command('F') + "q", {"WRITING...\n"}},
            {"verify",
             load + command('V') + command('U') + command('R') + command('O') + "3.out\n\n5.out\n\nq",
             {"\nErrors: 0\nOK\n"}}};
}
std::vector<Step> yarrow_steps(const Files&) {
    return {{"erase", command('E') + "q", {"ERASING...\nOK\n"}},
            {"program", "2\n\n" + command('P') + "q", {"WRITING...\n"}},
            {"verify", "2\n\n" + command('V') + command('R') + "3.out\n\nq", {"\nErrors: 0\nOK\n"}}};
}
std::vector<Step> mallow_steps(const Files& f) {
    // The save prompt: Home, Del over the name, then the read-back name.
    std::string save = "3\x1b[H";
    for (size_t i = 0; i < f.flash.size(); ++i) save += "\x1b[3~";
    save += f.flash + ".out\n\n";
    return {{"erase", "E\nq", {"ERASING...\n"}},
            {"program", "2\n\nP\n\nq", {"OK!                 \nPress <ENTER>"}},
            {"verify", "2\n\nV\n\nR\n" + save + "q", {"\nNo errors!\nPress <ENTER>"}}};
}
std::vector<Step> tansy_steps(const Files& f) {
    const std::string load = "2\n\n4" + std::string(9, '\b') + f.eeprom + "\n\n";  // over "eprom.bin"
    const std::string save_eeprom = "5.back\n\n";  // after the name loaded
    return {{"erase", "E\n\nq", {"ERASING...\nOK\n"}},
            {"program", load + "P\n\nF\n\nq", {"No errors @4.5V!\nNo errors @5.5V!\n\nOK\n"}},
            {"verify", load + "V\n\nU\n\nR\n\n3.back\n\nO\n\n" + save_eeprom + "q",
             {"No errors @4.5V!\nNo errors @5.5V!\n\nOK\n"}}};
}
template <char Type>
std::vector<Step> chervil_steps(const Files&) {
    const std::string select = std::string("T") + Type + "q\n";
    return {{"program", select + "2\n\nP\n\nq", {"WRITING"}},
            {"verify", select + "2\n\nV\n\nR\n\n3.back\n\nq", {"\nNo errors!\nOK\n"}}};
}

const std::vector<Program>& programs() {
    static const std::vector<Program> all = {
        {"sorrel", "sorrel", "at90s8515", {}, "flash", "eeprom", image(8192, 1), image(512, 2), ".out", ".out",
         sorrel_steps},
        {"fennel", "fennel", "at89s52", {}, "flash", "", image(8192, 3), "", ".back", "", fennel_steps},
        {"borage", "borage", "at90s8515", {}, "flash", "eeprom", image(8192, 4), image(512, 5), ".out", ".out",
         borage_steps},
        {"yarrow", "yarrow", "at89c52", {}, "flash", "", image(8192, 6), "", ".out", "", yarrow_steps},
        {"mallow", "mallow", "at89c4051", {"-40"}, "flash", "", image(4096, 7), "", ".out", "", mallow_steps},
        {"tansy", "tansy", "pic16f84", {}, "program", "eeprom", pic_words(1024), image(64, 8), ".back", ".back",
         tansy_steps},
        {"chervil_27256", "chervil", "27256", {}, "eprom", "", no_ff_image(32768, 9), "", ".back", "",
         chervil_steps<'A'>},
        {"chervil_27c512a", "chervil", "27c512a", {}, "eprom", "", no_ff_image(65536, 10), "", ".back", "",
         chervil_steps<'B'>},
    };
    return all;
}

const Program& program_named(const std::string& name) {
    for (const Program& p : programs())
        if (p.name == name) return p;
    ADD_FAILURE() << "no program " << name;
    return programs().front();
}

// What a round trip did: each step's output and decoded trace, and the
// chip and the read-back files at the end.
struct RoundTrip {
    std::map<std::string, Run> runs;
    std::map<std::string, std::unique_ptr<WireDecoder>> wires;
    sim::ChipState chip;
    std::string flash_back, eeprom_back;
};

std::string skew_tag(const std::string& skew) {
    std::string t = "skew" + skew;
    t.erase(std::remove(t.begin(), t.end(), '.'), t.end());
    return t;
}

// Runs a program's round trip once per test program and skew; the rows of
// that program share it.
const RoundTrip& round_trip(const Program& p, const std::string& skew) {
    static std::map<std::string, std::unique_ptr<RoundTrip>> done;
    const std::string key = p.name + "_" + skew_tag(skew);
    if (done.count(key)) return *done[key];
    auto rt = std::make_unique<RoundTrip>();
    Files f;
    f.dir = temp_dir("skew_" + key);
    f.flash = f.dir + "/flash.bin";
    f.eeprom = f.dir + "/eeprom.bin";
    write_file(f.flash, p.flash_image);
    if (!p.eeprom_image.empty()) write_file(f.eeprom, p.eeprom_image);
    const std::string state = f.dir + "/chip.sim";
    std::vector<std::string> args = p.options;
    args.push_back(f.flash);
    for (const Step& s : p.steps(f)) {
        const std::string trace = f.dir + "/" + s.name + ".trace";
        const std::string sim = p.chip + ",state=" + state + ",trace=" + trace + "," + start + ",skew=" + skew;
        Run r = run_on_sim(p.binary, args, s.keys, sim, 120);
        EXPECT_EQ(r.exit_code, 0) << s.name << ": " << r.err;
        for (const std::string& e : s.expect) EXPECT_NE(r.out.find(e), std::string::npos) << s.name << ": " << e;
        auto wire = std::make_unique<WireDecoder>();
        wire->set_pic_pins(PicPins{24, 23});
        wire->read_trace(read_file(trace));
        std::remove(trace.c_str());
        rt->runs[s.name] = std::move(r);
        rt->wires[s.name] = std::move(wire);
    }
    rt->chip = load_state(state);
    rt->flash_back = read_file(f.flash + p.flash_out_suffix);
    if (!p.eeprom_image.empty()) rt->eeprom_back = read_file(f.eeprom + p.eeprom_out_suffix);
    return *(done[key] = std::move(rt));
}

const char* const skews[] = {"0.98", "1.02"};

class RoundTripTest : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(RoundTripTest, ChipAndReadBackEqualTheImage) {
    const Program& p = program_named(std::get<0>(GetParam()));
    const RoundTrip& rt = round_trip(p, std::get<1>(GetParam()));
    for (const auto& [name, r] : rt.runs) {
        EXPECT_EQ(r.out.find("Timeout"), std::string::npos) << name;
        EXPECT_EQ(r.out.find("failure"), std::string::npos) << name;
    }
    EXPECT_TRUE(as_string(rt.chip.memories.at(p.flash_memory)) == p.flash_image) << p.flash_memory;
    EXPECT_TRUE(rt.flash_back == p.flash_image) << "the saved read-back";
    if (!p.eeprom_memory.empty()) {
        EXPECT_TRUE(as_string(rt.chip.memories.at(p.eeprom_memory)) == p.eeprom_image) << p.eeprom_memory;
        EXPECT_TRUE(rt.eeprom_back == p.eeprom_image) << "the saved EEPROM read-back";
    }
}

std::vector<std::tuple<std::string, std::string>> program_skews() {
    std::vector<std::tuple<std::string, std::string>> v;
    for (const Program& p : programs())
        for (const char* s : skews) v.emplace_back(p.name, s);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Skew, RoundTripTest, ::testing::ValuesIn(program_skews()),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + skew_tag(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------- the table

// One timed wait or pulse: where it is made, how to find it in the trace,
// and the datasheet's figure for it.
struct Row {
    std::string program;
    std::string name;       // the test's name
    std::vector<std::string> steps;  // the runs that make it
    std::string figure;     // the datasheet figure, with its source
    Span span;
    double min_ns;
    double max_ns = 0;      // 0: no upper bound
    long count = 0;         // spans expected in each step; 0: at least one
};

// Serial links: SCK rising (an instruction starts) or VCC off (the reset).
Event sck_rises_or_vcc_off(int sck, int vcc) { return begins({pin_high(sck)}) | ends({vcc_on(vcc)}); }

const std::vector<Row>& rows() {
    // AT90S8515 serial (sorrel): SCK pin 8, VCC pin 40.
    const Event s8515_next = sck_rises_or_vcc_off(8, 40);
    // AT89C52 (yarrow): ALE/PROG pin 30, EA/VPP pin 31.
    const SocketState c52_pulse = {pin_low(30), vhh_on(31)};
    // AT89C4051 (mallow): PROG pin 16, RST/VPP pin 11, VCC pin 30.
    const SocketState c4051_pulse = {pin_low(16), vhh_on(11)};
    // EPROMs (chervil): CE# pin 26, the 27256's VPP pin 7, the 27C512A's
    // OE#/VPP pin 28; every byte starts with its address (register 0xE0).
    const SocketState e256_pulse = {pin_low(26), vop_on(7)};
    const SocketState e512_pulse = {pin_low(26), vop_on(28)};
    Span e256_program = width(e256_pulse), e256_over = width(e256_pulse);
    e256_program.pick = Pick::all_but_last_of_group;
    e256_over.pick = Pick::last_of_group;
    e256_program.group = e256_over.group = write_to(0xe0);

    static const std::vector<Row> all = {
        // sorrel on the AT90S8515 (VCC 4.96 V: the 5 V column).
        {"sorrel", "power_up", {"erase", "program", "verify"},
         "AT90S8515: RESET and SCK low for 20 ms after power-up before Programming Enable",
         next(begins({vcc_on(40)}), begins({pin_high(8)})), 20 * ms},
        {"sorrel", "chip_erase_wait", {"erase"}, "AT90S8515: tWD_ERASE 8 ms after Chip Erase (VCC 5 V)",
         next(instruction({0xac, 0x80, 0, 0}, {0xff, 0xff, 0, 0}), s8515_next), 8 * ms},
        {"sorrel", "flash_write_7f_wait", {"program"},
         "AT90S8515: tWD_FLASH 4 ms after a flash write that polling cannot see (0x7F)",
         next(instruction({0x40, 0, 0, 0x7f}, {0xf7, 0, 0, 0xff}), s8515_next), 4 * ms},
        {"sorrel", "eeprom_write_7f_wait", {"program"}, "AT90S8515: tWD_EEPROM 4 ms after an EEPROM write of 0x7F",
         next(instruction({0xc0, 0, 0, 0x7f}, {0xff, 0, 0, 0xff}), s8515_next), 4 * ms},
        {"sorrel", "eeprom_write_80_wait", {"program"}, "AT90S8515: tWD_EEPROM 4 ms after an EEPROM write of 0x80",
         next(instruction({0xc0, 0, 0, 0x80}, {0xff, 0, 0, 0xff}), s8515_next), 4 * ms},

        // fennel on the AT89S52 (SCK pin 8, RST pin 9, VCC pin 40).
        {"fennel", "power_up", {"erase", "program", "verify"},
         "AT89S52: RST high with the clock running 10 ms after power-up before serial programming",
         next(begins({vcc_on(40), pin_high(9), osc_18_19_on()}), begins({pin_high(8)})), 10 * ms},
        {"fennel", "chip_erase_wait", {"erase"}, "AT89S52: tERASE 500 ms (chip erase instruction cycle)",
         next(instruction({0xac, 0x80, 0, 0}, {0xff, 0xff, 0, 0}), sck_rises_or_vcc_off(8, 40)), 500 * ms},
        {"fennel", "byte_write_wait", {"program"},
         "AT89S52: tSWC 64 tCLCL + 400 us, 0.43 ms at 3 MHz (the lowest serial programming clock)",
         next(instruction({0x40, 0, 0, 0}, {0xff, 0, 0, 0}), sck_rises_or_vcc_off(8, 40)), 0.43 * ms},

        // borage on the AT90S8515 in parallel mode (RESET pin 9, WR pin 13, BS pin 14).
        {"borage", "reset_low_before_12v", {"erase", "program", "verify"},
         "AT90S8515: RESET and BS low at least 100 ns before 12 V on RESET",
         next(begins({vcc_on(40), pin_low(9), pin_low(14)}), begins({vhh_on(9)})), 100},
        // OE# (pin 12) high: at power-up 12 V comes before WR and OE# are
        // raised, which is no pulse.
        {"borage", "chip_erase_pulse", {"erase"}, "AT90S8515: tWLWH_CE 5 ms (WR low for Chip Erase)",
         width({pin_low(13), pin_high(12), vhh_on(9)}), 5 * ms},

        // yarrow on the AT89C52 at 12 V with 0.1 ms pulses.
        {"yarrow", "chip_erase_pulse", {"erase"}, "AT89C51/52: chip erase with PROG low 10 ms", width(c52_pulse),
         10 * ms},
        {"yarrow", "program_pulse", {"program"}, "AT89C51/52: tGLGH 1-110 us (PROG width)", width(c52_pulse), 1 * us,
         110 * us},
        {"yarrow", "vpp_setup", {"erase", "program"}, "AT89C51/52: tSHGL 10 us (VPP setup to PROG low)",
         next(begins({vhh_on(31)}), begins(c52_pulse)), 10 * us},
        {"yarrow", "vpp_hold", {"erase", "program"}, "AT89C51/52: tGHSL 10 us (VPP hold after PROG)",
         last(ends(c52_pulse), ends({vhh_on(31)})), 10 * us},

        // mallow on the AT89C4051.
        {"mallow", "power_up", {"erase", "program", "verify"},
         "AT89C1051/2051/4051: RST and XTAL1 low over 10 ms after power-up",
         next(begins({vcc_on(30)}), begins({pin_high(11)})), 10 * ms},
        {"mallow", "chip_erase_pulse", {"erase"}, "AT89C1051/2051/4051: chip erase with PROG low 10 ms",
         width(c4051_pulse), 10 * ms},
        {"mallow", "erase_vpp_setup", {"erase"}, "AT89C1051/2051/4051: tSHGL 10 us (12 V on RST to PROG low)",
         next(begins({vhh_on(11)}), begins(c4051_pulse)), 10 * us},
        {"mallow", "erase_vpp_hold", {"erase"}, "AT89C1051/2051/4051: tGHSL 10 us (PROG high to 12 V off RST)",
         last(ends(c4051_pulse), ends({vhh_on(11)})), 10 * us},
        {"mallow", "program_pulse", {"program"}, "AT89C1051/2051/4051: tGLGH 1-110 us (PROG width)",
         width(c4051_pulse), 1 * us, 110 * us},
        {"mallow", "program_vpp_setup", {"program"}, "AT89C1051/2051/4051: tSHGL 10 us (12 V on RST to PROG low)",
         next(begins({vhh_on(11)}), begins(c4051_pulse)), 10 * us},
        {"mallow", "program_vpp_hold", {"program"}, "AT89C1051/2051/4051: tGHSL 10 us (PROG high to 12 V off RST)",
         last(ends(c4051_pulse), ends({vhh_on(11)})), 10 * us},

        // tansy on the PIC16F84 (RB6 clock pin 23, RB7 data pin 24, MCLR pin 15, VDD pin 26).
        {"tansy", "rb6_rb7_low_before_mclr", {"erase", "program", "verify"},
         "PIC16F84 programming: VDD up and RB6, RB7 low (Tset0 100 ns) before MCLR rises to VIHH",
         next(begins({vcc_on(26), pin_low(23), pin_low(24)}), begins({vhh_on(15)})), 100},
        {"tansy", "rb6_rb7_hold_after_mclr", {"erase", "program", "verify"},
         "PIC16F84 programming: Thld0 5 us (RB6, RB7 low after MCLR reaches VIHH)",
         next(begins({vhh_on(15)}), begins({pin_high(23)}) | begins({pin_high(24)})), 5 * us},
        {"tansy", "clock_low", {"erase", "program", "verify"},
         "PIC16F84 programming: Tdly2 1 us (clock low between a command and its data, the longest low time asked)",
         width({pin_low(23), vcc_on(26)}), 1 * us},
        {"tansy", "program_cycle", {"program"},
         "PIC16F84: program cycle 10 ms after Begin Programming (ROM and data EEPROM)",
         next(pic_command(0x08), sck_rises_or_vcc_off(23, 26)), 10 * ms},
        {"tansy", "erase_cycle", {"erase"}, "PIC16F84: erase cycle 10 ms after Begin Programming in the chip erase",
         next(pic_command(0x08), sck_rises_or_vcc_off(23, 26)), 10 * ms},

        // chervil: 27256 (intelligent programming) and 27C512A.
        {"chervil_27256", "program_pulse", {"program"},
         "27256: tPW 0.95-1.05 ms; a byte takes at its first pulse",
         e256_program, 0.95 * ms, 1.05 * ms, 32768},
        {"chervil_27256", "overprogram_pulse", {"program"},
         "27256: over-program pulse 3X ms for X pulses: 2.85-3.15 ms after one pulse",
         e256_over, 2.85 * ms, 3.15 * ms, 32768},
        {"chervil_27256", "vpp_setup", {"program"}, "27256: tVPS 2 us (VPP setup before CE# falls)",
         next(begins({vop_on(7)}), begins(e256_pulse)), 2 * us},
        {"chervil_27c512a", "program_pulse", {"program"},
         "27C512A: tPW 95-105 us; a byte takes at its first pulse", width(e512_pulse), 95 * us, 105 * us, 65536},
    };
    return all;
}


std::string row_key(const Row& r) { return r.program + "_" + r.name; }

class WaitTest : public ::testing::TestWithParam<std::tuple<size_t, std::string>> {};

TEST_P(WaitTest, AtOrAboveItsDatasheetFigure) {
    const Row& row = rows()[std::get<0>(GetParam())];
    const std::string& skew = std::get<1>(GetParam());
    const RoundTrip& rt = round_trip(program_named(row.program), skew);
    std::string measured;
    for (const std::string& step : row.steps) {
        ASSERT_TRUE(rt.wires.count(step)) << step;
        const std::vector<uint64_t> found = spans(*rt.wires.at(step), row.span);
        const auto [lo, hi] = std::minmax_element(found.begin(), found.end());
        char line[160];
        if (found.empty())
            std::snprintf(line, sizeof line, "%s: none; ", step.c_str());
        else
            std::snprintf(line, sizeof line, "%s: %zu, %.3f to %.3f us; ", step.c_str(), found.size(), *lo / us,
                          *hi / us);
        measured += line;
        if (row.count) {
            EXPECT_EQ(static_cast<long>(found.size()), row.count) << step << ": " << row.figure;
        } else {
            EXPECT_FALSE(found.empty()) << step << ": no such wait in the trace";
        }
        if (found.empty()) continue;
        EXPECT_GE(static_cast<double>(*lo), row.min_ns) << step << ": " << row.figure;
        if (row.max_ns > 0) {
            EXPECT_LE(static_cast<double>(*hi), row.max_ns) << step << ": " << row.figure;
        }
    }
    RecordProperty("measured", measured);
    std::printf("%s at skew=%s: %s(%s)\n", row_key(row).c_str(), skew.c_str(), measured.c_str(), row.figure.c_str());
}

std::vector<std::tuple<size_t, std::string>> row_skews() {
    std::vector<std::tuple<size_t, std::string>> v;
    for (size_t i = 0; i < rows().size(); ++i)
        for (const char* s : skews) v.emplace_back(i, s);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Skew, WaitTest, ::testing::ValuesIn(row_skews()), [](const auto& info) {
    const Row& r = rows()[std::get<0>(info.param)];
    return r.program + "_" + skew_tag(std::get<1>(info.param)) + "_" + r.name;
});

}  // namespace
