// The chip commands with no EPROM (an empty socket reads 0xFF) or with
// data lines held by stuck pins: the frame and texts, the read loop, the
// signature levels, the programming voltages and pulses, and the reset.
#include "chervil_fixture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "in_process.h"
#include "sleep.h"

namespace chervilfixture {
namespace {

// ANSI sequences: erase the display, then move the cursor home. A command that goes ahead and one
// that refuses for lack of calibration both begin their output with it.
const std::string cls = "\x1b[2J\x1b[H";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";

// Builds the address lines for the half-open range from..to, so progress(0, 0x8000) ends with
// 7fff. Each line ends in a carriage return alone, which is why the expected texts that follow it
// start with their own newline.
std::string progress(unsigned from, unsigned to) {
    std::string s;
    char line[32];
    for (unsigned a = from; a < to; ++a) {
        std::snprintf(line, sizeof line, "Address: %04x\r", a);
        s += line;
    }
    return s;
}

std::string insert(const char* model) { return std::string("Insert eprom ") + model + " and press <Enter>!\n"; }

// Adds a Sampler to the wire, so that a test can check both the register writes and the state of
// the socket at each read of the low data lines.
class ChervilOperations : public ChervilTest {
protected:
    // The base SetUp has to come first, because the sampler keeps a pointer to the card and needs
    // one that exists. The callback captures this, so it must not outlive the test object.
    void SetUp() override {
        ChervilTest::SetUp();
        sampler.watch(*card);
        wire.also = [this](const sim::PortAccess& a) { sampler.on_access(a); };
    }
    // Undoes SetUp in reverse: the callback goes first, then the pins that hold_data may have set,
    // and the base teardown runs last, on a card with no pin held.
    void TearDown() override {
        wire.also = nullptr;
        for (int p = 1; p <= 40; ++p) card->stick_pin(p, -1);
        ChervilTest::TearDown();
    }
    // Call this right before the command under test. Sample counts and pulses() cover whatever was
    // recorded since the last clearing, and pulses() also assumes that the registers start at 0,
    // as a closing reset leaves them.
    void start_over() {
        wire.clear();
        sampler.samples.clear();
    }
    // Holds all eight data lines, the high ones as well as the low ones, whatever the address. For
    // 0xf7, bit 3 is 0, so socket pin 21 is held at 0 and the other seven at 1. The level stays
    // until the next call or TearDown.
    void hold_data(int byte) {
        for (int b = 0; b < 8; ++b) card->stick_pin(data_pin[b], (byte >> b) & 1);
    }
    Sampler sampler;
};

// One chip command with the texts that frame it. The tests also compare the run pointer to tell
// which command a case is about.
struct Command {
    const char* name;
    void (*run)();
    const char* title;
    const char* action;
};

const Command read_cmd{"read", chervil::read, "*** READ MEMORY ***\n", "READING...\n"};
const Command blank_cmd{"blank check", chervil::blank_check, "*** BLANK CHECK ***\n", "CHECKING...\n"};
const Command verify_cmd{"verify", chervil::verify, "*** VERIFY PROGRAM MEMORY ***\n", "VERIFYING...\n"};
const Command signature_cmd{"signature", chervil::read_signature, "*** READ SIGNATURE ***\n", "READING...\n"};
const Command write_cmd{"program", chervil::write, "*** WRITE MEMORY ***\n", "WRITING...\n"};

// Everything a command prints before its own work. The keys typed at the prompt are not part of
// it, as they are not echoed.
std::string opening(const Command& c, const char* model) { return cls + c.title + insert(model) + c.action; }

TEST_F(ChervilOperations, OnlyProgrammingNeedsTheCalibration) {
    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    // An image of zeros would need a pulse at every address, so an empty write record comes from
    // the refusal and not from the skipping of 0xFF bytes.
    std::memset(chervil::eprom, 0x00, sizeof chervil::eprom);
    start_over();
    // No keys are supplied: the refusal has to come before the insert prompt, which would wait for
    // Enter.
    EXPECT_EQ(run("", chervil::write), cls + timing_error);
    EXPECT_TRUE(wire.writes.empty()) << "the card was touched";

    select_27256();
    for (const Command& c : {read_cmd, blank_cmd, verify_cmd, signature_cmd}) {
        std::string out = run("\n", c.run);
        EXPECT_EQ(out.rfind(opening(c, "27256"), 0), 0u) << c.name;
        EXPECT_EQ(out.substr(out.size() - 3), "OK\n") << c.name;
        expect_programmer_off();
    }
}

// An empty socket reads 0xFF on every address.
TEST_F(ChervilOperations, FrameAndResultsOnAnEmptySocket) {
    // The first pass uses the default 27C512A and the second the 27256. Nothing in the loop
    // switches back, so the order of the passes matters.
    for (int type = 0; type < 2; ++type) {
        if (type == 1) select_27256();
        const char* model = chervil::eprom_model;
        const unsigned size = static_cast<unsigned>(chervil::max_address);
        const std::string all = progress(0, size);
        struct Case {
            Command c;
            std::string work;
        };
        const Case cases[] = {
            {read_cmd, all + "\nOK\n"},
            {blank_cmd, all + "\nEprom is blank!\nOK\n"},
            {verify_cmd, all + "\nNo errors!\nOK\n"},
            {signature_cmd, "Signature[0]=ff\nSignature[1]=ff\nOK\n"},
            {write_cmd, "\nOK\n"},  // an image of 0xFF: nothing to program
        };
        for (const Case& k : cases) {
            std::memset(chervil::eprom, 0x00, sizeof chervil::eprom);
            // A read starts from zeros, so any 0xff found later came from the socket. The other
            // commands get 0xff only up to the type's size; on the 27256 the bytes from 0x8000 on
            // stay 0x00, and a verify or write running too far would show up in the output.
            if (k.c.run != chervil::read) std::memset(chervil::eprom, 0xff, size);
            start_over();
            EXPECT_EQ(run("\n", k.c.run), opening(k.c, model) + k.work) << model << " " << k.c.name;
            expect_programmer_off();
            if (k.c.run == chervil::read) {
                EXPECT_EQ(chervil::eprom[0], 0xff);
                EXPECT_EQ(chervil::eprom[size - 1], 0xff);
                // Only the 27256 has image bytes beyond its size to look at, the first at index
                // 0x8000; for the 27C512A the index would be 0x10000.
                if (size < 0x10000) {
                    EXPECT_EQ(chervil::eprom[size], 0x00) << "beyond the type: untouched";
                }
            }
            if (k.c.run == chervil::write) {
                EXPECT_TRUE(sampler.samples.empty()) << "no read-back";
                EXPECT_TRUE(pulses(0xe3, 1, 0).empty()) << "no CE# pulse";
                EXPECT_EQ(card->reg(reg_vop_en), 0) << "no VOP pulse";
            }
        }
    }
}

TEST_F(ChervilOperations, InsertPromptWaitsForEnterOnly) {
    // The letters and Esc are dropped silently: the output is the same as after Enter alone.
    EXPECT_EQ(run("ab\x1b\n", chervil::read_signature),
              opening(signature_cmd, "27C512A") + "Signature[0]=ff\nSignature[1]=ff\nOK\n");
}

TEST_F(ChervilOperations, BlankCheckAndVerifyCountTheBytes) {
    for (int type = 0; type < 2; ++type) {
        if (type == 1) select_27256();
        const int size = chervil::max_address;
        // Every address now differs from 0xFF, so the error count must equal the type's size:
        // 65536 in the first pass, 32768 in the second.
        hold_data(0xf7);  // D3 stuck low
        std::string out = run("\n", chervil::blank_check);
        EXPECT_TRUE(contains(out, "\nEprom not blank - " + std::to_string(size) + " errors!\nOK\n")) << size;

        std::memset(chervil::eprom, 0xf7, static_cast<size_t>(size));
        // The single mismatch sits at the last address, so a count of 1 also proves that the loop
        // reaches it.
        chervil::eprom[size - 1] = 0xf6;
        out = run("\n", chervil::verify);
        EXPECT_TRUE(contains(out, "\nCounted 1 errors!\nOK\n")) << size;
        chervil::eprom[size - 1] = 0xf7;
        out = run("\n", chervil::verify);
        EXPECT_TRUE(contains(out, "\nNo errors!\nOK\n")) << size;

        std::memset(chervil::eprom, 0x00, sizeof chervil::eprom);
        run("\n", chervil::read);
        EXPECT_EQ(chervil::eprom[0], 0xf7);
        EXPECT_EQ(chervil::eprom[size - 1], 0xf7);
        if (size < 0x10000) {
            EXPECT_EQ(chervil::eprom[size], 0x00);
        }
        expect_programmer_off();
    }
}

// Every address once, in order, with OE# and CE# low; on the 27256 socket
// pin 7 stays at VCC (the VPP pin, read here as address bit 15).
TEST_F(ChervilOperations, ReadLoopSetsEveryAddressWithTheChipSelected) {
    for (int type = 0; type < 2; ++type) {
        if (type == 1) select_27256();
        start_over();
        run("\n", chervil::verify);
        const unsigned size = static_cast<unsigned>(chervil::max_address);
        // The sample count is asserted before the loop because the loop indexes the samples by
        // address.
        ASSERT_EQ(sampler.samples.size(), size);
        for (unsigned a = 0; a < size; ++a) {
            const Sample& s = sampler.samples[a];
            // The sampler decodes socket pin 7 as bit 15, so with the 27256 selected a read of
            // address 0x0123 is recorded as 0x8123.
            const unsigned expect = type == 1 ? (a | 0x8000) : a;
            ASSERT_EQ(s.address, expect) << chervil::eprom_model << " read " << a;
            ASSERT_EQ(s.ce, 0);
            ASSERT_EQ(s.oe, 0);
            ASSERT_EQ(s.vcc_on_7, type == 1);
            ASSERT_EQ(s.vcc_code, vcc_5v0);
        }
    }
}

TEST_F(ChervilOperations, SignatureIsReadWith12VOnA9) {
    for (int type = 0; type < 2; ++type) {
        if (type == 1) select_27256();
        // The held lines ignore the address, so both signature bytes read 1e. That A0 really
        // changes between the two reads is shown by the samples, not by the text.
        hold_data(0x1e);
        start_over();
        std::string out = run("\n", chervil::read_signature);
        EXPECT_EQ(out, opening(signature_cmd, chervil::eprom_model) + "Signature[0]=1e\nSignature[1]=1e\nOK\n");
        EXPECT_EQ(chervil::signature[0], 0x1e);
        ASSERT_EQ(sampler.samples.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const Sample& s = sampler.samples[static_cast<size_t>(i)];
            // Socket pin 30 is A9. Its latch is high as well as its VOP switch on, so bit 9 is set
            // in the address expected below.
            EXPECT_TRUE(s.vop_on_30) << i;
            EXPECT_EQ(s.vop_code, vop_12v0) << i;
            EXPECT_EQ(s.vcc_code, vcc_5v0) << i;
            EXPECT_EQ(s.ce, 0) << i;
            EXPECT_EQ(s.oe, 0) << i;
            EXPECT_FALSE(s.vop_on_28 || s.vop_on_7) << i;
            // A0 selects the byte; every other address line is high (on
            // the 27256 pin 7 is VPP, at VCC).
            EXPECT_EQ(s.address, i == 0 ? 0xfffeu : 0xffffu) << i;
        }
        EXPECT_EQ(sampler.samples[0].a0, 0);
        EXPECT_EQ(sampler.samples[1].a0, 1);
        expect_programmer_off();
    }
}

// An empty socket never reads back the byte: the full number of pulses,
// then the failure line, and no later address is touched.
TEST_F(ChervilOperations, AByteThatNeverTakesGetsAllItsPulses) {
    struct Case {
        bool is_27256;
        size_t pulses;
        uint64_t pulse_ns;
    };
    for (const Case c : {Case{false, 10, 100 * us}, Case{true, 25, 1 * ms}}) {
        // Back to the 27C512A before each case. It must precede select_27256(), which it would
        // undo, and the filling of the image, which it clears.
        chervilfixture::reset_module();
        if (c.is_27256) select_27256();
        std::memset(chervil::eprom, 0xff, sizeof chervil::eprom);
        chervil::eprom[0x0123] = 0x00;
        // A second byte to program, after the one that fails. If the command went on, an "Address:
        // 0200" would appear in the output and further samples would be taken.
        chervil::eprom[0x0200] = 0x12;
        start_over();
        std::string out = run("\n", chervil::write);
        const char* model = chervil::eprom_model;
        EXPECT_EQ(out, opening(write_cmd, model) + "Address: 0123\rProgramming failure at address 0123\n\nOK\n")
            << model;
        expect_programmer_off();
        ASSERT_EQ(sampler.samples.size(), c.pulses) << model << ": one read-back per pulse";
        for (const Sample& s : sampler.samples) {
            // The mask removes bit 15, which on the 27256 is the VPP pin: 0x8123 becomes 0x0123.
            EXPECT_EQ(s.address & 0x7fff, 0x0123u) << model;
            EXPECT_EQ(s.oe, 0) << model;
            EXPECT_FALSE(s.vop_on_28) << model << ": VPP off for the read-back";
            EXPECT_EQ(s.vcc_code, c.is_27256 ? vcc_6v0 : vcc_6v5) << model;
            EXPECT_EQ(s.vop_code, c.is_27256 ? vop_12v5 : vop_13v0) << model;
            // The two types read back differently: the 27256 with CE# high again and VPP still on
            // pin 7, the 27C512A with CE# left low and VPP taken off OE#.
            EXPECT_EQ(s.ce, c.is_27256 ? 1 : 0) << model;
            EXPECT_EQ(s.vop_on_7, c.is_27256) << model;
        }
        // The pulse: VOP on OE#/VPP with CE# low (27C512A), or CE# low
        // under VPP on pin 7 (27256).
        const std::vector<Pulse> p = c.is_27256 ? pulses(0xe3, 1, 0) : pulses(0xeb, 3, 1);
        ASSERT_EQ(p.size(), c.pulses) << model << ": no over-program pulse after a failure";
        for (const Pulse& q : p) {
            // A pulse may run up to 5 % long but never short: 100 to 105 us for the 27C512A, 1 to
            // 1.05 ms for the 27256.
            EXPECT_GE(q.end - q.start, c.pulse_ns) << model;
            EXPECT_LT(q.end - q.start, c.pulse_ns + c.pulse_ns / 20) << model;
        }
        if (!c.is_27256) {
            const std::vector<Pulse> ce = pulses(0xe3, 1, 0);
            ASSERT_EQ(ce.size(), 1u) << "CE# low from the first pulse on";
            // Only starts are compared here and for VPP below: pulses() leaves out the closing
            // reset, so a level that lasts until then has an end of 0.
            EXPECT_GT(ce[0].start, p[0].start);
            EXPECT_LT(ce[0].start, p[0].start + 10 * us);
        } else {
            const std::vector<Pulse> vpp = pulses(0xe8, 6, 1);
            ASSERT_EQ(vpp.size(), 1u) << "VPP on pin 7 for the whole run";
            EXPECT_LT(vpp[0].start, p[0].start);
        }
    }
}

// Data lines stuck at 0x00 read back every byte of 0x00 at once.
TEST_F(ChervilOperations, AByteThatTakesAtOnceGetsOnePulse) {
    struct Case {
        bool is_27256;
        // The over-program pulse is 3 ms for each pulse the byte took, here 3 x 1 ms. Two bytes
        // therefore make four pulses on the 27256 and two on the 27C512A.
        std::vector<uint64_t> pulse_ns;  // per byte: the pulse, then the over-program pulse
    };
    for (const Case& c : {Case{false, {100 * us, 100 * us}}, Case{true, {1 * ms, 3 * ms, 1 * ms, 3 * ms}}}) {
        chervilfixture::reset_module();
        if (c.is_27256) select_27256();
        std::memset(chervil::eprom, 0xff, sizeof chervil::eprom);
        chervil::eprom[0x0010] = 0x00;
        // The last address of the 27256, 0x8000 - 1, so the programming loop has to run to its
        // end.
        chervil::eprom[0x7fff] = 0x00;
        hold_data(0x00);
        start_over();
        std::string out = run("\n", chervil::write);
        EXPECT_EQ(out, opening(write_cmd, chervil::eprom_model) + "Address: 0010\rAddress: 7fff\r\nOK\n");
        expect_programmer_off();
        const std::vector<Pulse> p = c.is_27256 ? pulses(0xe3, 1, 0) : pulses(0xeb, 3, 1);
        ASSERT_EQ(p.size(), c.pulse_ns.size()) << chervil::eprom_model;
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_GE(p[i].end - p[i].start, c.pulse_ns[i]) << i;
            EXPECT_LT(p[i].end - p[i].start, c.pulse_ns[i] + c.pulse_ns[i] / 20) << i;
        }
        // One read-back for each programmed byte: none follows the over-program pulse, and the
        // skipped 0xFF bytes are not read at all.
        EXPECT_EQ(sampler.samples.size(), 2u);
    }
}

// On the 27256 socket pin 7 is VPP: once chip_init has raised it, no
// command lowers its latch before the closing reset.
TEST_F(ChervilOperations, The27256NeverDrivesPin7AsAnAddressLine) {
    select_27256();
    std::memset(chervil::eprom, 0xff, sizeof chervil::eprom);
    chervil::eprom[0x10] = 0x00;
    for (const Command& c : {read_cmd, blank_cmd, verify_cmd, signature_cmd, write_cmd}) {
        start_over();
        run("\n", c.run);
        int lowered = 0;
        bool raised = false;
        for (const auto& w : writes_to(0xe0)) {
            // Bit 6 of latch 0xe0 is socket pin 7. Writes before the first high level are ignored;
            // after it, each write with the bit at 0 counts, not just the change of level.
            if (w.value & 0x40)
                raised = true;
            else if (raised)
                ++lowered;
        }
        EXPECT_TRUE(raised) << c.name;
        // writes_to(), unlike pulses(), includes the closing reset, which writes the latch once;
        // hence 1 and not 0.
        EXPECT_EQ(lowered, 1) << c.name << ": only the reset lowers it";
    }
}

}  // namespace
}  // namespace chervilfixture
