// The chip-command frame, the refusals and the two sub-menus, without a
// chip that answers.
#include "sorrel_fixture.h"

namespace sorreltest {
namespace {

// Drives sorrel's chip commands in-process while no chip answers, so a run ends at the model
// refusal, the timing error or the missing-device error. One command table feeds the tests that
// loop over the commands, and its title and action strings build the screens they expect. The
// other tests cover the model menu, the lock and fuse menu, the model selectors and the choice of
// a fixed wait for EEPROM bytes. The routines take model, images and settings from globals, so a
// test picks its model through a selector before it runs a command.
struct Command {
    char key;
    void (*run)();
    const char* title;
    const char* action;
};

// Titles and actions are compared character for character, so their differences matter: the erase
// title opens with two asterisks, and the EEPROM verify title has a second newline, which puts one
// more blank line before the insert prompt.
const Command chip_commands[] = {
    {'R', sorrel::read_program_memory, "*** READ PROGRAM MEMORY ***\n", "READING...\n"},
    {'O', sorrel::read_eeprom_memory, "*** READ EEPROM MEMORY ***\n", "READING...\n"},
    {'B', sorrel::blank_check_program_memory, "*** BLANK CHECK PROGRAM MEMORY ***\n", "CHECKING...\n"},
    {'Z', sorrel::blank_check_eeprom_memory, "*** BLANK CHECK EEPROM MEMORY ***\n", "CHECKING...\n"},
    {'V', sorrel::verify_program_memory, "*** VERIFY PROGRAM MEMORY ***\n", "VERIFYING...\n"},
    {'U', sorrel::verify_eeprom_memory, "*** VERIFY EEPROM MEMORY ***\n\n", "VERIFYING...\n"},
    {'P', sorrel::write_program_memory, "*** WRITE PROGRAM MEMORY ***\n", "WRITING...\n"},
    {'F', sorrel::write_eeprom_memory, "*** WRITE EEPROM MEMORY ***\n", "WRITING...\n"},
    {'L', sorrel::read_lock_and_fuse_bits, "*** READ LOCK AND FUSE BITS ***\n", "READING...\n"},
    {'X', sorrel::write_fuse_bits, "*** WRITE FUSE BITS ***\n", "WRITING...\n"},
    {'I', sorrel::write_lock_bits, "*** WRITE LOCK BITS ***\n", "WRITING...\n"},
    {'E', sorrel::chip_erase, "** ERASE ***\n", "ERASING...\n"},
    {'S', sorrel::read_signature_bytes, "*** READ SIGNATURE ***\n", "READING...\n"},
};

const std::string clear = "\x1b[2J\x1b[H";
const std::string no_device = "\n\a* ALL03 Error - no functional device connected!\n";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";
const std::string refusal = "\n\a* ALL03 Error - not implemented for AT90S8515!\n";

class SorrelFrame : public SorrelTest {
protected:
    // Counts the writes, since the wire was cleared, that switch VCC onto a pin.
    long vcc_switch_ons() const {
        long n = 0;
        // A zero written to either register switches pins off, so non-zero values alone count and
        // a plain reset leaves the result at 0.
        for (const all03test::WireDecoder::Write& w : wire.writes)
            if ((w.id == 0xed || w.id == 0xee) && w.value) ++n;
        return n;
    }
};

TEST_F(SorrelFrame, NoDeviceEndsEveryCommandWithoutOk) {
    sorrel::select_model_2323();  // no refusals on this model
    for (const Command& c : chip_commands) {
        // Seeds the buffers with values a stray clear or fill would change; word 5, for example,
        // becomes 0x1111 * 5 = 0x5555.
        for (unsigned i = 0; i < 16; ++i) sorrel::flash[i] = static_cast<uint16_t>(0x1111 * i);
        sorrel::eeprom[3] = 0x42;
        sorrel::lock_bit_1 = 0;
        // The single Enter answers the insert prompt; the command then has to end by itself,
        // without a further key.
        std::string out = run("\n", c.run);
        EXPECT_EQ(out, clear + c.title + "\nINSERT AT90S/LS2323 on adapter A8T14VCC and press <Enter>\n" + c.action +
                           no_device)
            << c.key;
        EXPECT_EQ(sorrel::flash[5], 0x5555) << c.key;
        EXPECT_EQ(sorrel::eeprom[3], 0x42) << c.key;
        EXPECT_EQ(sorrel::lock_bit_1, 0) << c.key << ": settings kept";
        // Checked inside the loop, so a command that leaves a pin powered is caught before the
        // next one resets the card.
        expect_programmer_off();
    }
}

TEST_F(SorrelFrame, InsertPromptWaitsForEnterOnly) {
    // Letters, Esc and a two-part key (Left) are dropped; Enter goes on.
    std::string out = run("ab\x1b[Dq\n", sorrel::read_signature_bytes);
    // The dropped keys leave no echo: the action line follows the prompt directly.
    EXPECT_EQ(out, clear + "*** READ SIGNATURE ***\n\nINSERT AT90S8515 on adapter A40OSC and press <Enter>\n" +
                       "READING...\n" + no_device);
}

TEST_F(SorrelFrame, UncalibratedCommandsStopBeforeTheTitleAndPowerNothing) {
    // A millisecond count of 0 is what the commands take as "not calibrated". The assertion guards
    // the loop, because with a valid count the commands would go on to the insert prompt, for
    // which the script below has no key.
    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    // Two models are needed to show the order of the checks: on the AT90S8515 the L and X refusal
    // comes before the timing check, while on the AT90S/LS2343 the same two keys reach the timing
    // error.
    for (int model = 0; model < 2; ++model) {
        if (model == 0) sorrel::select_model_8515();
        else sorrel::select_model_2343();
        for (const Command& c : chip_commands) {
            // Drops the writes of the previous command, so that the count below belongs to this
            // one.
            wire.clear();
            std::string out = run("", c.run);
            const bool refused = model == 0 && (c.key == 'L' || c.key == 'X');
            EXPECT_EQ(out, clear + (refused ? refusal : timing_error)) << c.key << " on " << sorrel::chip_model;
            EXPECT_EQ(vcc_switch_ons(), 0) << c.key;
        }
    }
    // Calibrates again, with 0 meaning success, so the zero count set above does not outlast this
    // test.
    ASSERT_EQ(test_timer(), 0);
}

TEST_F(SorrelFrame, At90s8515RefusesLockFuseReadAndFuseWrite) {
    for (void (*selector)() : {sorrel::select_model_2323, sorrel::select_model_8515}) {
        selector();  // back to the AT90S8515 through its selector, as from the menu
    }
    for (const Command& c : chip_commands) {
        if (c.key != 'L' && c.key != 'X') continue;
        // Set to 0, unlike the start value 1, so a refused command that still stored a freshly
        // read bit could show up.
        sorrel::lock_bit_2 = 0;
        wire.clear();
        std::string out = run("", c.run);
        EXPECT_EQ(out, clear + refusal) << c.key;
        EXPECT_EQ(vcc_switch_ons(), 0) << c.key;
        EXPECT_EQ(sorrel::lock_bit_2, 0);
    }
}

TEST_F(SorrelFrame, ModelMenu) {
    std::string out = run("bCx\x1b[DdaQ", sorrel::edit_chip_model);
    const std::string tail = "\n               D) AT90S/LS2343\n\nQ) QUIT\n\nEnter command: ";
    auto screen = [&](const char* model) {
        return clear + "*** EDIT CHIP MODEL ***\n\nModel: " + model + "\n\nA) AT90S8515   B) AT90S/LS2323" + tail;
    };
    // Seven keys give seven screens. C and x are echoed but keep the model, Left redraws without
    // an echo (hence two screens in a row), and Q ends the menu without another redraw.
    EXPECT_EQ(out, screen("AT90S8515") + "b\n" + screen("AT90S/LS2323") + "C\n" + screen("AT90S/LS2323") + "x\n" +
                       screen("AT90S/LS2323") + screen("AT90S/LS2323") + "d\n" + screen("AT90S/LS2343") + "a\n" +
                       screen("AT90S8515") + "Q\n");
    EXPECT_STREQ(sorrel::chip_model, "AT90S8515");
    EXPECT_STREQ(sorrel::adapter_model, "A40OSC");
}

TEST_F(SorrelFrame, ModelSelectorsSetSizesPinsAndNames) {
    struct Case {
        void (*select)();
        const char* name;
        const char* adapter;
        uint16_t flash, eeprom;
        int miso, mosi, sck, nreset, vcc, clock;
    };
    const Case cases[] = {
        {sorrel::select_model_2323, "AT90S/LS2323", "A8T14VCC", 1024, 128, 22, 21, 23, 17, 27, 0},
        {sorrel::select_model_2343, "AT90S/LS2343", "A8T14VCC", 1024, 128, 22, 21, 23, 17, 27, 0},
        {sorrel::select_model_8515, "AT90S8515", "A40OSC", 4096, 512, 7, 6, 8, 9, 40, 19},
    };
    // Word 2000 lies above the 1024 words of the small models but inside the 4096 of the
    // AT90S8515, so a selector that trimmed the image to the model size would lose it.
    sorrel::flash[2000] = 0xbeef;
    sorrel::fstrt = 0;
    for (const Case& c : cases) {
        c.select();
        EXPECT_STREQ(sorrel::chip_model, c.name);
        EXPECT_STREQ(sorrel::adapter_model, c.adapter);
        EXPECT_EQ(sorrel::max_flash_address, c.flash);
        EXPECT_EQ(sorrel::max_eeprom_address, c.eeprom);
        EXPECT_EQ((std::vector<int>{sorrel::pin_miso, sorrel::pin_mosi, sorrel::pin_sck, sorrel::pin_nreset,
                                    sorrel::pin_vcc, sorrel::pin_clock}),
                  (std::vector<int>{c.miso, c.mosi, c.sck, c.nreset, c.vcc, c.clock}))
            << c.name;
    }
    EXPECT_EQ(sorrel::flash[2000], 0xbeef) << "images survive a model change";
    EXPECT_EQ(sorrel::fstrt, 0) << "settings survive a model change";
}

TEST_F(SorrelFrame, LockAndFuseMenuPerModel) {
    const std::string head = clear + "*** EDIT LOCK BITS AND FUSES ***\n\n";
    // These lines close the menu of all three models; just the fuse lines above them differ.
    const std::string locks =
        "G) LOCK BIT1 <- 0     H) LOCK BIT1 <- 1\nI) LOCK BIT2 <- 0     J) LOCK BIT2 <- 1\n\nQ) QUIT\n\nEnter command: ";

    sorrel::select_model_2323();
    std::string out = run("q", sorrel::edit_lock_and_fuse_bits);
    EXPECT_EQ(out, head +
                       "Fuse and lock bits:\n\nSPIEN=      1\nFSTRT=      1\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n\n"
                       "A) SPIEN <-     0     B) SPIEN <-     1\nC) FSTRT <-     0     D) FSTRT <-     1\n" +
                       locks + "q\n");

    sorrel::select_model_2343();
    out = run("eQ", sorrel::edit_lock_and_fuse_bits);
    // The text before the echo of the first key is the first screen; what follows is the redraw
    // after RCEN became 0.
    EXPECT_EQ(out.substr(0, out.find("e\n")),
              head + "Fuse and lock bits:\n\nSPIEN=      1\nRCEN=       1\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n\n"
                     "A) SPIEN <-     0     B) SPIEN <-     1\nE) RCEN  <-     0     F) RCEN  <-     1\n" +
                  locks);
    EXPECT_TRUE(contains(out, "RCEN=       0\n")) << "redrawn with the new value";

    // The AT90S8515 shows no fuse line, but every key still works.
    sorrel::select_model_8515();
    out = run("acegiQ", sorrel::edit_lock_and_fuse_bits);
    EXPECT_EQ(out.substr(0, out.find("a\n")), head + "Lock bits:\n\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n\n" + locks);
    // The keys a, c, e, g and i clear SPIEN, FSTRT, RCEN and the two lock bits in that order, so
    // all five globals end at 0 although the screen offers G to J alone.
    EXPECT_EQ((std::vector<int>{sorrel::spien, sorrel::fstrt, sorrel::rcen, sorrel::lock_bit_1, sorrel::lock_bit_2}),
              (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(contains(out, "LOCK BIT 1= 0\nLOCK BIT 2= 0\n"));
    // The neighbouring keys set the same five values back to 1.
    run("bdfhjq", sorrel::edit_lock_and_fuse_bits);
    EXPECT_EQ((std::vector<int>{sorrel::spien, sorrel::fstrt, sorrel::rcen, sorrel::lock_bit_1, sorrel::lock_bit_2}),
              (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(SorrelFrame, DisplayShowsAnyNonZeroSettingAsOne) {
    sorrel::select_model_2343();
    // The settings are plain integers, so 7 and -1 must both print as 1. The empty key script also
    // shows that the display routine reads no key.
    sorrel::spien = 7;
    sorrel::rcen = 0;
    sorrel::lock_bit_1 = -1;
    sorrel::lock_bit_2 = 0;
    EXPECT_EQ(run("", sorrel::display_lock_and_fuse_bits),
              "Fuse and lock bits:\n\nSPIEN=      1\nRCEN=       0\nLOCK BIT 1= 1\nLOCK BIT 2= 0\n");
}

TEST_F(SorrelFrame, EepromBusyPatternsByModel) {
    struct Case {
        void (*select)();
        uint8_t data;
        bool fixed_wait;
    };
    // The end of an EEPROM write is normally found by reading until the new value appears. That
    // cannot work for a value the chip also returns while busy, so such bytes take a fixed delay.
    // The set depends on the model: 0x80 needs the delay on the AT90S8515 but not on the
    // AT90S/LS2323, and 0x00 is the other way round.
    const Case cases[] = {
        {sorrel::select_model_8515, 0x7f, true},  {sorrel::select_model_8515, 0x80, true},
        {sorrel::select_model_8515, 0x00, false}, {sorrel::select_model_8515, 0x12, false},
        {sorrel::select_model_2323, 0x7f, true},  {sorrel::select_model_2323, 0x00, true},
        {sorrel::select_model_2323, 0x80, false}, {sorrel::select_model_2343, 0x00, true},
        {sorrel::select_model_2343, 0x80, false}, {sorrel::select_model_2343, 0x01, false},
    };
    for (const Case& c : cases) {
        c.select();
        EXPECT_EQ(sorrel::eeprom_byte_needs_fixed_wait(c.data), c.fixed_wait)
            << sorrel::chip_model << " " << int(c.data);
    }
}

}  // namespace
}  // namespace sorreltest
