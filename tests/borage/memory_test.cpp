// borage's flash and EEPROM commands in-process on an empty socket (the
// released bus reads 0xFF, RDY/BSY reads ready) or with pins stuck: the
// address walk, the bytes loaded and pulsed, the time-outs, the results,
// the refusals without calibration, and the image files.
#include "borage_fixture.h"
#include "run_program.h"

namespace boragetest {
namespace {

// Runs the whole-chip commands and compares the screen text, the recorded bus events, the poll
// counts and the two images in memory. The images are borage globals shared by the read, verify,
// program and file commands, so what one command leaves is what the next one works from. Hence the
// tests begin with reset_module(), a memset or a read wherever the content matters. A flash
// address selects a word of two image bytes, an EEPROM address a single byte. Stuck pins act on
// all commands until they are released with -1.
class BorageMemory : public BorageTest {};

// Stores a word low byte first: word 0x123 occupies bytes 0x246 and 0x247. The index is not
// checked, so w must stay below 4096.
void fill_flash_word(unsigned w, uint8_t low, uint8_t high) {
    borage::flash[2 * w] = low;
    borage::flash[2 * w + 1] = high;
}

TEST_F(BorageMemory, ReadWalkLoadsEachHighByteOncePerBlock) {
    struct Case {
        void (*routine)();
        const char* head;
        const char* action;
        unsigned addresses;
        const char* first;  // the command and the first address
        const char* last_progress;
        const char* result;
    };
    // The images are zero after the reset while the bus reads 0xff. The blank checks therefore
    // pass, and the verifies fail on every byte: 4096 words of two bytes make 8192 errors, the
    // EEPROM 512.
    const Case cases[] = {
        {borage::read_flash, "*** READ FLASH ***\n", "READING...\n", 4096, "C02 AH00 AL00 RL RH AL01 RL RH", "Address: 0fff\r\n",
         ""},
        {borage::blank_check, "*** BLANK CHECK FLASH ***\n", "CHECKING...\n", 4096, "C02 AH00 AL00 RL RH", "Address: 0fff\r\n",
         "Flash is blank\n"},
        {borage::verify_flash, "*** VERIFY FLASH ***\n", "VERIFYING...\n", 4096, "C02 AH00 AL00 RL RH", "Address: 0fff\r\n",
         "Errors: 8192\n"},
        {borage::read_eeprom, "*** READ EEPROM ***\n", "READING...\n", 512, "C03 AH00 AL00 RL AL01 RL", "Address: 01ff\r\n", ""},
        {borage::blank_check_eeprom, "*** BLANK CHECK EEPROM ***\n", "CHECKING...\n", 512, "C03 AH00 AL00 RL", "Address: 01ff\r\n",
         "Eeprom is blank\n"},
        {borage::verify_eeprom, "*** VERIFY EEPROM ***\n\n", "VERIFYING...\n", 512, "C03 AH00 AL00 RL", "Address: 01ff\r\n",
         "Errors: 512\n"},
    };
    for (const Case& c : cases) {
        // Without this reset the 0xff image left by read_flash would match the bus, and the later
        // verify would report no errors.
        reset_module();
        bus.clear();
        const std::string out = command(c.routine);
        const bool is_flash = c.addresses == 4096;
        EXPECT_EQ(out.find(std::string("\x1b[2J\x1b[H") + c.head + insert_prompt + c.action + "Address: 0000\r"), 0u)
            << c.head << out.substr(0, 120);
        EXPECT_TRUE(contains(out, std::string(c.last_progress) + c.result + "OK\n")) << c.head;
        // Progress is rewritten in place, with one carriage return per address.
        EXPECT_EQ(all03test::count(out, "\r"), static_cast<int>(c.addresses)) << c.head;
        EXPECT_EQ(bus.text().find(c.first), 0u) << c.head << " " << bus.text().substr(0, 60);
        EXPECT_EQ(bus.count("C02") + bus.count("C03"), 1) << "one command byte";
        // One low address byte per address plus one high byte per 256 addresses: 4096 + 16 for the
        // flash and 512 + 2 for the EEPROM. Reloading the high byte each time would give twice the
        // address count.
        EXPECT_EQ(bus.count_prefix('A'), static_cast<int>(c.addresses + c.addresses / 256)) << c.head;
        // The last address is 0x0fff or 0x01ff; its high byte is loaded once, for the whole of the
        // last block.
        EXPECT_EQ(bus.count(is_flash ? "AH0f" : "AH01"), 1) << c.head;
        EXPECT_EQ(bus.count("RL"), static_cast<int>(c.addresses)) << c.head;
        // An EEPROM address holds one byte, so the high half of the bus is not read there.
        EXPECT_EQ(bus.count("RH"), is_flash ? 4096 : 0) << c.head;
        EXPECT_EQ(bus.count_prefix('W'), 0) << c.head;
        expect_programmer_off();
        // A read fills its image from the released bus; the others keep it.
        const uint8_t* image = is_flash ? borage::flash : borage::eeprom;
        const uint8_t expected = c.routine == borage::read_flash || c.routine == borage::read_eeprom ? 0xff : 0x00;
        // ASSERT stops at the first wrong byte instead of reporting up to 8192 of them.
        for (unsigned i = 0; i < c.addresses * (is_flash ? 2 : 1); ++i) ASSERT_EQ(image[i], expected) << c.head << i;
    }
}

TEST_F(BorageMemory, ReadsStoreLowThenHighByteAndCountBytes) {
    // PB0 stuck low: every byte reads 0xFE.
    card->stick_pin(1, 0);
    command(borage::read_flash);
    EXPECT_EQ(borage::flash[0], 0xfe);
    // The high byte of the last word, index 8191, shows that the read fills the image to its end.
    EXPECT_EQ(borage::flash[2 * 4095 + 1], 0xfe);
    std::string out = command(borage::blank_check);
    // Errors are counted in bytes, not words: both halves of all 4096 words differ from 0xff.
    EXPECT_TRUE(contains(out, "\nFlash not blank! 8192 errors!\nOK\n"));
    out = command(borage::blank_check_eeprom);
    EXPECT_TRUE(contains(out, "\nEeprom not blank! 512 errors!\nOK\n"));
    // Verify right after a read of the same chip finds nothing.
    out = command(borage::verify_flash);
    // This relies on the read_flash above. The blank checks in between compare with 0xff and leave
    // the image as it was.
    EXPECT_TRUE(contains(out, "\nErrors: 0\nOK\n"));
    // The EEPROM has its own image, which needs its own read before the verify can match.
    command(borage::read_eeprom);
    out = command(borage::verify_eeprom);
    EXPECT_TRUE(contains(out, "\nErrors: 0\nOK\n"));
    card->stick_pin(1, -1);
}

TEST_F(BorageMemory, ProgrammingSkipsErasedBytesAndSelectsTheByteWithBs) {
    // The image starts as zeros, and zeros are programmed like other data. Filling it with 0xff
    // leaves just the three words set below to be written.
    std::memset(borage::flash, 0xff, sizeof borage::flash);
    // Word 0 has data in its low half alone, word 1 in its high half alone, and word 0x100 in
    // both, in the second 256-word block.
    fill_flash_word(0, 0x34, 0xff);
    fill_flash_word(1, 0xff, 0x12);
    fill_flash_word(0x100, 0x0c, 0x94);
    const std::string out = command(borage::write_flash);
    // Word 0 gets DL34 and one pulse with no DH, word 1 gets DH12 with no DL, and words 2 and 3
    // have their addresses loaded and nothing more.
    EXPECT_EQ(bus.text().find("C10 AH00 AL00 DL34 W3 AL01 DH12 W3 AL02 AL03"), 0u) << bus.text().substr(0, 80);
    // Crossing into the next block reloads the high address byte. Within a word the low byte is
    // written and pulsed before the high one.
    EXPECT_TRUE(contains(bus.text(), "AH01 AL00 DL0c W3 DH94 W3 AL01 AL02"));
    // One pulse for word 0, one for word 1 and two for word 0x100.
    EXPECT_EQ(bus.count("W3"), 4);
    // Skipping data does not skip addresses: all 4096 are still loaded, with 16 high bytes.
    EXPECT_EQ(bus.count_prefix('A'), 4096 + 16);
    EXPECT_EQ(all03test::count(out, "\r"), 4096);
    EXPECT_TRUE(contains(out, "Address: 0fff\r\nOK\n"));
    expect_programmer_off();

    // All 0xFF: every address and progress line, no data and no pulse.
    std::memset(borage::flash, 0xff, sizeof borage::flash);
    bus.clear();
    command(borage::write_flash);
    EXPECT_EQ(bus.count_prefix('D') + bus.count_prefix('W'), 0);
    EXPECT_EQ(bus.count_prefix('A'), 4096 + 16);
}

TEST_F(BorageMemory, ProgrammingRightAfterStartWritesZeroEverywhere) {
    bus.clear();
    std::string out = command(borage::write_flash);
    // The untouched image is all zeros, and as 0x00 is not the erased value nothing is skipped:
    // two pulses for each of 4096 words.
    EXPECT_EQ(bus.count("DL00"), 4096);
    EXPECT_EQ(bus.count("DH00"), 4096);
    EXPECT_EQ(bus.count("W3"), 8192);
    EXPECT_FALSE(contains(out, "Timeout"));
    bus.clear();
    out = command(borage::write_eeprom);
    EXPECT_EQ(bus.text().find("C11 AH00 AL00 DL00 W3 AL01 DL00 W3"), 0u);
    EXPECT_EQ(bus.count("DL00"), 512);
    EXPECT_EQ(bus.count("W3"), 512);
    EXPECT_TRUE(contains(out, "Address: 01ff\r\nOK\n"));
    expect_programmer_off();
}

TEST_F(BorageMemory, TimeOutEndsTheWalkAtItsAddress) {
    card->stick_pin(11, 0);  // RDY/BSY never ready
    struct Case {
        void (*routine)();
        // Prepares the image for the row. The lambdas capture nothing, as the images are globals,
        // and so convert to a plain function pointer.
        void (*image)();
        const char* message;
        const char* last_events;
    };
    // In the first row word 0x123 is the first with data, so the walk gets that far before it
    // waits. Word 0x124 also has data but must not be reached. The second row keeps the zero image
    // and fails on the low byte of word 0, before its high byte is loaded. The third fails at the
    // very last EEPROM address.
    const Case cases[] = {
        {borage::write_flash,
         [] {
             std::memset(borage::flash, 0xff, sizeof borage::flash);
             fill_flash_word(0x123, 0xff, 0x12);
             fill_flash_word(0x124, 0x00, 0x00);
         },
         "Address: 0123\r\n\a* ALL03 Error - Timeout in writing flash at address 0123!\n\nOK\n", "AL23 DH12 W3"},
        {borage::write_flash, [] {}, "Address: 0000\r\n\a* ALL03 Error - Timeout in writing flash at address 0000!\n\nOK\n",
         "AL00 DL00 W3"},
        {borage::write_eeprom,
         [] {
             std::memset(borage::eeprom, 0xff, sizeof borage::eeprom);
             borage::eeprom[0x1ff] = 0x5a;
         },
         "Address: 01ff\r\n\a* ALL03 Error - Timeout in writing eeprom at address 01ff!\n\nOK\n", "ALff DL5a W3"},
    };
    for (const Case& c : cases) {
        reset_module();
        // This has to follow reset_module(), which would wipe the prepared image.
        c.image();
        bus.clear();
        const std::string out = command(c.routine);
        EXPECT_TRUE(out.size() >= std::strlen(c.message) &&
                    out.compare(out.size() - std::strlen(c.message), std::string::npos, c.message) == 0)
            << out.substr(out.size() > 200 ? out.size() - 200 : 0);
        const std::string t = bus.text();
        EXPECT_EQ(t.substr(t.size() - std::strlen(c.last_events)), c.last_events) << "nothing after the time-out";
        // A single pulse in total: the walk ends at the first byte that fails to become ready.
        EXPECT_EQ(bus.count_prefix('W'), 1);
        // All the polls belong to that one pulse, so the count is the full time-out and no second
        // wait is added.
        EXPECT_EQ(bus.polls, static_cast<long>(5 * get_one_ms()));
        expect_programmer_off();
    }
    card->stick_pin(11, -1);
    // The image is unchanged.
    EXPECT_EQ(borage::eeprom[0x1ff], 0x5a);
}

TEST_F(BorageMemory, EveryChipCommandRefusesWithoutCalibration) {
    // Brings get_one_ms() to 0, the state the commands take as not calibrated.
    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    void (*const routines[])() = {borage::read_flash,     borage::read_eeprom,   borage::blank_check,
                                  borage::blank_check_eeprom, borage::verify_flash, borage::verify_eeprom,
                                  borage::write_flash,    borage::write_eeprom,  borage::read_lock_fuse,
                                  borage::write_fuse,     borage::write_lock,    borage::erase,
                                  borage::read_signature};
    int i = 0;
    for (auto routine : routines) {
        wire.clear();
        // The expected text has neither a title nor an insert prompt: the refusal comes before the
        // user is asked for a chip.
        const std::string out = run("", routine);  // no key is read
        EXPECT_EQ(out, "\x1b[2J\x1b[H" + err_prefix + "Timing not OK!\n") << "routine " << i;
        EXPECT_TRUE(wire.writes.empty()) << "routine " << i;
        ++i;
    }
    // Calibrates again, so that a get_one_ms() of 0 is not carried on from here.
    ASSERT_EQ(test_timer(), 0);
}

TEST_F(BorageMemory, ImageFilesHoldTheFlashLowByteFirst) {
    const std::string dir = all03test::temp_dir("borage_image_files");
    const std::string in = dir + "/in.bin", out_name = dir + "/out.bin";
    all03test::write_file(in, std::string("\x0c\x94\x12", 3));
    // The name goes straight into the global, and the Enter sent below accepts it at the prompt.
    std::strcpy(borage::flash_file_name, in.c_str());
    std::string out = run("\n", borage::read_flash_buf_from_file);
    EXPECT_EQ(out.find("\x1b[2J\x1b[H*** READ FILE TO FLASH BUFFER ***\n\n"), 0u);
    // The spelling is the program's own output and has to be matched as it is.
    EXPECT_TRUE(contains(out, "Readed 3 bytes of data\n"));
    EXPECT_EQ(borage::flash[0], 0x0c);
    EXPECT_EQ(borage::flash[1], 0x94);
    EXPECT_EQ(borage::flash[2], 0x12);
    // A file shorter than the image is padded with 0xff, not with the earlier zeros. Programming
    // then skips the padding.
    EXPECT_EQ(borage::flash[3], 0xff);
    EXPECT_EQ(borage::flash[8191], 0xff);
    std::strcpy(borage::flash_file_name, out_name.c_str());
    out = run("\n", borage::write_flash_buf_to_file);
    // Saving writes the whole image, not the three bytes that were read.
    EXPECT_TRUE(contains(out, "Writed 8192 bytes of data\n"));
    const std::string saved = all03test::read_file(out_name);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved.substr(0, 4), std::string("\x0c\x94\x12\xff", 4));

    // The EEPROM: 512 bytes; Esc leaves image and name.
    std::strcpy(borage::eeprom_file_name, in.c_str());
    run("\n", borage::read_eeprom_buf_from_file);
    EXPECT_EQ(borage::eeprom[1], 0x94);
    EXPECT_EQ(borage::eeprom[511], 0xff);
    out = run("\x1b", borage::read_eeprom_buf_from_file);
    EXPECT_FALSE(contains(out, "Reading from disk"));
    EXPECT_EQ(borage::eeprom[1], 0x94);
    std::strcpy(borage::eeprom_file_name, out_name.c_str());
    run("\n", borage::write_eeprom_buf_to_file);
    // This file held 8192 bytes a moment ago; 512 now shows that saving replaces the content
    // instead of writing over its start.
    EXPECT_EQ(all03test::read_file(out_name).size(), 512u);
    EXPECT_TRUE(wire.writes.empty()) << "the file keys never touch the programmer";
}

}  // namespace
}  // namespace boragetest
