// The flash and EEPROM image files: sizes by model, the low-byte-first
// order of the flash words, and a cancelled prompt.
#include <cstdio>

#include "run_program.h"
#include "sorrel_fixture.h"

namespace sorreltest {
namespace {

// Saves and loads the flash and EEPROM buffers through real files in a temporary directory and
// compares file bytes with buffer contents. A helper puts a path into the module's file name
// global, the scripted Enter accepts that name at the prompt, and the routine then reads or writes
// the file. The selected model decides how much of a buffer takes part, so tests also look just
// past that limit.
class SorrelImageFile : public SorrelTest {
protected:
    void SetUp() override {
        SorrelTest::SetUp();
        // The directory is named after the running test, which keeps the files of different tests
        // apart.
        dir = all03test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void use_flash_file(const std::string& name) {
        path = dir + "/" + name;
        // The copy is bounded by the size of the global and terminated, whereas path keeps the
        // full name for the test's own file access.
        std::snprintf(sorrel::flash_file_name, sizeof sorrel::flash_file_name, "%s", path.c_str());
    }
    void use_eeprom_file(const std::string& name) {
        path = dir + "/" + name;
        std::snprintf(sorrel::eeprom_file_name, sizeof sorrel::eeprom_file_name, "%s", path.c_str());
    }
    std::string dir, path;
};

TEST_F(SorrelImageFile, FlashWordsGoToTheFileLowByteFirst) {
    sorrel::flash[0] = 0x940c;
    sorrel::flash[1] = 0x0012;
    sorrel::flash[4095] = 0xa55a;
    // The model has 4096 words, so index 4095 is the last one saved and the file has 4096 * 2 =
    // 8192 bytes.
    sorrel::flash[4096] = 0x1111;  // beyond the AT90S8515
    use_flash_file("save.bin");
    std::string out = run("\n", sorrel::write_program_memory_buffer_to_file);
    EXPECT_EQ(out.find("\x1b[2J\x1b[H*** WRITE FLASH BUFFER TO FILE ***\n\n"), 0u);
    EXPECT_TRUE(contains(out, "Writed 8192 bytes of data\n"));
    const std::string file = all03test::read_file(path);
    ASSERT_EQ(file.size(), 8192u);
    // The explicit length is needed because the expected bytes contain a zero, at which a plain
    // literal would end. Word 0x940c appears as 0c 94.
    EXPECT_EQ(file.substr(0, 4), std::string("\x0c\x94\x12\x00", 4));
    EXPECT_EQ(file.substr(8190), "\x5a\xa5");
}

TEST_F(SorrelImageFile, FlashFileLoadsLowByteFirstAndFillsTheRest) {
    sorrel::select_model_2323();
    for (unsigned w = 0; w < sorrel::flash_image_words; ++w) sorrel::flash[w] = 0x1234;
    use_flash_file("load.bin");
    std::string bytes;
    // The 100 bytes fill 50 words: the last pair is 98 and 99, or 0x62 and 0x63, giving 0x6362 in
    // word 49. Words 50 to 1023 are then filled with 0xFFFF.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
    all03test::write_file(path, bytes);
    std::string out = run("\n", sorrel::read_program_memory_buffer_from_file);
    EXPECT_EQ(out.find("\x1b[2J\x1b[H*** READ FILE TO FLASH BUFFER ***\n\n"), 0u);
    EXPECT_TRUE(contains(out, "Readed 100 bytes of data\n"));
    EXPECT_EQ(sorrel::flash[0], 0x0100);
    EXPECT_EQ(sorrel::flash[49], 0x6362);
    EXPECT_EQ(sorrel::flash[50], 0xffff);
    EXPECT_EQ(sorrel::flash[1023], 0xffff);
    EXPECT_EQ(sorrel::flash[1024], 0x1234) << "beyond the AT90S/LS2323: untouched";

    // An odd-length file leaves the high byte of its last word at 0xFF.
    all03test::write_file(path, std::string("\x01\x02\x03", 3));
    run("\n", sorrel::read_program_memory_buffer_from_file);
    EXPECT_EQ(sorrel::flash[1], 0xff03);

    use_flash_file("save.bin");
    run("\n", sorrel::write_program_memory_buffer_to_file);
    EXPECT_EQ(all03test::read_file(path).size(), 2048u);
}

TEST_F(SorrelImageFile, EscapeKeepsTheImageAndTheName) {
    for (unsigned w = 0; w < 4096; ++w) sorrel::flash[w] = static_cast<uint16_t>(w * 3);
    sorrel::eeprom[7] = 0x77;
    use_flash_file("missing.bin");
    const std::string name = sorrel::flash_file_name;
    // Typing before Esc must not alter the stored name either, so the name is compared as well as
    // the image.
    std::string out = run("abc\x1b", sorrel::read_program_memory_buffer_from_file);
    EXPECT_FALSE(contains(out, "Reading from disk"));
    EXPECT_EQ(std::string(sorrel::flash_file_name), name);
    for (unsigned w = 0; w < 4096; ++w) ASSERT_EQ(sorrel::flash[w], static_cast<uint16_t>(w * 3)) << w;
    run("\x1b", sorrel::read_eeprom_memory_buffer_from_file);
    EXPECT_EQ(sorrel::eeprom[7], 0x77);
    run("\x1b", sorrel::write_eeprom_memory_buffer_to_file);
    EXPECT_FALSE(all03test::file_exists(dir + "/eeprom90.bin"));
}

TEST_F(SorrelImageFile, MissingFileLeavesTheImageErased) {
    sorrel::flash[3] = 0x0102;
    use_flash_file("missing.bin");
    std::string out = run("\n", sorrel::read_program_memory_buffer_from_file);
    EXPECT_TRUE(contains(out, "Reading from disk...\nError opening file (" + path + ")!\n"));
    // Unlike Esc, accepting a name that cannot be opened costs the old contents: word 3, set
    // above, is 0xFFFF too.
    for (unsigned w = 0; w < 4096; ++w) ASSERT_EQ(sorrel::flash[w], 0xffff) << w;
}

TEST_F(SorrelImageFile, EepromFileSizesByModel) {
    // The cast wraps after 255, but entries 127 and 128 still hold their own index, which marks
    // both sides of the small models' limit.
    for (int i = 0; i < 1024; ++i) sorrel::eeprom[i] = static_cast<uint8_t>(i);
    use_eeprom_file("e.bin");
    std::string out = run("\n", sorrel::write_eeprom_memory_buffer_to_file);
    EXPECT_EQ(out.find("\x1b[2J\x1b[H*** WRITE EEPROM BUFFER TO FILE ***\n\n"), 0u);
    EXPECT_EQ(all03test::read_file(path).size(), 512u);
    sorrel::select_model_2343();
    run("\n", sorrel::write_eeprom_memory_buffer_to_file);
    const std::string small = all03test::read_file(path);
    ASSERT_EQ(small.size(), 128u);
    EXPECT_EQ(static_cast<uint8_t>(small[127]), 127);

    // The file is longer than the model's 128 bytes, so loading has to stop at the limit and leave
    // entry 128 alone.
    all03test::write_file(path, std::string(200, '\x42'));
    out = run("\n", sorrel::read_eeprom_memory_buffer_from_file);
    EXPECT_EQ(out.find("\x1b[2J\x1b[H*** READ FILE TO EEPROM BUFFER ***\n\n"), 0u);
    EXPECT_TRUE(contains(out, "Readed 128 bytes of data\n"));
    EXPECT_EQ(sorrel::eeprom[127], 0x42);
    EXPECT_EQ(sorrel::eeprom[128], 128) << "beyond the model: untouched";
}

TEST_F(SorrelImageFile, PackAndUnpackAreExplicit) {
    const uint16_t words[3] = {0x0c94, 0xff7f, 0x0000};
    uint8_t bytes[6];
    // The count is in words, so the byte buffer must hold twice as many entries: 3 words need 6
    // bytes. Word 0x0c94 becomes 94 0c whatever the byte order of the host.
    sorrel::pack_flash_words(words, 3, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0x94, 0x0c, 0x7f, 0xff, 0x00, 0x00}));
    uint16_t back[3] = {};
    sorrel::unpack_flash_words(bytes, 3, back);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), std::vector<uint16_t>(words, words + 3));
}

}  // namespace
}  // namespace sorreltest
