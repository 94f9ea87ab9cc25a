// tansy's chip commands, menus and file keys, in-process on a simulated
// card. With an empty socket the data line floats at the card's weak high,
// so every input frame reads 0x3FFF: the commands' frames, waits, supply
// levels and messages show without a chip.
#include "tansy_fixture.h"

#include <functional>

#include "all03.h"
#include "in_process.h"
#include "run_program.h"
#include "sleep.h"

namespace tansytest {
namespace {

// The two prompts differ in the chip alone; the adapter is named PIC16F84 for both models.
const std::string insert_prompt = "\nINSERT PIC16F84 on adapter PIC16F84 and press <Enter>\n";
const std::string insert_prompt_83 = "\nINSERT PIC16F83 on adapter PIC16F84 and press <Enter>\n";

// Lines end in a carriage return without a line feed, so whatever the program prints next follows
// directly in the captured text. progress_lines(6) covers addresses 0000 to 0005.
std::string progress_lines(unsigned n) {
    std::string s;
    char line[32];
    for (unsigned a = 0; a < n; ++a) {
        std::snprintf(line, sizeof line, "Address: %04x\r", a);
        s += line;
    }
    return s;
}

// Builds the expected frame list for n words that are all handled alike.
std::vector<std::string> repeat(const std::vector<std::string>& group, unsigned n) {
    std::vector<std::string> s;
    for (unsigned i = 0; i < n; ++i) s.insert(s.end(), group.begin(), group.end());
    return s;
}

// Joins two frame lists, so that an expected sequence can be written as one phase plus the next.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds power bookkeeping to the common fixture. The counters stay at zero until a test calls
// watch_power(), which has to happen before the command runs.
class TansyCommands : public TansyTest {
protected:
    // Times MCLR went up to VHH, and the VCC converter code at each read
    // frame, from now on.
    void watch_power() {
        // The decoder calls this after it has taken the access in, so a read frame finished by
        // this access is already in pic_frames, and the VCC register still holds the code the read
        // was made with.
        wire.also = [this](const sim::PortAccess&) {
            const bool vhh = card->pin(socket_mclr).source == sim::Source::supply;
            // Only the step onto the supply counts; the accesses that follow while MCLR stays
            // there add nothing.
            if (vhh && !mclr_was_vhh) ++power_ups;
            mclr_was_vhh = vhh;
            // Frames other than reads move the index on without recording a code.
            while (frames_seen < wire.pic_frames.size())
                if (wire.pic_frames[frames_seen++].input) vcc_code_at_reads.push_back(card->reg(0xe7));
        };
    }
    // The VCC codes at the reads, one entry per run of equal codes.
    std::vector<int> vcc_code_runs() const {
        // Codes 139, 139, 127, 152, 152 shrink to 139, 127, 152. The order of the voltages shows
        // without tying the check to the number of reads.
        std::vector<int> runs;
        for (int c : vcc_code_at_reads)
            if (runs.empty() || runs.back() != c) runs.push_back(c);
        return runs;
    }
    int power_ups = 0;
    bool mclr_was_vhh = false;
    // Index of the first frame the callback has not looked at yet.
    size_t frames_seen = 0;
    std::vector<int> vcc_code_at_reads;
};

// ------------------------------------------------------------ the frame

TEST_F(TansyCommands, UncalibratedChipCommandsStopBeforeTheirTitle) {
    // The table takes in both modes of the two write commands (0 programs, 1 verifies) next to the
    // plain commands, so that each entry point is tried without a calibrated timer.
    struct Command {
        const char* name;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"P", [] { tansy::write_program_memory(0); }}, {"V", [] { tansy::write_program_memory(1); }},
        {"F", [] { tansy::write_eprom_memory(0); }},   {"U", [] { tansy::write_eprom_memory(1); }},
        {"R", tansy::read_program_memory},             {"O", tansy::read_eprom_memory},
        {"L", tansy::read_configuration_bits},         {"I", tansy::write_configuration_bits},
        {"E", tansy::chip_erase},
    };
    all03test::uncalibrate();
    for (const Command& c : commands) {
        // Forgetting the previous command's writes makes the search below speak for this command
        // alone.
        wire.clear();
        // No keys are supplied, and the output must be just these two strings: neither a title nor
        // an insert prompt may come between or after them.
        EXPECT_EQ(run("", c.run), cls + timing_error) << c.name;
        // Bit 1 of register 0xee is the VCC switch of socket pin 26. A result of -1 means that no
        // write ever set it.
        EXPECT_EQ(wire.find_write(0xee, 0x02), -1) << c.name << ": VDD never switched on";
        expect_programmer_off();
    }
    ASSERT_EQ(test_timer(), 0);
}

// ------------------------------------------------------- program memory

TEST_F(TansyCommands, ProgrammingStopsAtTheFirstReadBackDifference) {
    // Words 0-4 all mask to 0x3FFF, which the floating line reads back.
    const uint16_t words[] = {0x3fff, 0xffff, 0x7fff, 0xbfff, 0x3fff, 0x4000};
    // The sixth word, 0x4000, masks to 0x0000 and is the first that differs from the floating
    // line, so the run has to end at address 0005.
    for (int a = 0; a < 6; ++a) tansy::flash[a] = words[a];
    watch_power();
    std::string out = run("\n", [] { tansy::write_program_memory(0); });
    // Six progress lines are expected because the address is printed before its word is checked.
    EXPECT_EQ(out, cls + "*** WRITE PROGRAM MEMORY ***\n" + insert_prompt + "PROGRAMMING...\n" + progress_lines(6) +
                       "Error programming data 0000 at address 0005\n\nOK\n");
    // A good word takes a load, the start of programming, a read back and the step to the next
    // address. The failing word lacks the closing 06, as the command stops right after the
    // comparison.
    const std::vector<std::string> ok = {"02 out 3FFF", "08", "04 in 3FFF", "06"};
    EXPECT_EQ(wire.pic_sent(), (repeat(ok, 5) + std::vector<std::string>{"02 out 0000", "08", "04 in 3FFF"}));
    EXPECT_EQ(power_ups, 1) << "no verify pass";
    EXPECT_EQ(wire.resets.size(), 1u);
    expect_programmer_off();
}

TEST_F(TansyCommands, EveryBeginProgrammingIsFollowedByTenMilliseconds) {
    // Three words match the floating line and the fourth does not, so the run covers a wait
    // followed by a good read as well as one followed by a failing read.
    for (int a = 0; a < 3; ++a) tansy::flash[a] = 0x3fff;
    run("\n", [] { tansy::write_program_memory(0); });
    int waits = 0;
    const auto& f = wire.pic_frames;
    // The last frame has no successor to measure against, hence the i + 1 bound.
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i].command != tansy::cmd_begin_programming) continue;
        ++waits;
        // A frame's time is its last falling clock edge, so the difference runs from the end of
        // the 08 command to the end of the read that follows it.
        EXPECT_GE(f[i + 1].ns - f[i].ns, 10 * ms) << "frame " << i;
    }
    // Without this count the loop would also pass if no 08 command had been sent at all.
    EXPECT_EQ(waits, 4) << "words 0 to 2 pass, word 3 (0) fails";
}

TEST_F(TansyCommands, SuccessfulProgrammingVerifiesAtBothVoltages) {
    tansy::select_model_pic16f83();
    // Odd addresses carry bits 14 and 15 as well. Both values must be sent as 3FFF and compare as
    // equal.
    for (unsigned a = 0; a < 512; ++a) tansy::flash[a] = a % 2 ? 0xffff : 0x3fff;
    // A loop running past 512 words would meet this zero, which the floating line cannot match,
    // and would report an error.
    tansy::flash[512] = 0x0000;  // beyond the PIC16F83
    watch_power();
    std::string out = run("\n", [] { tansy::write_program_memory(0); });
    EXPECT_EQ(out, cls + "*** WRITE PROGRAM MEMORY ***\n" + insert_prompt_83 + "PROGRAMMING...\n" +
                       progress_lines(512) + "VERIFYING @4.5V...\n" + progress_lines(512) + "VERIFYING @5.5V...\n" +
                       progress_lines(512) + "No errors @4.5V!\nNo errors @5.5V!\n\nOK\n");
    const std::vector<std::string> program = {"02 out 3FFF", "08", "04 in 3FFF", "06"};
    const std::vector<std::string> verify = {"04 in 3FFF", "06"};
    // Programming takes 4 frames a word and each verify pass 2, so 512 words give 2048 + 2048
    // frames.
    EXPECT_EQ(wire.pic_sent(), repeat(program, 512) + repeat(verify, 2 * 512));
    // One power-up for programming and one for each of the two verify passes.
    EXPECT_EQ(power_ups, 3);
    EXPECT_EQ(vcc_code_runs(), (std::vector<int>{139, 127, 152})) << "5.0 V, then 4.48 V, then 5.48 V";
    // 1536 reads in all: one a word while programming and one in each pass.
    EXPECT_EQ(vcc_code_at_reads.size(), 3u * 512);
    expect_programmer_off();
}

TEST_F(TansyCommands, VerifyOnlyCountsEachPassAlone) {
    tansy::select_model_pic16f83();
    for (unsigned a = 0; a < 512; ++a) tansy::flash[a] = 0x3fff;
    // The three wrong words sit at the first address, inside, and at the last address of the
    // model. 0x3ffe differs in bit 0 alone and 0x1fff in bit 13 alone, which tries both ends of
    // the 14-bit comparison.
    tansy::flash[0] = 0x0000;
    tansy::flash[5] = 0x3ffe;
    tansy::flash[511] = 0x1fff;
    tansy::flash[100] = 0xc000 | 0x3fff;  // bits 14 and 15 do not count
    watch_power();
    std::string out = run("\n", [] { tansy::write_program_memory(1); });
    // Both totals are 3. A counter carried over from the first pass would show 6 in the second.
    EXPECT_EQ(out, cls + "*** VERIFYING PROGRAM MEMORY ***\n" + insert_prompt_83 + "VERIFYING...\n" +
                       "VERIFYING @4.5V...\n" + progress_lines(512) + "VERIFYING @5.5V...\n" + progress_lines(512) +
                       "Counted 3 errors @4.5V!\nCounted 3 errors @5.5V!\n\nOK\n");
    EXPECT_EQ(power_ups, 3) << "once after VERIFYING..., then once per pass";
    // No code for the first power-up appears, because nothing is read before the 4.5 V pass
    // begins.
    EXPECT_EQ(vcc_code_runs(), (std::vector<int>{127, 152}));
    EXPECT_EQ(wire.pic_sent(), repeat(std::vector<std::string>{"04 in 3FFF", "06"}, 2 * 512)) << "nothing is loaded or programmed";
    expect_programmer_off();
}

TEST_F(TansyCommands, ReadStoresTheModelsWordsOnly) {
    tansy::select_model_pic16f83();
    // The fill differs from the floating 0x3FFF, so a word that was read can be told from one that
    // was left alone.
    for (unsigned a = 0; a < 1024; ++a) tansy::flash[a] = 0x1111;
    std::string out = run("\n", tansy::read_program_memory);
    EXPECT_EQ(out, cls + "*** READ PROGRAM MEMORY ***\n" + insert_prompt_83 + "READING...\n" + progress_lines(512) +
                       "\nOK\n");
    // The loop ends the test at the first wrong word instead of reporting hundreds of them.
    for (unsigned a = 0; a < 512; ++a) ASSERT_EQ(tansy::flash[a], 0x3fff) << a;
    for (unsigned a = 512; a < 1024; ++a) ASSERT_EQ(tansy::flash[a], 0x1111) << a;
    EXPECT_EQ(wire.pic_sent(), repeat(std::vector<std::string>{"04 in 3FFF", "06"}, 512));
    expect_programmer_off();
}

// ----------------------------------------------------------- data EEPROM

TEST_F(TansyCommands, EepromProgrammingLoadsBytesAndComparesEightBits) {
    // 0xff equals the low eight bits of the 0x3FFF read back. If the comparison used all 14 bits,
    // the first byte would already fail.
    for (unsigned a = 0; a < 64; ++a) tansy::eprom[a] = 0xff;
    watch_power();
    std::string out = run("\n", [] { tansy::write_eprom_memory(0); });
    EXPECT_EQ(out, cls + "*** WRITE EPROM MEMORY ***\n" + insert_prompt + "PROGRAMMING...\n" + progress_lines(64) +
                       "VERIFYING @4.5V...\n" + progress_lines(64) + "VERIFYING @5.5V...\n" + progress_lines(64) +
                       "No errors @4.5V!\nNo errors @5.5V!\n\nOK\n");
    EXPECT_EQ(power_ups, 3);
    // A byte goes out in a 14-bit frame with its upper bits zero, as 00FF, through the data memory
    // commands 03 and 05. The address step 06 is the one used for program memory.
    EXPECT_EQ(wire.pic_sent(), repeat(std::vector<std::string>{"03 out 00FF", "08", "05 in 3FFF", "06"}, 64) + repeat(std::vector<std::string>{"05 in 3FFF", "06"}, 2 * 64));

    // Address 2 now differs, so the second run prints three progress lines and stops. Clearing the
    // decoder first leaves just that run's frames to compare.
    tansy::eprom[2] = 0x12;
    wire.clear();
    out = run("\n", [] { tansy::write_eprom_memory(0); });
    EXPECT_TRUE(contains(out, progress_lines(3) + "Error programming data 12 at address 0002\n\nOK\n")) << out;
    EXPECT_FALSE(contains(out, "VERIFYING @"));
    // Two complete bytes, then the failing one up to its read: it has no 06 after it, just as with
    // program memory.
    EXPECT_EQ(wire.pic_sent(), (repeat(std::vector<std::string>{"03 out 00FF", "08", "05 in 3FFF", "06"}, 2) +
                                std::vector<std::string>{"03 out 0012", "08", "05 in 3FFF"}));
    expect_programmer_off();
}

TEST_F(TansyCommands, EepromVerifyAndRead) {
    for (unsigned a = 0; a < 64; ++a) tansy::eprom[a] = 0xff;
    // Two bytes differ from 0xff, one of them at the last address, 63, so a pass that ends one
    // byte early would count 1.
    tansy::eprom[3] = 0x12;
    tansy::eprom[63] = 0x7f;
    std::string out = run("\n", [] { tansy::write_eprom_memory(1); });
    EXPECT_EQ(out, cls + "*** VERIFYING EPROM MEMORY ***\n" + insert_prompt + "VERIFYING...\n" +
                       "VERIFYING @4.5V...\n" + progress_lines(64) + "VERIFYING @5.5V...\n" + progress_lines(64) +
                       "Counted 2 errors @4.5V!\nCounted 2 errors @5.5V!\n\nOK\n");

    // The buffer is filled well past the 64 bytes of the chip, so that a read going too far would
    // show at index 64.
    for (unsigned a = 0; a < 1024; ++a) tansy::eprom[a] = 0x11;
    wire.clear();
    out = run("\n", tansy::read_eprom_memory);
    EXPECT_EQ(out, cls + "*** READ EPROM MEMORY ***\n" + insert_prompt + "READING...\n" + progress_lines(64) +
                       "\nOK\n");
    for (unsigned a = 0; a < 64; ++a) ASSERT_EQ(tansy::eprom[a], 0xff) << "upper frame bits dropped";
    EXPECT_EQ(tansy::eprom[64], 0x11);
    EXPECT_EQ(wire.pic_sent(), repeat(std::vector<std::string>{"05 in 3FFF", "06"}, 64));
    expect_programmer_off();
}

// ---------------------------------------------------- configuration space

TEST_F(TansyCommands, ConfigurationWordFromTheFlags) {
    struct Case {
        int cp, pwrite, wdte, fosc1, fosc0;
        uint16_t word;
    };
    // CP in bits 13-4, PWRTE bit 3, WDTE bit 2, FOSC1-0 bits 1-0.
    const Case cases[] = {
        {1, 1, 0, 1, 0, 0x3ffa},  // the start-up settings
        {0, 1, 1, 1, 1, 0x000f},
        {0, 0, 0, 0, 0, 0x0000},
        {1, 0, 1, 0, 1, 0x3ff5},
        {2, 2, 2, 2, 2, 0x0000},  // only a 1 adds its bit
    };
    // The first case adds up as 0x3ff0 for CP, 8 for PWRTE and 2 for FOSC1, which makes 0x3ffa.
    // The flags are compared with 1 rather than tested for non-zero, so the row of twos gives 0.
    for (const Case& c : cases) {
        tansy::cp = c.cp;
        tansy::pwrite = c.pwrite;
        tansy::wdte = c.wdte;
        tansy::fosc1 = c.fosc1;
        tansy::fosc0 = c.fosc0;
        EXPECT_EQ(tansy::encode_configuration_word(), c.word) << std::hex << c.word;
    }
    struct Read {
        uint16_t word;
        int cp, pwrite, wdte, fosc1, fosc0;
    };
    // CP is taken from bit 4 alone: 0x3fe0 has bits 13 to 5 set and still gives 0. 0x000d is
    // binary 1101, so of the low four flags just FOSC1 is 0.
    const Read reads[] = {
        {0x0010, 1, 0, 0, 0, 0},  // bit 4 alone gives CP 1
        {0x3fe0, 0, 0, 0, 0, 0},
        {0x3fff, 1, 1, 1, 1, 1},
        {0x000d, 0, 1, 1, 0, 1},
    };
    for (const Read& r : reads) {
        // Decoding sets all five flags, so nothing carries over from the case before.
        tansy::decode_configuration_word(r.word);
        EXPECT_EQ(tansy::cp, r.cp) << std::hex << r.word;
        EXPECT_EQ(tansy::pwrite, r.pwrite) << std::hex << r.word;
        EXPECT_EQ(tansy::wdte, r.wdte) << std::hex << r.word;
        EXPECT_EQ(tansy::fosc1, r.fosc1) << std::hex << r.word;
        EXPECT_EQ(tansy::fosc0, r.fosc0) << std::hex << r.word;
    }
}

TEST_F(TansyCommands, ReadConfigurationWalksTheConfigurationSpace) {
    // Command 00 moves the chip to the configuration space at 0x2000. Four reads with a step each
    // take the IDs and end at 0x2004, two more steps reach 0x2006 for the chip ID, and one more
    // reaches the configuration word at 0x2007.
    std::string out = run("\n", tansy::read_configuration_bits);
    EXPECT_EQ(wire.pic_sent(), (std::vector<std::string>{"00 out 3FFF", "04 in 3FFF", "06", "04 in 3FFF", "06",
                                                         "04 in 3FFF", "06", "04 in 3FFF", "06", "06", "06",
                                                         "04 in 3FFF", "06", "04 in 3FFF"}));
    // The IDs are shown as one hex digit each, the lowest of the word, while the chip ID is shown
    // in full.
    EXPECT_EQ(out, cls + "*** READ CONFIGURATION BITS & ID ***\n" + insert_prompt + "READING...\n" + cls +
                       "Configuration bits:\n"
                       "CP (Code protection ON=0):.......... 1\n"
                       "PWRITE (Power up timer enable ON=0): 1\n"
                       "WDTE (Watch dog enable ON=1):....... 1\n"
                       "FOSC1:.............................. 1\n"
                       "FOSC0:.............................. 1\n"
                       "  11=RC  10=HS  01=XT  00=LP\n"
                       "ID[3..0]:........................... FFFF\n"
                       "CHIP ID:............................ 3FFF\n"
                       "OK\n");
    // The variables keep more than the display shows: a store cut to one digit would leave 0x000f
    // here.
    for (uint16_t w : tansy::id) EXPECT_EQ(w, 0x3fff) << "all 14 bits kept";
    EXPECT_EQ(tansy::chip_id, 0x3fff);
    expect_programmer_off();
}

TEST_F(TansyCommands, WriteConfigurationProgramsFiveLocationsThenCompares) {
    // Four different values show the order of the locations: ID[0] is sent first and ID[3] last.
    tansy::id[0] = 0x1;
    tansy::id[1] = 0x2;
    tansy::id[2] = 0xa;
    tansy::id[3] = 0x3fff;
    std::string out = run("\n", tansy::write_configuration_bits);
    // ID[0] also serves as the data of the opening 00 command. After ID[3] come four steps, one
    // that closes its location and three that lead from 0x2004 to 0x2007, where the word of the
    // start-up flags, 3FFA, is written.
    EXPECT_EQ(wire.pic_sent(),
              (std::vector<std::string>{"00 out 0001", "02 out 0001", "08", "04 in 3FFF", "06", "02 out 0002", "08",
                                        "04 in 3FFF", "06", "02 out 000A", "08", "04 in 3FFF", "06", "02 out 3FFF",
                                        "08", "04 in 3FFF", "06", "06", "06", "06", "02 out 3FFA", "08",
                                        "04 in 3FFF"}));
    // The empty socket reads back 0x3FFF everywhere: four of five differ,
    // reported once.
    EXPECT_EQ(out, cls + "*** WRITE CONFIGURATION BITS & ID ***\n" + insert_prompt + "WRITING...\n" +
                       "Error in writing configuration bits & id!\nOK\n");

    // Everything 0x3FFF reads back as written: no error line.
    for (uint16_t& w : tansy::id) w = 0x3fff;
    // Five flags at 1 encode to 0x3fff, so the configuration word matches the floating line just
    // as the IDs do.
    tansy::cp = tansy::pwrite = tansy::wdte = tansy::fosc1 = tansy::fosc0 = 1;
    out = run("\n", tansy::write_configuration_bits);
    EXPECT_FALSE(contains(out, "Error")) << out;
    EXPECT_TRUE(contains(out, "WRITING...\nOK\n"));
    expect_programmer_off();
}

TEST_F(TansyCommands, EraseSequenceAtTheConfigurationWord) {
    // The value is remembered to show further down that erasing the chip leaves the program buffer
    // in memory alone.
    const uint16_t flash0 = tansy::flash[0] = 0x1234;
    std::string out = run("\n", tansy::chip_erase);
    EXPECT_EQ(out, cls + "*** ERASING CHIP ***\n" + insert_prompt + "ERASING...\nOK\n");
    // Seven steps lead from 0x2000 to the configuration word at 0x2007, and the erase commands are
    // sent there. Commands 01 and 07 appear before and again after the 08.
    EXPECT_EQ(wire.pic_sent(), (std::vector<std::string>{"00 out 3FFF", "06", "06", "06", "06", "06", "06", "06",
                                                         "01", "07", "08", "01", "07"}));
    const auto& f = wire.pic_frames;
    // The indices used next exist only if the list has this length, so a mismatch ends the test
    // here.
    ASSERT_EQ(f.size(), 13u);
    // Frame 10 is the 08 command and frame 11 the 01 that follows it, so the wait is checked
    // between these two.
    EXPECT_GE(f[11].ns - f[10].ns, 10 * ms);
    EXPECT_EQ(tansy::flash[0], flash0) << "no image changes";
    // The flag in memory keeps its start-up value; it is not set from the erased chip.
    EXPECT_EQ(tansy::cp, 1);
    expect_programmer_off();
}

// ------------------------------------------------------------- the menus

TEST_F(TansyCommands, ConfigurationEditMenu) {
    // Every other letter from a to i sets one flag to 0, and q leaves the menu. The last redraw,
    // after i, must therefore show all five flags cleared.
    std::string out = run("acegiq", tansy::edit_configuration_bits);
    EXPECT_EQ(tansy::encode_configuration_word(), 0x0000);
    EXPECT_TRUE(contains(out, "Enter command: i\n" + cls + "*** EDIT CONFIGURATION BITS & ID ***\n\n"
                              "Configuration bits:\n"
                              "CP (Code protection ON=0):.......... 0\n"
                              "PWRITE (Power up timer enable ON=0): 0\n"
                              "WDTE (Watch dog enable ON=1):....... 0\n"
                              "FOSC1:.............................. 0\n"
                              "FOSC0:.............................. 0\n"
                              "  11=RC  10=HS  01=XT  00=LP\n"
                              "ID[3..0]:........................... FFFF\n"
                              "CHIP ID:............................ 0000\n\n"
                              "A) CP     <- 0     B) CP     <- 1\n"
                              "C) PWRITE <- 0     D) PWRITE <- 1\n"
                              "E) WDTE   <- 0     F) WDTE   <- 1\n"
                              "G) FOSC1  <- 0     H) FOSC1  <- 1\n"
                              "I) FOSC0  <- 0     J) FOSC0  <- 1\n"
                              "K) Edit ID[3]      L) Edit ID[2]\n"
                              "M) Edit ID[1]      N) Edit ID[0]\n\nQ) QUIT\n\nEnter command: q\n"))
        << out;
    // Capital letters work like small ones, and this run sets all five flags back to 1.
    run("BDFHJQ", tansy::edit_configuration_bits);
    EXPECT_EQ(tansy::encode_configuration_word(), 0x3fff);

    // A key without a choice and a two-part key (Up as ESC [ A) only redraw.
    out = run("z\x1b[Aq", tansy::edit_configuration_bits);
    // One drawing at the start, one after z and one after the Up key. Taken as three separate
    // keys, Up would draw more often, and its final A would clear CP.
    EXPECT_EQ(all03test::count(out, "*** EDIT CONFIGURATION BITS & ID ***"), 3);
    EXPECT_EQ(tansy::encode_configuration_word(), 0x3fff);
    // Two-part keys whose second code is a choice's letter (F7 = 0 'A',
    // F9 = 0 'C', Up = 0 'H') choose nothing either.
    out = run(std::string("\0A\0C\0Hq", 7), tansy::edit_configuration_bits);
    // One drawing at the start and one for each of the three keys. The string is built with an
    // explicit length of 7 because it holds zero bytes.
    EXPECT_EQ(all03test::count(out, "*** EDIT CONFIGURATION BITS & ID ***"), 4);
    // Had the second codes counted as letters, A would have cleared CP and C would have cleared
    // PWRITE.
    EXPECT_EQ(tansy::encode_configuration_word(), 0x3fff);
}

TEST_F(TansyCommands, HexPromptForTheIds) {
    struct Case {
        std::string keys;  // after the menu key
        int n;             // the ID the menu key edits
        uint16_t value;    // its word afterwards
        std::string shown; // after the prompt
    };
    // Keys that are not hex digits, Enter and two-part keys among them, are passed over until a
    // digit arrives, and letters count in either case. Esc alone ends the prompt and leaves the ID
    // as it was.
    const Case cases[] = {
        {"b", 3, 0xb, "b"},         {"x7", 2, 0x7, "7"},     {"\x1b", 1, 0x3fff, ""},
        {"G!F", 0, 0xf, "F"},       {"\r0", 3, 0x0, "0"},     {"\x1b[A9", 2, 0x9, "9"},
    };
    const char menu_keys[] = {'k', 'l', 'm', 'n'};
    for (const Case& c : cases) {
        // A fresh start for each case makes an unwanted change in one of the other IDs visible
        // below.
        for (uint16_t& w : tansy::id) w = 0x3fff;
        // The menu lists the IDs from 3 down to 0, so ID 3 belongs to k at index 0 and ID 0 to n
        // at index 3. The closing q leaves the menu once the prompt is done.
        const std::string keys = std::string(1, menu_keys[3 - c.n]) + c.keys + "q";
        std::string out = run(keys, tansy::edit_configuration_bits);
        EXPECT_EQ(tansy::id[c.n], c.value) << c.keys;
        const std::string prompt = "\n[Enter HEX Digit] ID[" + std::to_string(c.n) + "]=";
        // The redraw must follow directly on the accepted digit, so a rejected key such as the G
        // in "G!F" is not echoed.
        EXPECT_TRUE(contains(out, prompt + c.shown + cls)) << c.keys;
        for (int n = 0; n < 4; ++n)
            if (n != c.n) {
                EXPECT_EQ(tansy::id[n], 0x3fff) << c.keys;
            }
    }
    all03test::set_keys("b");
    // Called directly, the prompt returns the digit's value rather than its character code.
    EXPECT_EQ(tansy::get_hex("X="), 11);
}

TEST_F(TansyCommands, ModelMenuKeepsTheImages) {
    // Word 1000 lies beyond the 512 words of the PIC16F83. It must survive the change to the
    // smaller model, so that switching back finds it intact.
    tansy::flash[1000] = 0x0abc;
    tansy::id[0] = 0x5;
    std::string out = run("aq", tansy::edit_chip_model);
    EXPECT_STREQ(tansy::chip_model, "PIC16F83");
    EXPECT_EQ(tansy::max_flash_address, 512);
    EXPECT_EQ(tansy::flash[1000], 0x0abc);
    EXPECT_EQ(tansy::id[0], 0x5);
    // The first drawing names the old model and the second the new one, so the choice takes effect
    // before the redraw.
    EXPECT_EQ(out, cls + "*** EDIT CHIP MODEL ***\n\nModel: PIC16F84\n\nA) PIC16F83    B) PIC16F84\n\nQ) QUIT\n\n"
                         "Enter command: a\n" +
                       cls + "*** EDIT CHIP MODEL ***\n\nModel: PIC16F83\n\nA) PIC16F83    B) PIC16F84\n\nQ) QUIT\n\n"
                             "Enter command: q\n");
    // x selects nothing, and a capital B is accepted like a small one.
    run("xBq", tansy::edit_chip_model);
    EXPECT_STREQ(tansy::chip_model, "PIC16F84");
    EXPECT_EQ(tansy::max_flash_address, 1024);

    // F7 arrives as 0 and 'A' (key 0x141): a two-part key selects nothing.
    out = run(std::string("\0Aq", 3), tansy::edit_chip_model);
    EXPECT_STREQ(tansy::chip_model, "PIC16F84");
    // One drawing at the start and one after F7. If the 0 and the A were taken apart there would
    // be three, and the A would select the PIC16F83.
    EXPECT_EQ(all03test::count(out, "*** EDIT CHIP MODEL ***"), 2);
}

// ------------------------------------------------------------ file keys

TEST_F(TansyCommands, ProgramFilesHoldWordsLowByteFirst) {
    const std::string dir = all03test::temp_dir("tansy_files");
    const std::string in = dir + "/in.bin";
    // Three words and a lone byte: the rest of the image fills with 0xFFFF.
    all03test::write_file(in, std::string("\x34\x12\xff\x3f\x00\x40\x7f", 7));
    std::strcpy(tansy::flash_file_name, in.c_str());
    // The last word of the model starts at a value other than the fill, and the word just behind
    // it gets a marker. Together they show exactly where filling stops.
    tansy::flash[1023] = 0;
    tansy::flash[1024] = 0x5555;
    // Enter accepts the name already in flash_file_name, so the test needs no typing at the
    // prompt.
    std::string out = run("\n", tansy::read_program_memory_buffer_from_file);
    EXPECT_TRUE(contains(out, "*** READ FILE TO PROGRAM BUFFER ***\n\n")) << out;
    EXPECT_TRUE(contains(out, "Readed 7 bytes of data\n")) << out;
    EXPECT_EQ(tansy::flash[0], 0x1234);
    EXPECT_EQ(tansy::flash[1], 0x3fff);
    EXPECT_EQ(tansy::flash[2], 0x4000);
    // The lone byte 0x7f becomes the low half and the fill supplies the high half: 0xff7f.
    EXPECT_EQ(tansy::flash[3], 0xff7f);
    EXPECT_EQ(tansy::flash[1023], 0xffff);
    EXPECT_EQ(tansy::flash[1024], 0x5555) << "beyond the model";

    tansy::select_model_pic16f83();
    // Two different bytes in the model's last word show both the byte order and the position at
    // the end of the file.
    tansy::flash[511] = 0xbeef;
    std::strcpy(tansy::flash_file_name, (dir + "/out.bin").c_str());
    out = run("\n", tansy::write_program_memory_buffer_to_file);
    EXPECT_TRUE(contains(out, "*** WRITE PROGRAM BUFFER TO FILE ***\n\n")) << out;
    const std::string saved = all03test::read_file(dir + "/out.bin");
    // 512 words of two bytes make 1024. The check has to stop the test on failure, since
    // substr(1022) throws on a string shorter than that.
    ASSERT_EQ(saved.size(), 1024u);
    // The length is given because the fifth byte is zero and would otherwise end the literal.
    EXPECT_EQ(saved.substr(0, 8), std::string("\x34\x12\xff\x3f\x00\x40\x7f\xff", 8));
    EXPECT_EQ(saved.substr(1022), "\xef\xbe");

    // Esc at the name prompt changes nothing.
    tansy::flash[0] = 0x0102;
    // The buffer was just changed to 0x0102, so a file loaded in spite of Esc would bring back
    // another value.
    run("\x1b", tansy::read_program_memory_buffer_from_file);
    EXPECT_EQ(tansy::flash[0], 0x0102);
}

TEST_F(TansyCommands, EepromFilesHoldTheModelsBytes) {
    const std::string dir = all03test::temp_dir("tansy_eeprom_files");
    // The file is longer than the chip's 64 bytes, so the surplus must be left out rather than
    // stored.
    all03test::write_file(dir + "/e.bin", std::string(100, '\x5a'));
    std::strcpy(tansy::eprom_file_name, (dir + "/e.bin").c_str());
    // The marker right behind the last byte catches a read that runs past the model.
    tansy::eprom[64] = 0x01;
    std::string out = run("\n", tansy::read_eprom_memory_buffer_from_file);
    EXPECT_TRUE(contains(out, "*** READ FILE TO EPROM BUFFER ***\n\n")) << out;
    EXPECT_TRUE(contains(out, "Readed 64 bytes of data\n")) << out;
    EXPECT_EQ(tansy::eprom[63], 0x5a);
    EXPECT_EQ(tansy::eprom[64], 0x01);
    std::strcpy(tansy::eprom_file_name, (dir + "/f.bin").c_str());
    out = run("\n", tansy::write_eprom_memory_buffer_to_file);
    EXPECT_TRUE(contains(out, "*** WRITE EPROM BUFFER TO FILE ***\n\n")) << out;
    // Saving writes the model's 64 bytes, not the 100 of the file that was loaded.
    EXPECT_EQ(all03test::read_file(dir + "/f.bin"), std::string(64, '\x5a'));
}

}  // namespace
}  // namespace tansytest

namespace tansytest {
namespace {

// With a PIC16F84 in the socket the input frames carry what the chip drives.
class TansyOnChip : public TansyTest {
protected:
    std::string chip_name() const override { return "pic16f84"; }
};

TEST_F(TansyOnChip, ReadFramesCarryTheChipsWords) {
    // The other IDs and the flags keep their start-up values, so the read below can tell the
    // written 9 from an erased word.
    tansy::id[0] = 0x9;
    run("\n", tansy::write_configuration_bits);
    // The frames of the write command are dropped, so that the indices below count from the first
    // frame of the read.
    wire.clear();
    std::string out = run("\n", tansy::read_configuration_bits);
    // The same 14 frames as with an empty socket: index 1 is the read of ID[0], 11 that of the
    // chip ID and 13 that of the configuration word.
    ASSERT_EQ(wire.pic_frames.size(), 14u);
    EXPECT_EQ(wire.pic_sent()[1], "04 in 0009") << "ID[0] as written";
    EXPECT_EQ(wire.pic_sent()[11], "04 in 3FFF") << "no device id at 0x2006: an erased word";
    EXPECT_EQ(wire.pic_sent()[13], "04 in 3FFA") << "the configuration word of the initial flags";
    EXPECT_EQ(tansy::chip_id, 0x3fff);
    EXPECT_TRUE(contains(out, "CHIP ID:............................ 3FFF\nOK\n"));
    expect_programmer_off();

    // After a read frame the chip has let go of the data line.
    wire.clear();
    // From here the frame functions are called one by one, so that the data line can be looked at
    // right after a read.
    tansy::chip_init();
    tansy::wr_command(tansy::cmd_load_data);
    // 0x2345 fits in 14 bits, so it has to come back unchanged.
    tansy::wr_data(0x2345);
    tansy::wr_command(tansy::cmd_begin_programming);
    // The chip needs this time to finish programming before the word is read back.
    fdelay_ms(tansy::program_wait_ms);
    tansy::wr_command(tansy::cmd_read_data);
    EXPECT_EQ(tansy::rd_data(), 0x2345);
    EXPECT_EQ(card->pin(socket_rb7).source, sim::Source::weak_high);
    EXPECT_EQ(wire.pic_sent(), (std::vector<std::string>{"02 out 2345", "08", "04 in 2345"}));
    // The direct calls bypass the commands and their closing steps, so the programmer is reset
    // here before its outputs are checked.
    all03_init_h();
    expect_programmer_off();
}

}  // namespace
}  // namespace tansytest
