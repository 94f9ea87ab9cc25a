// sorrel's chip commands against the simulated AT90S chips, in-process:
// what goes over the wire, the waits in virtual time, and what the chip
// holds afterwards.
#include "chip_state.h"
#include "run_program.h"
#include "sorrel_fixture.h"

namespace sorreltest {
namespace {

using Bytes = std::array<uint8_t, 4>;

// The commands run here stop once, at the INSERT prompt, and this one Enter lets them go on.
const std::string enter = "\n";

// A chip of the given name and options; the fixture puts it in the socket.
class SorrelChipCommand : public SorrelTest {
protected:
    std::string chip_name() const override { return chip_; }
    sim::Options chip_options() const override { return options_; }

    // Replaces the chip in the socket.
    void use_chip(const std::string& name, sim::Options options = {}) {
        // chip_ and options_ are kept in step with the socket because the fixture asks for them
        // through chip_name() and chip_options().
        chip_ = name;
        options_ = options;
        std::string error;
        card->insert(sim::make_chip(name, options, error));
        ASSERT_EQ(error, "");
        // sorrel has to work with the model that is in the socket, since the memory sizes, the
        // fuse and the adapter go with it. Any name but these three leaves the earlier selection
        // in force.
        if (name == "at90s8515") sorrel::select_model_8515();
        if (name == "at90s2323") sorrel::select_model_2323();
        if (name == "at90s2343") sorrel::select_model_2343();
        follow_module_pins();
    }
    // A chip in a state file, for chips in states a command cannot reach.
    void use_chip_in_state(const std::string& name, const std::map<std::string, long>& values) {
        // The directory is named after the running test, so tests do not share state files.
        const std::string dir = all03test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string path = dir + "/" + name + ".state";
        use_chip(name, {{"state", path}});  // creates the factory state
        sim::ChipState s;
        std::string error;
        card->insert(nullptr);  // saves and lets go of the file
        // The edit has to happen while no chip is in the socket: a chip saves its state when it is
        // taken out, which would overwrite the edited values. Values not listed keep what the file
        // held, and the last use_chip() loads the result.
        ASSERT_TRUE(s.load(path, error)) << error;
        for (const auto& [k, v] : values) s.values[k] = v;
        ASSERT_TRUE(s.save(path, error)) << error;
        use_chip(name, {{"state", path}});
    }

    // The instructions after programming enable, with the end time of each.
    using Sent = all03test::WireDecoder::Instruction;
    // Each synchronisation try sends an AC 53 frame, and the run of them at the start is skipped.
    // The log goes on from command to command, so a test calls wire.clear() before the command it
    // wants to look at. Without that, the list would begin with instructions of an earlier one.
    std::vector<Sent> instructions_after_enable() const {
        const std::vector<Sent>& all = wire.instructions;
        auto first = all.begin();
        while (first != all.end() && first->bytes[0] == 0xac && first->bytes[1] == 0x53) ++first;
        return std::vector<Sent>(first, all.end());
    }
    // Drops the end times, so that a whole sequence can be compared with a literal list.
    static std::vector<Bytes> only_bytes(const std::vector<Sent>& s) {
        std::vector<Bytes> out;
        for (const Sent& x : s) out.push_back(x.bytes);
        return out;
    }

    // A test that never calls use_chip() runs on an AT90S8515 with default options.
    std::string chip_ = "at90s8515";
    sim::Options options_;
};

// The three words cover the cases of a byte write. 0x34, 0x12 and 0x00 are polled until they read
// back, 0x7F gets a fixed wait, and 0xFF is not sent at all. The expected writes are therefore 40
// for word 0 low, 48 for word 0 high, 48 for word 1 high and 40 for word 2 low.
TEST_F(SorrelChipCommand, FlashWordsAreWrittenLowByteFirstAndPolled) {
    for (unsigned w = 0; w < 4096; ++w) sorrel::flash[w] = 0xffff;
    sorrel::flash[0] = 0x1234;
    sorrel::flash[1] = 0x7fff;  // only the high byte, then the fixed wait
    sorrel::flash[2] = 0xff00;  // only the low byte
    wire.clear();
    std::string out = run(enter, sorrel::write_program_memory);
    EXPECT_TRUE(contains(out, "WRITING...\nAddress: 0000\rAddress: 0001\r"));
    EXPECT_TRUE(contains(out, "Address: 0fff\r\nOK\n"));
    const std::vector<Sent> sent = instructions_after_enable();
    // Four writes and at least one poll for each byte of word 0 have to be there before the list
    // is indexed.
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x40, 0x00, 0x00, 0x34}));
    // The number of polls depends on the write time of the chip, so i runs over them instead of
    // expecting a fixed count. It stops at the first instruction that is not a read of word 0's
    // low byte.
    size_t i = 1;
    while (i < sent.size() && sent[i].bytes == Bytes{0x20, 0x00, 0x00, 0x00}) ++i;
    EXPECT_GT(i, 1u) << "the low byte was polled";
    ASSERT_LT(i + 1, sent.size());
    EXPECT_EQ(sent[i].bytes, (Bytes{0x48, 0x00, 0x00, 0x12}));
    size_t j = i + 1;
    while (j < sent.size() && sent[j].bytes == Bytes{0x28, 0x00, 0x00, 0x00}) ++j;
    EXPECT_GT(j, i + 1) << "the high byte was polled";
    // Requires an instruction after the last write, so the loop over the polls of word 2 has at
    // least one to check.
    ASSERT_GT(sent.size(), j + 2);
    EXPECT_EQ(sent[j].bytes, (Bytes{0x48, 0x00, 0x01, 0x7f}));
    EXPECT_EQ(sent[j + 1].bytes, (Bytes{0x40, 0x00, 0x02, 0x00})) << "0x7F is not polled";
    // Both times are instruction ends, so the difference is the wait plus the 32 clocks of the
    // second write.
    EXPECT_GE(sent[j + 1].ns - sent[j].ns, 10'000'000u) << "10 ms after 0x7F";
    // 0x00 is polled like any byte; word 2's high byte 0xFF costs nothing.
    for (size_t k = j + 2; k < sent.size(); ++k) EXPECT_EQ(sent[k].bytes, (Bytes{0x20, 0x00, 0x02, 0x00})) << k;
    expect_programmer_off();

    // The chip now holds the words.
    for (unsigned w = 0; w < 4; ++w) sorrel::flash[w] = 0;
    // The image words were zeroed first, so the values checked below can only come from the chip.
    // Word 3 was never written and must still read as erased.
    run(enter, sorrel::read_program_memory);
    EXPECT_EQ(sorrel::flash[0], 0x1234);
    EXPECT_EQ(sorrel::flash[1], 0x7fff);
    EXPECT_EQ(sorrel::flash[2], 0xff00);
    EXPECT_EQ(sorrel::flash[3], 0xffff);
}

TEST_F(SorrelChipCommand, ErasedImageSendsNoWriteButWalksEveryAddress) {
    for (unsigned w = 0; w < 4096; ++w) sorrel::flash[w] = 0xffff;
    wire.clear();
    std::string out = run(enter, sorrel::write_program_memory);
    // Programming enable is not in this list, so zero means that neither a write nor a poll went
    // out.
    EXPECT_EQ(instructions_after_enable().size(), 0u);
    EXPECT_EQ(all03test::count(out, "Address: "), 4096);
    EXPECT_TRUE(contains(out, "Address: 0fff\r\nOK\n"));
}

// A chip whose write never ends makes the polling give up. Word 0x11 also holds data, so a walk
// that went on after the error would show up in the output and on the wire.
TEST_F(SorrelChipCommand, TimeOutStopsTheWalkAndStillEndsWithOk) {
    use_chip("at90s8515", {{"wtime", "never"}});
    for (unsigned w = 0; w < 4096; ++w) sorrel::flash[w] = 0xffff;
    sorrel::flash[0x10] = 0x1234;
    sorrel::flash[0x11] = 0x5678;
    wire.clear();
    std::string out = run(enter, sorrel::write_program_memory);
    EXPECT_TRUE(contains(out, "Address: 0010\r\n\a* ALL03 Error - Timeout in writing program memory at address 0010!\n"
                              "\nOK\n"))
        << out.substr(out.size() - 200);
    EXPECT_FALSE(contains(out, "Address: 0011"));
    const std::vector<Sent> sent = instructions_after_enable();
    // One write of the low byte 0x34, then 10 * get_one_ms() polls. The limit is a number of
    // reads, so the exact length of the list is known.
    ASSERT_EQ(sent.size(), 1u + 10 * get_one_ms());
    EXPECT_EQ(sent[0].bytes, (Bytes{0x40, 0x00, 0x10, 0x34}));
    // The last instruction is still a poll of the low byte, so the high byte 0x56 or 0x12 of a
    // later write never went out.
    EXPECT_EQ(sent.back().bytes, (Bytes{0x20, 0x00, 0x10, 0x00})) << "no write after the time-out";
    expect_programmer_off();

    // 0x12 is neither erased nor a busy pattern byte, so the EEPROM write polls it and runs into
    // the same limit.
    sorrel::eeprom[0] = 0x12;
    out = run(enter, sorrel::write_eeprom_memory);
    EXPECT_TRUE(contains(out, "Address: 0000\r\n\a* ALL03 Error - Timeout in writing eeprom memory at address 0000!\n"
                              "\nOK\n"));
}

// The EEPROM reads a busy pattern while it writes: 0x80 then 0x7F on the
// AT90S8515, 0x00 then 0xFF on the 8-pin chips. Bytes equal to a pattern get
// the fixed wait, or the next byte would go to a busy chip and be lost.
TEST_F(SorrelChipCommand, EepromBytesEqualToTheBusyPatternSurviveProgramming) {
    struct Case {
        const char* chip;
        std::vector<uint8_t> fixed;   // bytes that must get the fixed wait
        std::vector<uint8_t> polled;  // bytes that must be polled
    };
    // 0x7F gets the fixed wait on the 8-pin chips too, although it is not in their busy pattern.
    // 0x80 is in the pattern of the AT90S8515 only, so the other two poll it.
    const Case cases[] = {
        {"at90s8515", {0x80, 0x7f}, {0x00, 0x01, 0xfe}},
        {"at90s2323", {0x00, 0x7f}, {0x80, 0x01}},
        {"at90s2343", {0x00, 0x7f}, {0x80, 0xfe}},
    };
    for (const Case& c : cases) {
        use_chip(c.chip);
        std::vector<uint8_t> image;
        // Each byte goes in twice in a row, so a write that is taken as finished too early loses
        // its neighbour. The fixed bytes come first, so each has a later write to measure its wait
        // against. For the AT90S8515 the image starts 80 80 7F 7F 00 00 01 01 FE FE.
        for (uint8_t b : c.fixed) image.insert(image.end(), {b, b});
        for (uint8_t b : c.polled) image.insert(image.end(), {b, b});
        for (unsigned a = 0; a < sorrel::max_eeprom_address; ++a)
            sorrel::eeprom[a] = a < image.size() ? image[a] : 0xff;
        wire.clear();
        run(enter, sorrel::write_eeprom_memory);
        const std::vector<Sent> sent = instructions_after_enable();
        for (size_t i = 0; i < sent.size(); ++i) {
            // 0xC0 is the EEPROM write; the polls between the writes are 0xA0 reads and are passed
            // over.
            if (sent[i].bytes[0] != 0xc0) continue;
            const uint8_t data = sent[i].bytes[3];
            const bool fixed = std::find(c.fixed.begin(), c.fixed.end(), data) != c.fixed.end();
            ASSERT_LT(i + 1, sent.size());
            const bool polled = sent[i + 1].bytes[0] == 0xa0;
            // Works both ways: a fixed byte must not be polled, and a polled byte must not be left
            // to the fixed wait.
            EXPECT_EQ(polled, !fixed) << c.chip << " byte " << int(data);
            if (fixed) {
                EXPECT_GE(sent[i + 1].ns - sent[i].ns, 10'000'000u) << c.chip;
            }
        }
        // Reads the chip back against the image, which shows any byte that was lost to a busy
        // chip. The EEPROM verify prints OK on the line of its result, unlike the flash verify.
        std::string out = run(enter, sorrel::verify_eeprom_memory);
        EXPECT_TRUE(contains(out, "\nNo errors!OK\n")) << c.chip << out.substr(out.size() - 60);
    }
}

TEST_F(SorrelChipCommand, BlankCheckCountsBytes) {
    // The chip is still as inserted, so both memories must be found blank before anything is
    // written.
    std::string out = run(enter, sorrel::blank_check_program_memory);
    EXPECT_TRUE(contains(out, "Address: 0fff\r\nFlash is blank!\nOK\n"));
    out = run(enter, sorrel::blank_check_eeprom_memory);
    EXPECT_TRUE(contains(out, "Address: 01ff\r\nEeprom memory is blank\nOK\n"));

    for (unsigned w = 0; w < 4096; ++w) sorrel::flash[w] = 0xffff;
    // Only the high byte 0x12 of this word is not blank, so the flash count is 1. In the EEPROM,
    // address 0 holds 0x00 and 1 to 3 hold 0x55, which makes 4.
    sorrel::flash[0x123] = 0x12ff;
    sorrel::eeprom[0] = 0x00;
    for (unsigned a = 1; a < 512; ++a) sorrel::eeprom[a] = a < 4 ? 0x55 : 0xff;
    run(enter, sorrel::write_program_memory);
    run(enter, sorrel::write_eeprom_memory);
    out = run(enter, sorrel::blank_check_program_memory);
    EXPECT_TRUE(contains(out, "\nFlash not blank - 1 errors!\nOK\n"));
    out = run(enter, sorrel::blank_check_eeprom_memory);
    EXPECT_TRUE(contains(out, "\nEeprom memory not blank - 4 errors!\nOK\n"));
}

// A memory of 64 K locations: the walk counts past 0xFFFF and ends (a 16-bit
// counter would wrap and never reach the size). Blank checks touch no image,
// so the sizes may exceed the images'.
TEST_F(SorrelChipCommand, WalksOf64KLocationsEnd) {
    // Set after the fixture has selected the model, whose own sizes would otherwise apply.
    sorrel::max_flash_address = 0x10000;
    sorrel::max_eeprom_address = 0x10000;
    wire.clear();
    std::string out = run(enter, sorrel::blank_check_program_memory);
    EXPECT_EQ(all03test::count(out, "Address: "), 0x10000);
    EXPECT_TRUE(contains(out, "Address: fffe\rAddress: ffff\r\nFlash is blank!\nOK\n"));
    // Each word takes two reads, one for the low and one for the high byte.
    EXPECT_EQ(instructions_after_enable().size(), 2u * 0x10000);
    out = run(enter, sorrel::blank_check_eeprom_memory);
    EXPECT_EQ(all03test::count(out, "Address: "), 0x10000);
    EXPECT_TRUE(contains(out, "Address: ffff\r\nEeprom memory is blank\nOK\n"));
    expect_programmer_off();
}

TEST_F(SorrelChipCommand, VerifyCountsDifferingBytesNotWords) {
    // The chip is erased, so an image of all ones matches it and each zero byte put into the image
    // counts as one error.
    for (unsigned w = 0; w < 4096; ++w) sorrel::flash[w] = 0xffff;
    std::string out = run(enter, sorrel::verify_program_memory);
    EXPECT_TRUE(contains(out, "Address: 0fff\r\nNo errors!\nOK\n"));
    // 0x0000 differs in both bytes and 0xFF00 in the low one only: 2 + 1 = 3.
    sorrel::flash[7] = 0x0000;   // two bytes differ
    sorrel::flash[9] = 0xff00;   // one byte
    out = run(enter, sorrel::verify_program_memory);
    EXPECT_TRUE(contains(out, "\nCounted 3 errors!\nOK\n"));
    // The only difference is at the last address, so a walk that ended one short would find none.
    sorrel::eeprom[511] = 0x00;
    for (unsigned a = 0; a < 511; ++a) sorrel::eeprom[a] = 0xff;
    out = run(enter, sorrel::verify_eeprom_memory);
    // Position 0 means the output begins with this text; the two escape sequences clear the screen
    // and move the cursor home.
    EXPECT_EQ(out.find("\x1b[2J\x1b[H*** VERIFY EEPROM MEMORY ***\n\n\nINSERT"), 0u);
    EXPECT_TRUE(contains(out, "\nCounted 1 errors!\nOK\n"));
}

TEST_F(SorrelChipCommand, SynchronisationTries) {
    // Each failed try's extra clock moves the chip one bit: a chip that
    // starts N bits ahead is in step after 32 - N more.
    struct Case {
        int stray;
        int tries;
    };
    // A whole try is 32 clocks and leaves the chip's offset as it was, so only the extra clocks
    // close the gap. With 31 stray bits one extra clock is enough and try 2 succeeds: 2 * 32 + 1 +
    // 96 = 161 edges. With 1 stray bit it takes 31 of them, so try 32 is the first to succeed:
    // 1024 + 31 + 96 = 1151.
    for (const Case& c : {Case{0, 1}, Case{31, 2}, Case{1, 32}}) {
        use_chip("at90s8515", {{"stray", std::to_string(c.stray)}});
        wire.clear();
        std::string out = run(enter, sorrel::read_signature_bytes);
        EXPECT_TRUE(contains(out, "Signature[0]=1e\nSignature[1]=93\nSignature[2]=01\nOK\n")) << c.stray;
        // 32 edges a try, one extra after each failed one, then 3 reads.
        EXPECT_EQ(wire.edges, 32 * c.tries + (c.tries - 1) + 3 * 32) << "stray=" << c.stray;
    }
    use_chip("at90s8515", {{"dead", "1"}});
    wire.clear();
    std::string out = run(enter, sorrel::read_signature_bytes);
    // 32 failed tries of 32 clocks, each followed by its extra clock, and no signature read after
    // them.
    EXPECT_EQ(wire.edges, 32 * 33);
    EXPECT_TRUE(contains(out, "READING...\n\n\a* ALL03 Error - no functional device connected!\n"));
    EXPECT_FALSE(contains(out, "OK"));
    expect_programmer_off();
}

// The settings go straight into the chip's state file, so the decoding is tested without relying
// on the write commands. A programmed bit reads as 0.
TEST_F(SorrelChipCommand, LockAndFuseStatusDecoding) {
    struct Case {
        const char* chip;
        long lb1, lb2, fuse;
        const char* shown;
    };
    const Case cases[] = {
        {"at90s2323", 1, 1, 0, "SPIEN=      0\nFSTRT=      0\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n"},
        {"at90s2323", 0, 1, 1, "SPIEN=      0\nFSTRT=      1\nLOCK BIT 1= 0\nLOCK BIT 2= 1\n"},
        {"at90s2343", 1, 0, 1, "SPIEN=      0\nRCEN=       1\nLOCK BIT 1= 1\nLOCK BIT 2= 0\n"},
        {"at90s2343", 0, 0, 0, "SPIEN=      0\nRCEN=       0\nLOCK BIT 1= 0\nLOCK BIT 2= 0\n"},
    };
    for (const Case& c : cases) {
        // The state file names the fuse differently for the two chips.
        const std::string fuse = std::string(c.chip) == "at90s2323" ? "fstrt" : "rcen";
        use_chip_in_state(c.chip, {{"lb1", c.lb1}, {"lb2", c.lb2}, {fuse, c.fuse}});
        // 7 is no value a bit can have, and SPIEN starts as the opposite of what the chip reports,
        // so a setting the command fails to store is noticed.
        sorrel::lock_bit_1 = sorrel::lock_bit_2 = 7;
        sorrel::spien = 1;
        wire.clear();
        std::string out = run(enter, sorrel::read_lock_and_fuse_bits);
        EXPECT_TRUE(contains(out, std::string("READING...\nFuse and lock bits:\n\n") + c.shown + "OK\n"))
            << c.chip << "\n" << out;
        // A single instruction fetches all the settings; its fourth byte on MISO is the status.
        EXPECT_EQ(only_bytes(instructions_after_enable()), (std::vector<Bytes>{{0x58, 0xff, 0xff, 0xff}}));
        EXPECT_EQ(sorrel::fstrt, c.fuse) << "both fuse settings take bit 0";
        EXPECT_EQ(sorrel::rcen, c.fuse);
        expect_programmer_off();
    }
}

// A chip in programming mode always has SPIEN programmed, so the status
// bytes with bit 5 set come from MISO held to the wanted bits during the
// fourth byte of the read instruction.
TEST_F(SorrelChipCommand, LockAndFuseStatusBitsOneByOne) {
    struct Case {
        uint8_t status;
        std::vector<int> settings;  // lock bit 1, lock bit 2, SPIEN, FSTRT, RCEN
        const char* shown;
    };
    // Bits 7 and 6 are the lock bits, bit 5 is SPIEN and bit 0 the fuse. 0x3E = 0011 1110 has only
    // SPIEN of these set, and its ones in bits 4 to 1 must be ignored. 0xC1 is its complement and
    // gives the opposite settings.
    const Case cases[] = {
        {0xff, {1, 1, 1, 1, 1}, "SPIEN=      1\nFSTRT=      1\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n"},
        {0x3e, {0, 0, 1, 0, 0}, "SPIEN=      1\nFSTRT=      0\nLOCK BIT 1= 0\nLOCK BIT 2= 0\n"},
        {0xc1, {1, 1, 0, 1, 1}, "SPIEN=      0\nFSTRT=      1\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n"},
    };
    use_chip("at90s2323");
    for (const Case& c : cases) {
        long byte4_start = -1;  // SCK edges seen when the fourth byte begins
        // Runs at each port access and follows the decoded bytes until 58 FF FF has gone by. From
        // there it holds MISO to one status bit per clock.
        wire.also = [&](const sim::PortAccess&) {
            const std::vector<all03test::WireDecoder::Byte>& b = wire.bytes;
            const size_t n = b.size();
            // The remainder 3 means three bytes of the current four-byte instruction are complete,
            // so the match cannot straddle two instructions. The test for a negative value keeps
            // the first position found.
            if (byte4_start < 0 && n >= 3 && n % 4 == 3 && b[n - 3].value == 0x58 && b[n - 2].value == 0xff &&
                b[n - 1].value == 0xff)
                byte4_start = wire.edges;
            const long bit = wire.edges - byte4_start;  // 1 to 8 during the fourth byte
            // Until the start is known, bit has no meaning, hence the first condition. Edge 1
            // shifts by 7 and puts out bit 7, edge 8 shifts by 0 and puts out bit 0. For 0xC1,
            // MISO is thus 1, 1, five zeros and 1.
            if (byte4_start >= 0 && bit >= 1 && bit <= 8)
                card->stick_pin(sorrel::pin_miso, (c.status >> (8 - bit)) & 1);
        };
        sorrel::lock_bit_1 = sorrel::lock_bit_2 = sorrel::spien = sorrel::fstrt = sorrel::rcen = 7;
        wire.clear();
        std::string out = run(enter, sorrel::read_lock_and_fuse_bits);
        // The hook refers to locals of this loop pass, so it has to go before they do. After it,
        // -1 releases MISO, which would otherwise stay at the last status bit into the next case.
        wire.also = nullptr;
        card->stick_pin(sorrel::pin_miso, -1);
        ASSERT_GE(byte4_start, 0) << "no status read";
        EXPECT_TRUE(contains(out, std::string("READING...\nFuse and lock bits:\n\n") + c.shown + "OK\n"))
            << int(c.status) << "\n" << out;
        EXPECT_EQ((std::vector<int>{sorrel::lock_bit_1, sorrel::lock_bit_2, sorrel::spien, sorrel::fstrt, sorrel::rcen}),
                  c.settings)
            << int(c.status);
        expect_programmer_off();
    }
}

TEST_F(SorrelChipCommand, FuseWriteReachesTheChip) {
    // The 2343 leaves the factory with RCEN programmed (0); write it to 1,
    // then back to 0, and read it after each write.
    use_chip("at90s2343");
    for (int value : {1, 0}) {
        sorrel::rcen = value;
        // The other fuse variable holds the opposite value, so a command that took the wrong one
        // would send the wrong bit.
        sorrel::fstrt = !value;
        wire.clear();
        std::string out = run(enter, sorrel::write_fuse_bits);
        EXPECT_EQ(out, std::string("\x1b[2J\x1b[H*** WRITE FUSE BITS ***\n\nINSERT AT90S/LS2343 on adapter A8T14VCC and press "
                                   "<Enter>\nWRITING...\nOK\n"));
        const std::vector<Sent> sent = instructions_after_enable();
        ASSERT_EQ(sent.size(), 1u);
        // Bit 0 of the second byte carries the fuse: 0xBF writes 1 and 0xBE writes 0.
        EXPECT_EQ(sent[0].bytes, (Bytes{0xac, static_cast<uint8_t>(value ? 0xbf : 0xbe), 0x00, 0x00}));
        // An impossible value, so the one printed next must have been read from the chip.
        sorrel::rcen = 5;
        out = run(enter, sorrel::read_lock_and_fuse_bits);
        EXPECT_TRUE(contains(out, "RCEN=       " + std::to_string(value) + "\n")) << out;
    }
    // The 2323 takes FSTRT.
    use_chip("at90s2323");
    // Again the two variables differ, this time with FSTRT as the one that counts.
    sorrel::fstrt = 1;
    sorrel::rcen = 0;
    run(enter, sorrel::write_fuse_bits);
    std::string out = run(enter, sorrel::read_lock_and_fuse_bits);
    EXPECT_TRUE(contains(out, "FSTRT=      1\n")) << out;
}

// These three instructions are not polled, so the command itself has to wait before it takes the
// supply away. The test measures from the end of the instruction to the moment VCC goes off.
TEST_F(SorrelChipCommand, SelfTimedWritesGet20MsBeforeTheSocketIsSwitchedOff) {
    struct Case {
        const char* what;
        void (*command)();
        Bytes instruction;
    };
    const Case cases[] = {
        {"X", sorrel::write_fuse_bits, {0xac, 0xbf, 0x00, 0x00}},
        {"I", sorrel::write_lock_bits, {0xac, 0xf9, 0x00, 0x00}},
        {"E", sorrel::chip_erase, {0xac, 0x80, 0x00, 0x00}},
    };
    use_chip("at90s2343");
    sorrel::rcen = 1;
    // Both lock bits are to be programmed, which clears bits 2 and 1 of the second byte: 0xF9 =
    // 1111 1001.
    sorrel::lock_bit_1 = sorrel::lock_bit_2 = 0;
    for (const Case& c : cases) {
        uint64_t vcc_off_ns = 0;
        int selected = 0;
        // A write to the base port selects a register and a write to base + 2 gives it a value.
        // Only a 0 sent to register 0xEE while it still holds something else is timed, so clearing
        // it again when it is already off does not move the time.
        wire.also = [&](const sim::PortAccess& a) {
            if (a.out && a.port == card->base()) selected = a.value;
            if (a.out && a.port == card->base() + 2 && selected == 0xee && a.value == 0 && card->reg(0xee) != 0)
                vcc_off_ns = a.ns;
        };
        wire.clear();
        std::string out = run(enter, c.command);
        wire.also = nullptr;
        EXPECT_TRUE(contains(out, "WRITING...\nOK\n") || contains(out, "ERASING...\nOK\n")) << c.what;
        const std::vector<Sent> sent = instructions_after_enable();
        ASSERT_EQ(only_bytes(sent), std::vector<Bytes>{c.instruction}) << c.what;
        // Zero means VCC was never seen going off. It has to end the test here, because the
        // unsigned subtraction below would wrap to a huge number and pass.
        ASSERT_GT(vcc_off_ns, 0u) << c.what;
        EXPECT_GE(vcc_off_ns - sent[0].ns, 20'000'000u) << c.what;
        expect_programmer_off();
    }
}

TEST_F(SorrelChipCommand, LockBitsWriteAndErase) {
    use_chip("at90s2323");
    // Each word holds its own address, so a chip that reads back zeros differs from the image
    // nearly everywhere.
    for (unsigned w = 0; w < 1024; ++w) sorrel::flash[w] = static_cast<uint16_t>(w);
    run(enter, sorrel::write_program_memory);
    sorrel::lock_bit_1 = 0;
    sorrel::lock_bit_2 = 0;
    run(enter, sorrel::write_lock_bits);
    // Set to the opposite of what was written, so the zeros printed next come from the chip.
    sorrel::lock_bit_1 = sorrel::lock_bit_2 = 1;
    std::string out = run(enter, sorrel::read_lock_and_fuse_bits);
    EXPECT_TRUE(contains(out, "LOCK BIT 1= 0\nLOCK BIT 2= 0\nOK\n")) << out;
    out = run(enter, sorrel::verify_program_memory);
    EXPECT_TRUE(contains(out, "Counted ")) << "a locked chip reads zeros";

    // The erase works on the chip alone; one word of the image stands for the rest.
    const uint16_t before = sorrel::flash[5];
    out = run(enter, sorrel::chip_erase);
    EXPECT_EQ(out, std::string("\x1b[2J\x1b[H** ERASE ***\n\nINSERT AT90S/LS2323 on adapter A8T14VCC and press <Enter>\n"
                               "ERASING...\nOK\n"));
    EXPECT_EQ(sorrel::flash[5], before) << "the image is not touched";
    out = run(enter, sorrel::read_lock_and_fuse_bits);
    EXPECT_TRUE(contains(out, "LOCK BIT 1= 1\nLOCK BIT 2= 1\nOK\n")) << out;
    // Blank down to 03FF, the last of 1024 words. This also shows that the flash can be read
    // again, since a locked chip would return zeros and count as not blank.
    out = run(enter, sorrel::blank_check_program_memory);
    EXPECT_TRUE(contains(out, "Address: 03ff\r\nFlash is blank!\nOK\n"));
}

TEST_F(SorrelChipCommand, SignaturesOfTheThreeModels) {
    struct Case {
        const char* chip;
        const char* lines;
    };
    // The first byte is the same for all three, so the models are told apart by the other two.
    const Case cases[] = {
        {"at90s8515", "Signature[0]=1e\nSignature[1]=93\nSignature[2]=01\n"},
        {"at90s2323", "Signature[0]=1e\nSignature[1]=91\nSignature[2]=02\n"},
        {"at90s2343", "Signature[0]=1e\nSignature[1]=91\nSignature[2]=03\n"},
    };
    for (const Case& c : cases) {
        use_chip(c.chip);
        wire.clear();
        std::string out = run(enter, sorrel::read_signature_bytes);
        EXPECT_TRUE(contains(out, std::string("READING...\n") + c.lines + "OK\n")) << c.chip << out;
        // One read per signature byte, with its index in the third byte of the instruction.
        EXPECT_EQ(only_bytes(instructions_after_enable()),
                  (std::vector<Bytes>{{0x30, 0, 0, 0}, {0x30, 0, 1, 0}, {0x30, 0, 2, 0}}));
        // The bytes are kept in sorrel::signature as well as printed.
        EXPECT_EQ(sorrel::signature[0], 0x1e);
    }
}

}  // namespace
}  // namespace sorreltest
