// mallow's other chip commands, its two sub-menus and its file keys,
// in-process on an empty socket; where a test needs the chip to answer, it
// sticks the data pins to the byte the chip would drive.
#include <cstdio>
#include <string>
#include <vector>

#include "mallow_fixture.h"

namespace mallowtest {
namespace {

const std::string cls = "\x1b[2J\x1b[H";
const std::string press = "Press <ENTER>";
const std::string insert_prompt = "Insert ATMALLOW and press <ENTER>\n";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";

// The exact text of the progress counter for addresses 0 to `to` - 1: four lower-case hex digits
// and a carriage return, so progress(0x400) ends with 03ff. Comparing whole outputs with it proves
// that each address was visited once and in order.
std::string progress(unsigned to) {
    std::string s;
    char line[32];
    for (unsigned a = 0; a < to; ++a) {
        std::snprintf(line, sizeof line, "Address: %04x\r", a);
        s += line;
    }
    return s;
}

class MallowOperations : public MallowTest {
protected:
    void TearDown() override {
        // The hook goes first, because it can stick pins again at the next port access. After that
        // -1 frees all 40 socket pins, so that no forced level is left when the base class
        // finishes.
        wire.also = nullptr;
        for (int p = 1; p <= 40; ++p) card->stick_pin(p, -1);
        MallowTest::TearDown();
    }
    // The data pins read `byte`, as if the chip drove it.
    void present(uint8_t byte) {
        // Bit i goes to pin_d0 + i, lowest bit first: 0xa6 holds D1, D2, D5 and D7 high and the
        // other four low.
        for (int i = 0; i < 8; ++i) card->stick_pin(mallow::pin_d0 + i, (byte >> i) & 1);
    }
    void release() {
        for (int i = 0; i < 8; ++i) card->stick_pin(mallow::pin_d0 + i, -1);
    }
    // The PROG low phases since begin(), while powered: start, length, the
    // mode code and whether RST had 12 V at the falling edge, and whether
    // it kept them until the rising edge.
    struct Pulse {
        uint64_t ns, length;
        int mode;
        bool vpp_at_fall, vpp_throughout;
    };
    // Built from replay(): a falling edge opens an entry and the next rising edge fills in its
    // length, so a pulse that never rises while powered keeps length 0. Mode and 12 V are taken
    // from the registers before the falling write, which means they must already be set up by
    // then. Every later write while PROG is low is checked for 12 V as well.
    std::vector<Pulse> pulses() const {
        std::vector<Pulse> out;
        bool low = false;
        replay([&](const Step& s) {
            if (s.edge(mallow::pin_prog, 1)) {
                out.push_back({s.write.ns, 0, mode_code(s.before), vhh_on(s.before, mallow::pin_rst) == 1, true});
                low = true;
            } else if (low && s.edge(mallow::pin_prog, 0)) {
                out.back().length = s.write.ns - out.back().ns;
                low = false;
            }
            if (low && !vhh_on(s.after, mallow::pin_rst)) out.back().vpp_throughout = false;
        });
        return out;
    }
};

struct Command {
    const char* name;
    void (*run)();
};

// The names only label failures. A new command that drives the chip belongs in this table, so that
// its refusal without calibration is tested too.
const Command chip_commands[] = {
    {"read", mallow::read},   {"blank check", mallow::blank_check}, {"signature", mallow::read_signature},
    {"erase", mallow::erase}, {"lock bits", mallow::write_lock_bits}, {"program", mallow::write},
    {"verify", mallow::verify},
};

TEST_F(MallowOperations, UncalibratedChipCommandsRefuseBeforeTheirTitle) {
    all03test::uncalibrate();
    // Gives the commands something to do if they wrongly went ahead: both lock bits are due for
    // writing, and the image holds a pattern that a read would overwrite up to its last byte,
    // 0x7ff.
    mallow::lock_bit_1 = mallow::lock_bit_2 = 0;
    std::memset(mallow::flash, 0x5a, 0x800);
    for (const Command& c : chip_commands) {
        // Restarts the record for each command, so that the check for no writes speaks of this
        // command alone.
        begin();
        EXPECT_EQ(run("", c.run), cls + timing_error) << c.name << ": no title, no wait";
        EXPECT_TRUE(wire.writes.empty()) << c.name << ": the card was touched";
        EXPECT_EQ(mallow::flash[0x7ff], 0x5a) << c.name;
    }
    // uncalibrate() changes state outside the fixture object, so the timer is calibrated again
    // before the test ends, and 0 is demanded as the sign of success.
    ASSERT_EQ(test_timer(), 0);
}

TEST_F(MallowOperations, ReadFillsTheImageAndReturnsWithoutAWait) {
    present(0xa6);
    std::string out = run("ab\x1b[D\n", mallow::read);  // only Enter answers the insert prompt
    EXPECT_EQ(out, cls + "*** READ FLASH ***\n\n" + insert_prompt + "READING...\n" + progress(0x800) + "\nOK\n");
    for (unsigned a = 0; a < 0x800; ++a) ASSERT_EQ(mallow::flash[a], 0xa6) << a;
    EXPECT_EQ(mallow::flash[0x800], 0x00) << "beyond the AT89C2051";
    // One clock per byte, the last byte included: 2048 rising edges of XTAL1 for addresses 0 to
    // 0x7ff.
    EXPECT_EQ(wire.edges, 0x800);
    int wrong = 0;
    replay([&](const Step& s) {
        // An edge from 0 is a rising one, the moment the address counter steps. Mode 0xc means
        // P3.5 and P3.7 high with P3.3 and P3.4 low, and it has to hold at every step of the read.
        if (s.edge(mallow::pin_xtal1, 0) && mode_code(s.after) != 0xc) ++wrong;
    });
    EXPECT_EQ(wrong, 0);
    expect_programmer_off();
}

TEST_F(MallowOperations, BlankCheckCountsBytesOtherThanFF) {
    mallow::set_model_at89c1051();
    const std::string opening = cls + "*** BLANK CHECK ***\n\n" + insert_prompt + "CHECKING...\n" + progress(0x400) + "\n";
    EXPECT_EQ(run("\n\n", mallow::blank_check), opening + "Flash is blank\n" + press);
    EXPECT_EQ(wire.edges, 0x400);
    // 0x7F at address 5 only: D7 low while the counter stands at 5.
    begin();
    // wire.edges counts the clocks since begin(), so it is 5 after the fifth one, while the sixth
    // byte is read. Without the begin() above, the count would go on from 0x400 and the condition
    // would never be met. Pin 29 is D7, and pulling it low turns the 0xFF of the empty socket into
    // 0x7F.
    wire.also = [this](const sim::PortAccess&) { card->stick_pin(29, wire.edges == 5 ? 0 : -1); };
    EXPECT_EQ(run("\n\n", mallow::blank_check), opening + "Flash not blank - 1 errors!\n" + press);
    wire.also = nullptr;
    present(0x00);
    EXPECT_EQ(run("\n\n", mallow::blank_check), opening + "Flash not blank - 1024 errors!\n" + press);
    for (unsigned a = 0; a < 0x400; ++a) ASSERT_EQ(mallow::flash[a], 0x00) << "the image is not touched";
    expect_programmer_off();
}

TEST_F(MallowOperations, SignatureIsReadAtCounterPositionsZeroAndOne) {
    // The AT89C2051's signature: 1E at 0, 21 at 1.
    std::vector<int> modes;
    // Answers by counter position: 1E until the first clock, 21 after it. A stray clock before the
    // first read would therefore show up as 21 in signature[0].
    wire.also = [&, this](const sim::PortAccess&) { present(wire.edges == 0 ? 0x1e : 0x21); };
    std::string out = run("\n\n", mallow::read_signature);
    EXPECT_EQ(out, cls + "*** READ SIGNATURE ***\n\n" + insert_prompt + "READING...\n" + "Signature[0]=1e\nSignature[1]=21\n" +
                       press);
    EXPECT_EQ(mallow::signature[0], 0x1e);
    EXPECT_EQ(mallow::signature[1], 0x21);
    EXPECT_EQ(wire.edges, 1);
    // Collects the mode code at each rising clock edge. The single 0x0 expected below proves both
    // the mode and that the counter stepped just once between the two bytes.
    replay([&](const Step& s) {
        if (s.edge(mallow::pin_xtal1, 0)) modes.push_back(mode_code(s.after));
    });
    EXPECT_EQ(modes, std::vector<int>{0x0});
    expect_programmer_off();
}

TEST_F(MallowOperations, EraseHoldsProgLowWith12VOnRst) {
    struct Case {
        void (*select)();
        uint64_t min_ns, max_ns;
    };
    // The chip needs PROG low for 10 ms; the AT89C4051 is held 20 ms.
    const Case cases[] = {
        {mallow::set_model_at89c1051, 10'050 * us, 11'300 * us},
        {mallow::set_model_at89c2051, 10'050 * us, 11'300 * us},
        {mallow::set_model_at89c4051, 19'600 * us, 20'600 * us},
    };
    for (const Case& c : cases) {
        c.select();
        begin();
        EXPECT_EQ(run("\n", mallow::erase), cls + "*** CHIP ERASE ***\n\n" + insert_prompt + "ERASING...\n");
        const std::vector<Pulse> p = pulses();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].mode, 0x1);
        EXPECT_TRUE(p[0].vpp_at_fall);
        EXPECT_TRUE(p[0].vpp_throughout);
        EXPECT_GE(p[0].length, c.min_ns);
        EXPECT_LE(p[0].length, c.max_ns);
        // The fixture registers the RDY/BSY pin as the decoder's data input, so miso_reads counts
        // the polls of that pin. Erase relies on the length of its pulse alone.
        EXPECT_EQ(wire.miso_reads, 0) << "no RDY/BSY wait";
        int data_writes_after_power_up = 0;
        // The data pins 22 to 29 straddle two latch registers: D0 to D2 are bits 5 to 7 of 0xE2,
        // and D3 to D7 are bits 0 to 4 of 0xE3. Writes to either are looked at while VCC is on and
        // pin 1's latch is high, and each data pin left low adds one to the count.
        replay([&](const Step& s) {
            if ((s.before[0xe0] & 1) && (s.write.id == 0xe3 || s.write.id == 0xe2) && (s.after[0xed] & 0x20))
                for (int d = 22; d <= 29; ++d) data_writes_after_power_up += latch(s.after, d) != 1;
        });
        EXPECT_EQ(data_writes_after_power_up, 0) << "no data byte";
        // 12 V settles 0.05 ms before PROG falls and stays 0.05 ms after it
        // rises: tSHGL and tGHSL are 10 us.
        uint64_t vhh_up = 0, prog_down = 0, prog_up = 0, vhh_down = 0;
        replay([&](const Step& s) {
            const uint64_t t = s.write.ns;
            if (vhh_on(s.after, mallow::pin_rst) && !vhh_on(s.before, mallow::pin_rst)) vhh_up = t;
            if (!vhh_on(s.after, mallow::pin_rst) && vhh_on(s.before, mallow::pin_rst)) vhh_down = t;
            if (s.edge(mallow::pin_prog, 1)) prog_down = t;
            if (s.edge(mallow::pin_prog, 0)) prog_up = t;
        });
        // The times are unsigned, so events in the wrong order wrap round to a huge difference.
        // That passes the lower limit and is caught by the upper one, which is why both are
        // needed.
        EXPECT_GE(prog_down - vhh_up, 49 * us);
        EXPECT_LT(prog_down - vhh_up, 60 * us);
        EXPECT_GE(vhh_down - prog_up, 49 * us);
        EXPECT_LT(vhh_down - prog_up, 60 * us);
        expect_programmer_off();
    }
}

TEST_F(MallowOperations, LockBitsAreWrittenInOnePowerUp) {
    struct Case {
        int lb1, lb2;
        std::string lines;
        std::vector<int> modes;
    };
    // A setting of 0 asks for the bit to be written and 1 leaves it alone. With both at 1 the
    // command still prompts and ends with OK, but gives no pulse. With both at 0, bit 1 in mode
    // 0xf comes before bit 2 in mode 0x3.
    const Case cases[] = {
        {1, 1, "", {}},
        {0, 1, "WRITING LOCK BIT 1\n", {0xf}},
        {1, 0, "WRITING LOCK BIT 2\n", {0x3}},
        {0, 0, "WRITING LOCK BIT 1\nWRITING LOCK BIT 2\n", {0xf, 0x3}},
    };
    for (const Case& c : cases) {
        mallow::lock_bit_1 = c.lb1;
        mallow::lock_bit_2 = c.lb2;
        begin();
        EXPECT_EQ(run("\n", mallow::write_lock_bits),
                  cls + "*** WRITE LOCK BITS ***\n\n" + insert_prompt + "WRITING...\n" + c.lines + "OK\n");
        std::vector<int> modes;
        for (const Pulse& p : pulses()) {
            modes.push_back(p.mode);
            EXPECT_TRUE(p.vpp_throughout);
            EXPECT_GE(p.length, 9'800 * us);
            EXPECT_LE(p.length, 10'300 * us);
        }
        EXPECT_EQ(modes, c.modes) << c.lb1 << c.lb2;
        EXPECT_EQ(wire.edges, 0) << "no counter step";
        EXPECT_EQ(wire.resets.size(), 1u);
        EXPECT_EQ(mallow::lock_bit_1, c.lb1) << "the settings stay";
        expect_programmer_off();
    }
    // A time-out on lock bit 1 leaves lock bit 2 unwritten.
    mallow::lock_bit_1 = mallow::lock_bit_2 = 0;
    // RDY/BSY held low looks like a chip that stays busy, so the wait after the first pulse has to
    // run out.
    card->stick_pin(mallow::pin_rdy, 0);
    begin();
    EXPECT_EQ(run("\n", mallow::write_lock_bits), cls + "*** WRITE LOCK BITS ***\n\n" + insert_prompt + "WRITING...\n" +
                                                      "WRITING LOCK BIT 1\n" +
                                                      "\n\a* ALL03 Error - Timeout in writing lock bits!\nOK\n");
    EXPECT_EQ(pulses().size(), 1u);
    // The wait is bounded by a number of polls, not by a clock: it gives up after exactly
    // get_one_ms() reads of the pin.
    EXPECT_EQ(wire.miso_reads, static_cast<long>(get_one_ms()));
    expect_programmer_off();
}

TEST_F(MallowOperations, ModeMenu) {
    const std::string screen1 = cls + "*** EDIT MODEL ***\n\nModel: AT89C";
    const std::string screen2 = "051\n\nA) AT89C1051     B) AT89C2051\nC) AT89C4051\n\nQ) QUIT\n\nEnter command: ";
    // The Home key between a and c must arrive as one unknown key: it redraws the screen once and
    // echoes nothing. If its three bytes were taken singly, more screens would follow. The q is
    // echoed without another redraw.
    std::string out = run("a\x1b[Hcbq", mallow::edit_model_and_voltage);
    EXPECT_EQ(out, screen1 + "2" + screen2 + "a\n" + screen1 + "1" + screen2 + screen1 + "1" + screen2 + "c\n" +
                       screen1 + "4" + screen2 + "b\n" + screen1 + "2" + screen2 + "q\n");
    struct Case {
        char key;
        int model;
        unsigned size;
    };
    // Mixes upper and lower case on purpose and leaves with Q, where the run above used q. Each
    // model must bring its own flash size along: 1, 2 or 4 KB.
    for (const Case& c : {Case{'A', 1, 0x400}, Case{'b', 2, 0x800}, Case{'C', 4, 0x1000}}) {
        run(std::string(1, c.key) + "Q", mallow::edit_model_and_voltage);
        EXPECT_EQ(mallow::micro_controller_model, c.model) << c.key;
        EXPECT_EQ(mallow::max_flash_addr, c.size) << c.key;
    }
    EXPECT_TRUE(wire.writes.empty());
}

TEST_F(MallowOperations, LockBitMenu) {
    // Builds the whole menu screen for a pair of settings, so that the expected output reads as
    // the sequence of states the keys lead through.
    const auto screen = [](int lb1, int lb2) {
        return cls + "*** EDIT LOCK BITS ***\n\nLock bits:\n\nLOCK BIT 1= " + std::to_string(lb1) +
               "\nLOCK BIT 2= " + std::to_string(lb2) +
               "\n\nA) LOCK BIT 1 <- 0     B) LOCK BIT 1 <- 1\nC) LOCK BIT 2 <- 0     D) LOCK BIT 2 <- 1\n\n"
               "Q) QUIT\n\nEnter command: ";
    };
    // Clears both bits, sends an unknown key, then sets both again. The repeated screen(0, 0)
    // below is the redraw for Home, which changes and echoes nothing.
    std::string out = run("ac\x1b[HbdQ", mallow::edit_lock_bits);
    EXPECT_EQ(out, screen(1, 1) + "a\n" + screen(0, 1) + "c\n" + screen(0, 0) + screen(0, 0) + "b\n" + screen(1, 0) +
                       "d\n" + screen(1, 1) + "Q\n");
    run("CAq", mallow::edit_lock_bits);
    EXPECT_EQ(mallow::lock_bit_1, 0);
    EXPECT_EQ(mallow::lock_bit_2, 0);
    EXPECT_EQ(run("", mallow::print_lock_bits), "Lock bits:\n\nLOCK BIT 1= 0\nLOCK BIT 2= 0\n");
    EXPECT_TRUE(wire.writes.empty());
}

TEST_F(MallowOperations, FileKeysUseTheModelsSizeAndKeepTheRestOfTheImage) {
    const std::string dir = all03test::temp_dir("mallow_file_keys");
    std::string bytes;
    // The low byte of i * 7 repeats every 256 bytes, and the added i >> 8 makes the pages differ:
    // byte 0 is 0 and byte 256 is 1. A page loaded to the wrong place would show.
    for (unsigned i = 0; i < 4096; ++i) bytes += static_cast<char>(i * 7 + (i >> 8));
    all03test::write_file(dir + "/in.bin", bytes);
    mallow::set_model_at89c4051();
    std::snprintf(mallow::flash_file_name, sizeof mallow::flash_file_name, "%s/in.bin", dir.c_str());
    // The single Enter accepts the name already in flash_file_name, which the prompt offers for
    // editing.
    std::string out = run("\n", mallow::read_flash_buf_from_file);
    EXPECT_EQ(out.find(cls + "*** READ FILE TO FLASH BUFFER ***\n\n"), 0u);
    EXPECT_TRUE(contains(out, "ENTER FILE NAME:  "));
    EXPECT_TRUE(contains(out, "Readed 4096 bytes of data\n"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mallow::flash), 4096), bytes);

    // Changing the model must leave the image alone, since the file saved next has to hold the
    // first 1024 of the 4096 bytes loaded before.
    mallow::set_model_at89c1051();
    std::snprintf(mallow::flash_file_name, sizeof mallow::flash_file_name, "%s/out.bin", dir.c_str());
    out = run("\n", mallow::write_flash_buf_to_file);
    EXPECT_EQ(out.find(cls + "*** WRITE FLASH BUFFER TO FILE ***\n\n"), 0u);
    EXPECT_TRUE(contains(out, "Writed 1024 bytes of data\n"));
    EXPECT_EQ(all03test::read_file(dir + "/out.bin"), bytes.substr(0, 1024));

    // A shorter file with the AT89C1051: the first 1024 bytes filled with
    // 0xFF first, the rest of the image untouched.
    all03test::write_file(dir + "/short.bin", "\x01\x02");
    std::snprintf(mallow::flash_file_name, sizeof mallow::flash_file_name, "%s/short.bin", dir.c_str());
    run("\n", mallow::read_flash_buf_from_file);
    // The file's two bytes land at 0 and 1. Addresses 2 and 1023 are the first and last of the
    // 0xFF fill, so neither end of it may be off by one.
    EXPECT_EQ(mallow::flash[1], 0x02);
    EXPECT_EQ(mallow::flash[2], 0xff);
    EXPECT_EQ(mallow::flash[1023], 0xff);
    mallow::set_model_at89c4051();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mallow::flash) + 1024, 3072), bytes.substr(1024));
    EXPECT_TRUE(wire.writes.empty());
}

}  // namespace
}  // namespace mallowtest
