// yarrow's chip commands in-process: the frame, the refusal when
// uncalibrated, what each command gives the chip (mode code, address, data,
// VPP and the width of every PROG pulse), the time-outs and the image keys.
#include <cstdio>

#include "run_program.h"
#include "yarrow_fixture.h"

namespace yarrowtest {
namespace {

// title and action are the exact screen texts printed before and after the insert prompt. key
// selects the expected result in the empty-socket test and otherwise labels failures; programs
// decides whether the 12 V setting should reach EA/VPP.
struct Command {
    char key;
    void (*run)();
    const char* title;
    const char* action;
    bool programs;  // gets VHH on EA/VPP at 12 V
};

// Row order matters: tests take the erase as [4], the signature as [5] and the lock bits as [6],
// so a row inserted before them makes those tests expect the wrong title.
const Command chip_commands[] = {
    {'P', yarrow::write, "*** WRITE FLASH ***\n\n", "WRITING...\n", true},
    {'R', yarrow::read, "*** READ FLASH ***\n\n", "READING...\n", false},
    {'B', yarrow::blank_check, "*** BLANK CHECK ***\n\n", "CHECKING...\n", false},
    {'V', yarrow::verify, "*** VERIFY ***\n\n", "VERIFYING...\n", false},
    {'E', yarrow::erase, "*** CHIP ERASE ***\n\n", "ERASING...\n", true},
    {'S', yarrow::read_signature, "*** READ SIGNATURE ***\n\n", "READING...\n", false},
    {'I', yarrow::write_lock_bits, "*** WRITE LOCK BITS ***\n\n", "WRITING...\n", true},
};

// Everything a calibrated command prints before its first result. Stripping it from the front of
// the output leaves just the command's own work to compare.
std::string head(const Command& c) { return clear + c.title + insert_prompt + c.action; }

// The text after the last progress line.
std::string after_progress(const std::string& out) {
    // A progress line ends in a bare carriage return, so the last one marks where the results
    // begin: "Address: 0fff\r\nOK\n" yields "\nOK\n". Output without a carriage return comes back
    // whole.
    size_t at = out.rfind('\r');
    return at == std::string::npos ? out : out.substr(at + 1);
}

class YarrowFrame : public YarrowTest {
protected:
    // Valid only once PROG has gone high again: the probe fills in fall_ns when the pulse starts
    // and rise_ns in a later update, and the unsigned difference would wrap if rise_ns were the
    // smaller.
    uint64_t width(const ProbeChip::Pulse& p) const { return p.rise_ns - p.fall_ns; }
    // PROG pulse widths: the delay loop may run up to 2 % off.
    void expect_width(const ProbeChip::Pulse& p, double pulse_ms, const std::string& what) {
        // The fixed 0.005 ms matters for short pulses: 0.1 ms may measure 0.098 to 0.107 ms, while
        // 10 ms may measure 9.8 to 10.205 ms.
        const double w = static_cast<double>(width(p)) / ms;
        EXPECT_GE(w, pulse_ms * 0.98) << what;
        EXPECT_LE(w, pulse_ms * 1.02 + 0.005) << what;
    }
    // VHH was switched off EA/VPP (register 0xF3, bit 6) by the command
    // itself, before the programmer's reset, which begins with the VOP
    // switches (0xE8).
    bool vhh_off_before_reset() const {
        // Writes are scanned in the order they were made, and a cleared bit 6 counts only after a
        // set one. A command that never switches VHH on therefore gives false, the same as one
        // that left it to the reset.
        bool on = false;
        for (const auto& w : wire.writes) {
            if (w.id == 0xf3) {
                if (w.value & 0x40) on = true;
                else if (on) return true;
            }
            // An 0xE8 write means the reset came first only if VHH is on at that moment; earlier
            // ones are passed over.
            if (on && w.id == 0xe8) return false;
        }
        return false;
    }
    // When VHH was first switched off EA/VPP after being on; 0 if never.
    uint64_t vhh_off_ns() const {
        // Takes the first change from on to off, so later writes that clear the bit again do not
        // move the time. Callers must rule out 0 before subtracting from it.
        bool on = false;
        for (const auto& w : wire.writes) {
            if (w.id != 0xf3) continue;
            if (w.value & 0x40)
                on = true;
            else if (on)
                return w.ns;
        }
        return 0;
    }
    // Looks wider than the 0xF3 helpers: a nonzero value written to any register from 0xF0 to 0xF6
    // counts, whichever bit is set.
    bool vhh_ever_switched() const {
        for (const auto& w : wire.writes)
            if (w.id >= 0xf0 && w.id <= 0xf6 && w.value) return true;
        return false;
    }
};

// With no chip inserted nothing pulls the data bus low, so reads give 0xFF, and the write pass
// meets no time-out because RDY/BSY is not held low either.
TEST_F(YarrowFrame, EmptySocketEveryCommandRunsItsFrameAndEndsWithOk) {
    for (const Command& c : chip_commands) {
        // Each command needs a fresh image: the read pass fills it with 0xFF, and without the
        // reset the verify would then find no errors instead of 8192.
        reset_module();
        std::string out = run("\n", c.run);
        // An assertion rather than an expectation, since the substr below throws when the output
        // is shorter than the expected head.
        ASSERT_EQ(out.find(head(c)), 0u) << c.key << out.substr(0, 200);
        const std::string work = out.substr(head(c).size());
        switch (c.key) {
            case 'P':
                // A never-loaded image: 0x00 at every address.
                EXPECT_EQ(count(work, "Address: "), 0x2000);
                EXPECT_EQ(after_progress(work), "\nOK\n");
                break;
            case 'R':
                EXPECT_EQ(count(work, "Address: "), 0x2000);
                EXPECT_EQ(after_progress(work), "\nOK\n");
                EXPECT_EQ(yarrow::flash[0], 0xff) << "the released bus reads high";
                EXPECT_EQ(yarrow::flash[0x1fff], 0xff);
                EXPECT_EQ(yarrow::flash[0x2000], 0x00) << "beyond the model's size";
                break;
            case 'B': EXPECT_EQ(after_progress(work), "\nFlash is blank\nOK\n"); break;
            // The image holds 0x00 and the empty bus reads 0xFF, so all 0x2000 addresses mismatch,
            // which is 8192 in decimal.
            case 'V': EXPECT_EQ(after_progress(work), "\nErrors: 8192\nOK\n"); break;
            case 'E': EXPECT_EQ(work, "OK\n"); break;
            case 'S': EXPECT_EQ(work, "Signature[0]=ff\nSignature[1]=ff\nSignature[2]=ff\nOK\n"); break;
            case 'I': EXPECT_EQ(work, "OK\n") << "no lock bit set to 0"; break;
        }
        expect_programmer_off();
    }
}

// The explicit length of 8 keeps the NUL that starts the two-part key; a string built from the
// bare literal would end after Esc and never supply the Enter.
TEST_F(YarrowFrame, InsertPromptWaitsForEnterOnly) {
    // Letters, Esc, a two-part key (Left) and a blank are dropped.
    std::string out = run(std::string("ab\x1b\x00\x4b q\n", 8), yarrow::erase);
    EXPECT_EQ(out, head(chip_commands[4]) + "OK\n");
}

TEST_F(YarrowFrame, UncalibratedCommandsStopBeforeTheTitleAndPowerNothing) {
    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    // A lock bit at 0 is a request to program it, so the lock-bit command has real work to refuse
    // here.
    yarrow::lock_bit_1 = 0;
    for (const Command& c : chip_commands) {
        // A marker that a read pass would overwrite with whatever the bus gives. It is set again
        // for each command, so a failure points at the command that touched it.
        yarrow::flash[7] = 0x42;
        wire.clear();
        // No key is supplied, because the refusal has to come before the insert prompt asks for
        // one.
        std::string out = run("", c.run);
        EXPECT_EQ(out, clear + err + "Timing not OK!\n") << c.key;
        EXPECT_EQ(vcc_switch_ons(), 0) << c.key;
        EXPECT_EQ(yarrow::flash[7], 0x42) << c.key;
        EXPECT_EQ(yarrow::lock_bit_1, 0) << c.key;
    }
    // Calibration outlives the test, so it is restored here for whatever runs next in the same
    // process.
    ASSERT_EQ(test_timer(), 0);
}

TEST_F(YarrowFrame, ProgramPulsesOnlyNonBlankBytesWithEachSetting) {
    struct Case {
        int model;
        int voltage;
        int long_delay;
    };
    // Both voltages are run with each model. long_delay selects the pulse expected below: 0 means
    // 0.1 ms and 1 means 10 ms.
    const Case cases[] = {{2, 12, 0}, {2, 5, 0}, {1, 12, 1}, {1, 5, 1}};
    for (const Case& c : cases) {
        reset_module();
        ProbeChip& probe = insert_probe();
        // RDY/BSY stays low for 1.5 ms after each pulse, so a write that did not wait would start
        // its next pulse visibly too early.
        probe.busy_ns = 1500 * us;
        if (c.model == 1) yarrow::set_model_at89c51();
        yarrow::programming_voltage = c.voltage;
        yarrow::long_delay = c.long_delay;
        // Blank bytes get no pulse, so filling the image with 0xFF leaves only the bytes set below
        // to be programmed.
        std::memset(yarrow::flash, 0xff, sizeof yarrow::flash);
        // The addresses cover the first byte and the last byte of each model. 0xFE and 0x7F differ
        // from blank in a single bit, so the skip has to compare the whole byte.
        yarrow::flash[0x0000] = 0x12;
        yarrow::flash[0x0123] = 0x00;
        yarrow::flash[0x0fff] = 0xfe;
        yarrow::flash[0x1000] = 0x34;  // beyond the AT89C51
        yarrow::flash[0x1fff] = 0x7f;
        wire.clear();
        std::string out = run("\n", yarrow::write);
        const std::string what = "89C5" + std::to_string(c.model) + " " + std::to_string(c.voltage) + "V";
        // Progress is printed for skipped bytes too, so the count is the model's full size, and
        // the last line shows 0fff or 1fff.
        const unsigned size = c.model == 1 ? 0x1000 : 0x2000;
        EXPECT_EQ(count(out, "Address: "), static_cast<int>(size)) << what;
        char last[32];
        std::snprintf(last, sizeof last, "Address: %04x\r\nOK\n", size - 1);
        EXPECT_TRUE(contains(out, last)) << what;

        std::vector<std::pair<uint16_t, uint8_t>> want = {{0x0000, 0x12}, {0x0123, 0x00}, {0x0fff, 0xfe}};
        if (c.model == 2) want.insert(want.end(), {{0x1000, 0x34}, {0x1fff, 0x7f}});
        // The loop below indexes the pulses by the size of want, so a wrong count has to stop the
        // test here.
        ASSERT_EQ(probe.pulses.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            const ProbeChip::Pulse& p = probe.pulses[i];
            EXPECT_EQ(p.code, yarrow::fpm_write_code) << what;
            EXPECT_EQ(p.address, want[i].first) << what;
            EXPECT_EQ(p.data, want[i].second) << what;
            EXPECT_TRUE(p.rst_high && p.psen_low && p.oscillator) << what;
            if (c.voltage == 12) {
                EXPECT_NEAR(p.vpp_volts, 12.0, 0.25) << what;
            } else {
                EXPECT_LT(p.vpp_volts, 5.5) << what;
            }
            expect_width(p, c.long_delay ? 10.0 : 0.1, what);
            if (i > 0) {
                // Measured from the previous rising edge, where the probe starts its busy time, to
                // the next falling edge.
                EXPECT_GE(p.fall_ns, probe.pulses[i - 1].rise_ns + probe.busy_ns) << what << ": waited for ready";
            }
        }
        // At 5 V the switch is never turned on, so this helper and the next one both have to give
        // false.
        EXPECT_EQ(vhh_off_before_reset(), c.voltage == 12) << what;
        EXPECT_EQ(vhh_ever_switched(), c.voltage == 12) << what;
        // The whole pass runs within one power-up; the supply is not cycled between bytes.
        EXPECT_EQ(probe.power_ups, 1);
        expect_programmer_off();
    }
}

// 0x00 is data and not a blank byte, so an image nobody loaded is programmed in full: 0x1000
// pulses for this model.
TEST_F(YarrowFrame, NeverLoadedImageProgramsZeroAtEveryAddressInOrder) {
    ProbeChip& probe = insert_probe();
    yarrow::set_model_at89c51();
    run("\n", yarrow::write);
    ASSERT_EQ(probe.pulses.size(), 0x1000u);
    for (unsigned a = 0; a < 0x1000; ++a) {
        // Asserting stops at the first wrong address instead of reporting up to 4096 failures.
        ASSERT_EQ(probe.pulses[a].address, a);
        ASSERT_EQ(probe.pulses[a].data, 0x00);
    }
}

TEST_F(YarrowFrame, ProgramTimeOutStopsThePassAndSwitchesVhhOffFirst) {
    ProbeChip& probe = insert_probe();
    // The probe asks hang at the rising edge of each pulse; true keeps RDY/BSY low until the next
    // power-up.
    probe.hang = [](const ProbeChip::Pulse& p) { return p.address == 0x0123; };
    std::memset(yarrow::flash, 0xff, sizeof yarrow::flash);
    // 0x0010 completes normally, 0x0123 never becomes ready, and 0x0200 would add a third pulse if
    // the pass went on after the time-out.
    yarrow::flash[0x0010] = 0x55;
    yarrow::flash[0x0123] = 0x00;
    yarrow::flash[0x0200] = 0xaa;
    wire.clear();
    std::string out = run("\n", yarrow::write);
    ASSERT_EQ(probe.pulses.size(), 2u) << "no pulse after the time-out";
    EXPECT_EQ(probe.pulses[1].address, 0x0123);
    // The error follows the progress line of the failing address, and the command still finishes
    // with its usual OK.
    EXPECT_TRUE(contains(out, "Address: 0123\r" + err + "Timeout in writing flash at address 0123!\n\nOK\n")) << out.substr(out.size() - 200);
    EXPECT_FALSE(contains(out, "Address: 0124"));
    EXPECT_TRUE(vhh_off_before_reset());
    // The time-out took 5 x one_ms polls of RDY/BSY.
    EXPECT_GE(wire.miso_reads, static_cast<long>(5 * get_one_ms()));
    expect_programmer_off();
}

// The four combinations of voltage and pulse setting have to give the same single pulse; only the
// level on EA/VPP differs.
TEST_F(YarrowFrame, EraseIsOneElevenMillisecondPulseWhateverThePulseSetting) {
    for (int voltage : {12, 5})
        for (int long_delay : {0, 1}) {
            reset_module();
            ProbeChip& probe = insert_probe();
            yarrow::programming_voltage = voltage;
            yarrow::long_delay = long_delay;
            std::string out = run("\n", yarrow::erase);
            EXPECT_EQ(out, head(chip_commands[4]) + "OK\n");
            ASSERT_EQ(probe.pulses.size(), 1u);
            const ProbeChip::Pulse& p = probe.pulses[0];
            EXPECT_EQ(p.code, yarrow::fpm_chip_erase);
            // The erase sets no address, so all 13 lines A0 to A12 are still high, which decodes
            // to 0x1FFF.
            EXPECT_EQ(p.address, 0x1fff) << "left at all ones";
            EXPECT_EQ(p.data, 0xff) << "bus released";
            // With the 2 % tolerance this accepts 10.78 to 11.225 ms, so even the shortest
            // accepted pulse is longer than 10 ms.
            expect_width(p, 11.0, "erase: 10 ms with a margin for a delay loop 2 % short");
            if (voltage == 12) {
                EXPECT_NEAR(p.vpp_volts, 12.0, 0.25);
            } else {
                EXPECT_LT(p.vpp_volts, 5.5);
            }
            expect_programmer_off();
        }
}

TEST_F(YarrowFrame, VppStaysTghslAfterTheLastPulseOfEachCommand) {
    // A chip that is ready at once, so no RDY/BSY wait holds VPP either.
    const struct {
        const char* what;
        void (*run)();
    } commands[] = {{"erase", yarrow::erase}, {"write", yarrow::write}, {"lock bits", yarrow::write_lock_bits}};
    for (const auto& c : commands) {
        reset_module();
        ProbeChip& probe = insert_probe();
        // The smaller model halves the write pass. The image is still 0x00 after the reset, so
        // that pass does give pulses.
        yarrow::set_model_at89c51();
        // Without bits set to 0 the lock-bit command would give no pulse and there would be no
        // hold time to measure.
        yarrow::lock_bit_1 = yarrow::lock_bit_2 = yarrow::lock_bit_3 = 0;
        wire.clear();
        run("\n", c.run);
        ASSERT_FALSE(probe.pulses.empty()) << c.what;
        const uint64_t off = vhh_off_ns();
        // 0 means VHH was never switched off, and the unsigned subtraction below would then wrap
        // to a huge hold time.
        ASSERT_NE(off, 0u) << c.what;
        const uint64_t hold = off - probe.pulses.back().rise_ns;
        EXPECT_GE(hold, 10 * us) << c.what << ": tGHSL";
        // 49 us is the nominal 50 us less the 2 % the delay loop may fall short.
        EXPECT_GE(hold, 49 * us) << c.what << ": 0.05 ms";
        EXPECT_LT(hold, 100 * us) << c.what;
    }
}

// A setting of 0 asks for the bit to be programmed and 1 leaves it alone, so {0, 1, 0} gives two
// pulses, for bits 1 and 3.
TEST_F(YarrowFrame, LockBitsAreWrittenInOrderOnePulseEach) {
    struct Case {
        int lb1, lb2, lb3;
        std::vector<int> codes;
        const char* lines;
    };
    // The codes use the probe's bit order, P2.6, P2.7, P3.6, P3.7 from bit 0 up: 0x5 for lock bit
    // 3 means P2.6 and P3.6 high and the other two low.
    const Case cases[] = {
        {1, 1, 1, {}, ""},
        {0, 1, 0, {0xf, 0x5}, "WRITING LOCK BIT 1\nWRITING LOCK BIT 3\n"},
        {0, 0, 0, {0xf, 0x3, 0x5}, "WRITING LOCK BIT 1\nWRITING LOCK BIT 2\nWRITING LOCK BIT 3\n"},
        {1, 0, 1, {0x3}, "WRITING LOCK BIT 2\n"},
    };
    for (int long_delay : {0, 1})
        for (const Case& c : cases) {
            reset_module();
            ProbeChip& probe = insert_probe();
            probe.busy_ns = 1500 * us;
            yarrow::long_delay = long_delay;
            yarrow::lock_bit_1 = c.lb1;
            yarrow::lock_bit_2 = c.lb2;
            yarrow::lock_bit_3 = c.lb3;
            std::string out = run("\n", yarrow::write_lock_bits);
            EXPECT_EQ(out, head(chip_commands[6]) + c.lines + "OK\n");
            std::vector<int> codes;
            for (const ProbeChip::Pulse& p : probe.pulses) {
                codes.push_back(p.code);
                // Each lock pulse is given at address 0x30 with the data bus released, hence 0xFF
                // on the data pins.
                EXPECT_EQ(p.address, 0x30);
                EXPECT_EQ(p.data, 0xff);
                EXPECT_NEAR(p.vpp_volts, 12.0, 0.25);
                expect_width(p, long_delay ? 10.0 : 0.1, "lock bit");
            }
            EXPECT_EQ(codes, c.codes) << c.lines;
            for (size_t i = 1; i < probe.pulses.size(); ++i)
                EXPECT_GE(probe.pulses[i].fall_ns, probe.pulses[i - 1].rise_ns + probe.busy_ns);
            // Programming a bit does not set its variable back to 1, so running the command again
            // would program the same bits again.
            EXPECT_EQ((std::vector<int>{yarrow::lock_bit_1, yarrow::lock_bit_2, yarrow::lock_bit_3}),
                      (std::vector<int>{c.lb1, c.lb2, c.lb3}))
                << "settings kept";
            EXPECT_EQ(probe.power_ups, 1);
            expect_programmer_off();
        }
}

TEST_F(YarrowFrame, LockBitTimeOutSkipsTheRemainingBits) {
    ProbeChip& probe = insert_probe();
    // The chip hangs from the first pulse on, so a second pulse could only come from a command
    // that ignored the time-out.
    probe.hang = [](const ProbeChip::Pulse&) { return true; };
    yarrow::lock_bit_1 = yarrow::lock_bit_2 = yarrow::lock_bit_3 = 0;
    std::string out = run("\n", yarrow::write_lock_bits);
    EXPECT_EQ(out, head(chip_commands[6]) + "WRITING LOCK BIT 1\n" + err + "Timeout in writing lock bits!\nOK\n");
    ASSERT_EQ(probe.pulses.size(), 1u);
    EXPECT_EQ(probe.pulses[0].code, yarrow::fpm_write_lock_bit_1);
    EXPECT_TRUE(vhh_off_before_reset());
    expect_programmer_off();
}

// Two independent views are checked: the VHH switch registers the command wrote, and the highest
// EA/VPP level the probe saw while powered.
TEST_F(YarrowFrame, FiveVoltsNeverPutsVhhOnAPinTwelveOnlyForProgramEraseAndLocks) {
    for (int voltage : {5, 12})
        for (const Command& c : chip_commands) {
            reset_module();
            ProbeChip& probe = insert_probe();
            yarrow::programming_voltage = voltage;
            // Gives the lock-bit command pulses to make, so its 12 V case really switches VHH on.
            yarrow::lock_bit_1 = yarrow::lock_bit_2 = yarrow::lock_bit_3 = 0;
            yarrow::set_model_at89c51();
            // Drops the register writes made during set-up, so only those of the command are
            // judged.
            wire.clear();
            run("\n", c.run);
            const bool vhh = voltage == 12 && c.programs;
            EXPECT_EQ(vhh_ever_switched(), vhh) << c.key << " at " << voltage;
            if (vhh) {
                EXPECT_NEAR(probe.max_vpp_volts, 12.0, 0.25) << c.key;
            } else {
                EXPECT_LT(probe.max_vpp_volts, 5.5) << c.key << " at " << voltage;
            }
        }
}

// A chip whose flash holds a pattern and whose signature is 1E 51 FF.
int pattern(uint16_t a) { return (a * 7 + 0x5a) & 0xff; }
// -1 tells the probe to drive nothing, so any other mode code reads as a released bus. The
// signature comes from 0x30 and 0x31; further addresses give 0xFF.
int answer(int code, uint16_t a) {
    if (code == yarrow::fpm_read_code) return pattern(a);
    if (code == yarrow::fpm_read_signature) return a == 0x30 ? 0x1e : a == 0x31 ? 0x51 : 0xff;
    return -1;
}

TEST_F(YarrowFrame, ReadVerifyBlankCheckAndSignatureReadThePort) {
    ProbeChip& probe = insert_probe();
    probe.answer = answer;
    run("\n", yarrow::read);
    for (unsigned a = 0; a < 0x2000; ++a) ASSERT_EQ(yarrow::flash[a], pattern(static_cast<uint16_t>(a))) << a;
    EXPECT_TRUE(probe.pulses.empty()) << "reading gives no PROG pulse";

    EXPECT_TRUE(contains(run("\n", yarrow::verify), "\nErrors: 0\nOK\n"));
    // Flipping a bit guarantees a mismatch whatever the pattern holds there. The three changed
    // bytes include the first and last address, so a pass that missed either end would report
    // fewer than 3 errors.
    yarrow::flash[0] ^= 1;
    yarrow::flash[0x1000] ^= 0x80;
    yarrow::flash[0x1fff] = 0;
    EXPECT_TRUE(contains(run("\n", yarrow::verify), "\nErrors: 3\nOK\n"));
    EXPECT_EQ(yarrow::flash[0x1fff], 0) << "verify leaves the image";

    // The multiplier 7 is odd, so the pattern reaches 0xFF once in every 256 addresses. Of the
    // 8192 bytes 32 are blank, which leaves 8160 errors.
    int not_ff = 0;
    for (unsigned a = 0; a < 0x2000; ++a) not_ff += pattern(static_cast<uint16_t>(a)) != 0xff;
    EXPECT_TRUE(contains(run("\n", yarrow::blank_check), "\nFlash not blank - " + std::to_string(not_ff) + " errors!\nOK\n"));

    const std::string sig = run("\n", yarrow::read_signature);
    EXPECT_EQ(sig, head(chip_commands[5]) + "Signature[0]=1e\nSignature[1]=51\nSignature[2]=ff\nOK\n");
    EXPECT_EQ((std::vector<int>{yarrow::signature[0], yarrow::signature[1], yarrow::signature[2]}),
              (std::vector<int>{0x1e, 0x51, 0xff}));

    // The AT89C51 reads 4096 bytes; the rest of the image stays.
    yarrow::set_model_at89c51();
    // 0x11 differs from pattern(0xfff), which is 0x53, so the last byte read and the first byte
    // left alone can be told apart.
    std::memset(yarrow::flash, 0x11, sizeof yarrow::flash);
    std::string out = run("\n", yarrow::read);
    EXPECT_EQ(count(out, "Address: "), 0x1000);
    EXPECT_EQ(yarrow::flash[0xfff], pattern(0xfff));
    EXPECT_EQ(yarrow::flash[0x1000], 0x11);
}

// 0xFE at one address has a single bit cleared, which is enough to count as not blank.
TEST_F(YarrowFrame, BlankCheckCountsOneStrayByte) {
    ProbeChip& probe = insert_probe();
    probe.answer = [](int code, uint16_t a) { return code == yarrow::fpm_read_code && a == 0x0abc ? 0xfe : 0xff; };
    EXPECT_TRUE(contains(run("\n", yarrow::blank_check), "\nFlash not blank - 1 errors!\nOK\n"));
}

// The register accesses of a command through the data port, "w<id>" for a
// write and "r<id>" for a read, each followed by a blank.
class YarrowAccesses : public YarrowFrame {
protected:
    // Runs the command with a hook on the port accesses and returns the whole log, power-up and
    // shutdown included. Tests therefore count step strings in it instead of comparing it in full.
    std::string accesses(void (*command)()) {
        std::string log;
        uint8_t selected = 0;
        wire.also = [&](const sim::PortAccess& a) {
            char token[8];
            // A write to the base port selects a register and an access to base + 2 then reaches
            // it, so each token carries the id selected last. Accesses to other ports are left
            // out.
            if (a.out && a.port == sim::Card::default_base) selected = a.value;
            if (a.port != sim::Card::default_base + 2) return;
            std::snprintf(token, sizeof token, "%c%02X ", a.out ? 'w' : 'r', selected);
            log += token;
        };
        run("\n", command);
        // The hook captures log and selected by reference, so it has to be removed before these
        // locals go out of scope.
        wire.also = nullptr;
        return log;
    }
};

// A0-A7 in one write (0xE0), A8-A11 (0xE2) and A12 (0xE3) pin by pin.
const std::string address_step = "wE0 wE2 wE2 wE2 wE2 wE3 ";
// D0-D6 (0xE4, pins 39-33) and D7 (0xE3, pin 32), D0 first.
const std::string data_step = "wE4 wE4 wE4 wE4 wE4 wE4 wE4 wE3 ";
// RDY/BSY (pin 14, 0xE1): latch 1, then its level read.
const std::string rdy_step = "wE1 rE1 ";
// One address of a read pass: address, RDY/BSY released, the bus released
// and read, 0xE4 first.
const std::string read_step = address_step + rdy_step + data_step + "rE4 rE3 ";
// One programmed byte with a chip that is ready at once: address, data,
// RDY/BSY released, PROG low and high (pin 30, 0xE3), one poll of RDY/BSY.
const std::string write_step = address_step + data_step + rdy_step + "wE3 wE3 " + rdy_step;
// The mode code: P2.6 and P2.7 (0xE3), P3.6 (0xE1), P3.7 (0xE2).
const std::string mode_step = "wE3 wE3 wE1 wE2 ";

TEST_F(YarrowAccesses, RdyBsyIsReleasedBeforeEveryReadAndEveryPulse) {
    insert_probe();
    yarrow::set_model_at89c51();
    for (void (*command)() : {yarrow::read, yarrow::blank_check, yarrow::verify}) {
        const std::string log = accesses(command);
        // The two counts work together: the first proves the complete step at each address, the
        // second that RDY/BSY is read nowhere else.
        EXPECT_EQ(count(log, read_step), 0x1000);
        EXPECT_EQ(count(log, "rE1 "), 0x1000) << "one release per address, nothing else";
    }
    std::string log = accesses(yarrow::read_signature);
    EXPECT_EQ(count(log, read_step), 3);
    EXPECT_EQ(count(log, "rE1 "), 3);

    std::memset(yarrow::flash, 0xff, sizeof yarrow::flash);
    yarrow::flash[0x0001] = 0x00;
    yarrow::flash[0x0800] = 0x5a;
    yarrow::flash[0x0fff] = 0x7f;
    log = accesses(yarrow::write);
    // Address 0 is blank and skipped without a register access, so the mode code is followed
    // directly by the step for address 1.
    EXPECT_EQ(count(log, mode_step + write_step), 1) << "the mode code once, before the first byte";
    EXPECT_EQ(count(log, write_step), 3);
    // Three programmed bytes read RDY/BSY twice each, once on its release before the pulse and
    // once in the poll after it.
    EXPECT_EQ(count(log, "rE1 "), 6) << "skipped bytes touch nothing";

    // Lock bit 2 stays at 1, so two pulses are expected, each with its own mode code and two reads
    // of RDY/BSY.
    yarrow::lock_bit_1 = yarrow::lock_bit_3 = 0;
    log = accesses(yarrow::write_lock_bits);
    // Address 0x30, the bus left released, as a write without its data.
    EXPECT_EQ(count(log, mode_step + address_step + rdy_step + "wE3 wE3 " + rdy_step), 2);
    EXPECT_EQ(count(log, "rE1 "), 4);

    // The erase: released once before its pulse, and no wait after it.
    log = accesses(yarrow::erase);
    // No address step stands between the mode code and the release of RDY/BSY, because the erase
    // leaves the address lines alone.
    EXPECT_EQ(count(log, mode_step + rdy_step + "wE3 wE3 "), 1);
    EXPECT_EQ(count(log, "rE1 "), 1);
    expect_programmer_off();
}

TEST_F(YarrowFrame, ImageFilesHoldTheModelsSize) {
    const std::string dir = all03test::temp_dir("yarrow_image_files");
    const std::string big = dir + "/big.bin";
    std::string bytes(0x2000, '\0');
    // Each byte is the low byte of three times its offset, so offset 0xFFF holds 0xFD, from
    // 0x2FFD.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 3);
    all03test::write_file(big, bytes);

    yarrow::set_model_at89c51();
    std::strcpy(yarrow::flash_file_name, big.c_str());
    // Enter alone accepts the name already in flash_file_name, which is why the path is copied
    // there first.
    std::string out = run("\n", yarrow::read_flash_buf_from_file);
    EXPECT_EQ(out.find(clear + "*** READ FILE TO FLASH BUFFER ***\n\n"), 0u);
    EXPECT_TRUE(contains(out, "Readed 4096 bytes of data\n"));
    EXPECT_EQ(yarrow::flash[0xfff], static_cast<unsigned char>(0xfff * 3));
    EXPECT_EQ(yarrow::flash[0x1000], 0) << "beyond the AT89C51";

    const std::string saved = dir + "/saved.bin";
    std::strcpy(yarrow::flash_file_name, saved.c_str());
    out = run("\n", yarrow::write_flash_buf_to_file);
    EXPECT_EQ(out.find(clear + "*** WRITE FLASH BUFFER TO FILE ***\n\n"), 0u);
    EXPECT_TRUE(contains(out, "Writed 4096 bytes of data\n"));
    // Closes the round trip: the saved file has to equal the first 0x1000 bytes of the larger file
    // that was loaded.
    EXPECT_EQ(all03test::read_file(saved), bytes.substr(0, 0x1000));

    // A file that cannot be opened still leaves the model's part at 0xFF.
    yarrow::set_model_at89c52();
    // The image above 0x0FFF was not loaded before this, so the 0xFF expected at 0x1FFF can only
    // come from this failed read.
    std::strcpy(yarrow::flash_file_name, (dir + "/missing.bin").c_str());
    out = run("\n", yarrow::read_flash_buf_from_file);
    EXPECT_TRUE(contains(out, "Error opening file ("));
    EXPECT_EQ(yarrow::flash[0x1fff], 0xff);
    EXPECT_EQ(yarrow::flash[0x2000], 0);
    expect_programmer_off();
}

}  // namespace
}  // namespace yarrowtest
