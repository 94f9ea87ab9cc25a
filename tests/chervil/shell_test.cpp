// chervil's shell in-process: the command line, the menu and its keys, the
// model menu and the two file commands. The speed test is skipped here
// (-s); the end-to-end tests run it.
#include "chervil_fixture.h"

#include <vector>

#include "in_process.h"
#include "run_program.h"

namespace chervilfixture {
namespace {

// ANSI codes that clear the screen and home the cursor. Each screen begins with them, so the tests
// also use them to find where a screen starts.
const std::string cls = "\x1b[2J\x1b[H";

using all03test::MainRun;

class ChervilShell : public ChervilTest {
protected:
    // Runs the program's main inside the test process, so the globals it leaves behind can be read
    // after it returns.
    MainRun run_main(std::vector<std::string> args, const std::string& keys) {
        return run_program_main(chervil::main, "chervil", std::move(args), keys);
    }
};

TEST_F(ChervilShell, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        // An empty string stands for the last argument itself, which suits the name of 255
        // characters built at run time.
        const char* file;
        uint16_t base;
        const char* err = "";
    };
    // The leftmost file name and the leftmost base win: -B0x2A0 before -b300 gives 0x2a0. A longer
    // number keeps its low 16 bits, so 102e0 becomes 02e0. Without digits the base stays and a
    // message goes to the error output.
    const Case cases[] = {
        {{"-s"}, "ep512.bin", 0x2e0},
        {{"-S", "first.bin", "second.bin"}, "first.bin", 0x2e0},
        {{"-s", "-s1"}, "-s1", 0x2e0},
        {{"-s", "-h1"}, "-h1", 0x2e0},
        {{"-s", "-t27256"}, "-t27256", 0x2e0},  // no model option: a file name
        {{"-s", "-b300"}, "ep512.bin", 0x300},
        {{"-s", "-B0x2A0", "-b300"}, "ep512.bin", 0x2a0},
        {{"-s", "-b 102e0"}, "ep512.bin", 0x2e0},  // the low 16 bits
        {{"-s", "-b300zz"}, "ep512.bin", 0x300},
        {{"-s", "-b", "x.bin"}, "x.bin", 0x2e0, "chervil: -b: no hexadecimal base address; keeping 02e0\n"},
        {{"-s", "-bxyz"}, "ep512.bin", 0x2e0, "chervil: -bxyz: no hexadecimal base address; keeping 02e0\n"},
        {{"-s", std::string(255, 'n')}, "", 0x2e0},
    };
    for (const Case& c : cases) {
        chervilfixture::reset_module();
        // The base outlasts a run in the same process, so it is set again for each row; otherwise
        // 0x300 from one row could reach the next.
        all03_set_base_address(sim::Card::default_base);
        const bool found = c.base == 0x2e0;
        // When no card answers at the base, the start-up error waits for Enter before the menu can
        // take q.
        MainRun r = run_main(c.args, found ? "q" : "\nq");
        // Shortened so that the long name does not flood a failure message.
        const std::string what = c.args.back().substr(0, 20);
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_EQ(std::string(chervil::file_name), *c.file ? c.file : c.args.back()) << what;
        EXPECT_EQ(all03_get_base_address(), c.base) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(contains(r.out, "Programmer not found"), !found) << what;
        EXPECT_EQ(std::string(chervil::eprom_model), "27C512A") << what;
        // One past the last address, 64 KB. It holds for -t27256 too, since that argument is taken
        // as a file name and leaves the model alone.
        EXPECT_EQ(chervil::max_address, 0x10000) << what;
        expect_programmer_off();
    }
}

TEST_F(ChervilShell, MenuScreenAndKeys) {
    const std::string menu =
        "-------------------------------------------------------\n"
        "-- ALL03 - 27C256/512A ---  PROGRAMMING MODULE --------\n"
        "------------------------by Kelo - Ver 1.0BETA3---------\n"
        "\nEprom model: 27C512A\n\n    Menu:\n\n"
        "2 - Read from file\n3 - Save to file\n6 - Edit base address\nB - Blank check\nR - Read\n"
        "P - Program\nS - Read signature\nV - Verify\nT - Select chip model\nQ - quit\n\nEnter command: ";
    MainRun r = run_main({"-s"}, "Q");
    EXPECT_EQ(r.code, 0);
    // Comparing the whole output also shows that -s leaves no trace of a speed test before the
    // menu.
    EXPECT_EQ(r.out, cls + menu + "Q\n");

    struct Case {
        std::string keys;   // the key, then what it needs
        std::string shown;  // what follows the first "Enter command: "
    };
    // Each row supplies all the Enters its command waits for: s needs one to confirm the chip and
    // one to leave the result. With one too few, the closing q would be swallowed.
    const Case cases[] = {
        {"4\n", "4\nPress <ENTER>\n"},
        {"z\n", "z\nPress <ENTER>\n"},
        {"\x1b[D\n", "Press <ENTER>\n"},  // Left: no echo, no command
        {"}\n", "}\n" + cls + "*** DUMP ALL03 REGISTERS ***\n"},
        {"s\n\n", "s\n" + cls + "*** READ SIGNATURE ***\nInsert eprom 27C512A and press <Enter>!\nREADING...\n"
                  "Signature[0]=ff\nSignature[1]=ff\nOK\nPress <ENTER>\n"},
        {"6q\n", "6\n" + cls},
    };
    for (const Case& c : cases) {
        r = run_main({"-s"}, c.keys + "q");
        EXPECT_EQ(r.code, 0) << c.keys;
        size_t first = r.out.find("Enter command: ");
        ASSERT_NE(first, std::string::npos);
        // 15 is the length of the prompt. Only the start is compared, so the register values after
        // the dump's title are left open.
        EXPECT_EQ(r.out.substr(first + 15, c.shown.size()), c.shown) << c.keys;
        // The last 17 characters are the prompt, q and a newline, which proves the command came
        // back to the menu.
        EXPECT_EQ(r.out.substr(r.out.size() - 17), "Enter command: q\n") << c.keys;
        expect_programmer_off();
    }
}

// p programs like P; echoed as typed.
TEST_F(ChervilShell, LowerCaseKeysSelectLikeUpperCase) {
    // Programming an EPROM only turns ones into zeros, so an image of 0xFF asks for no bit to
    // change.
    std::memset(chervil::eprom, 0xff, sizeof chervil::eprom);
    MainRun r = run_main({"-s"}, "p\n\nq");
    EXPECT_TRUE(contains(r.out, "Enter command: p\n" + cls + "*** WRITE MEMORY ***\n"
                                "Insert eprom 27C512A and press <Enter>!\nWRITING...\n\nOK\nPress <ENTER>\n"))
        << r.out;
}

TEST_F(ChervilShell, ModelMenu) {
    const std::string screen = "*** EDIT EPROM MODEL ***\n\nEprom model: %s\n\nA) 27256     B) 27C512A\n\nQ) QUIT\n\n"
                               "Enter command: ";
    // Builds the expected screen with the model name in place of %s.
    auto shown = [&](const char* model) {
        std::string s = screen;
        s.replace(s.find("%s"), 2, model);
        return cls + s;
    };
    // The menu is redrawn after each key but q. X is echoed and changes nothing; Left is not
    // echoed, so two 27C512A screens follow each other directly.
    std::string out = run("aXb\x1b[DAq", chervil::edit_eprom_model);
    EXPECT_EQ(out, shown("27C512A") + "a\n" + shown("27256") + "X\n" + shown("27256") + "b\n" + shown("27C512A") +
                       shown("27C512A") + "A\n" + shown("27256") + "q\n");
    EXPECT_EQ(std::string(chervil::eprom_model), "27256");
    EXPECT_EQ(chervil::max_address, 0x8000);
    run("Bq", chervil::edit_eprom_model);
    EXPECT_EQ(std::string(chervil::eprom_model), "27C512A");
    EXPECT_EQ(chervil::max_address, 0x10000);

    // Back in the main menu, the model line follows.
    MainRun r = run_main({"-s"}, "TAQ\nq");
    EXPECT_TRUE(contains(r.out, "Q\nPress <ENTER>\n" + cls));
    // Only the last screen is searched, because the model menu before it also shows 27256 and
    // would satisfy the check by itself.
    EXPECT_TRUE(contains(r.out.substr(r.out.rfind(cls)), "\nEprom model: 27256\n"));
}

// Loads and saves take the selected type's size; the image is kept across
// a change of type.
TEST_F(ChervilShell, FileCommandsUseTheSizeOfTheType) {
    const std::string dir = all03test::temp_dir("chervil_files");
    std::string image(0x10000, '\0');
    // The a >> 8 term makes the 256-byte pages differ. With a * 7 alone each page would repeat,
    // and data from a wrong page could pass.
    for (size_t a = 0; a < image.size(); ++a) image[a] = static_cast<char>(a * 7 + (a >> 8));
    const std::string in = dir + "/in.bin", out = dir + "/out.bin";
    all03test::write_file(in, image);
    std::strcpy(chervil::file_name, in.c_str());

    // A filler that differs from the image at 0x8000 (0x80) and 0xffff (0xf8), so a load running
    // past the 27256's 32 KB would show.
    std::memset(chervil::eprom, 0x33, sizeof chervil::eprom);
    select_27256();
    // Enter accepts the name already in file_name.
    std::string shown = run("\n", chervil::read_from_file);
    EXPECT_TRUE(contains(shown, cls + "*** READ FILE TO BUFFER ***\n\n")) << shown;
    EXPECT_TRUE(contains(shown, "Readed 32768 bytes of data\n")) << shown;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chervil::eprom), 0x8000), image.substr(0, 0x8000));
    EXPECT_EQ(chervil::eprom[0x8000], 0x33);
    EXPECT_EQ(chervil::eprom[0xffff], 0x33);

    std::strcpy(chervil::file_name, out.c_str());
    shown = run("\n", chervil::write_to_file);
    EXPECT_TRUE(contains(shown, cls + "*** WRITE BUFFER TO FILE ***\n\n")) << shown;
    // Equality of the whole file also fixes its length at 0x8000 bytes.
    EXPECT_EQ(all03test::read_file(out), image.substr(0, 0x8000));

    // A load the user confirms fills the type's part with 0xFF first.
    std::strcpy(chervil::file_name, (dir + "/missing.bin").c_str());
    run("\n", chervil::read_from_file);
    // The earlier load left 0x78 here, so 0xff can only come from the fill, which happens although
    // the file cannot be opened.
    EXPECT_EQ(chervil::eprom[0x7fff], 0xff);
    EXPECT_EQ(chervil::eprom[0x8000], 0x33);

    // The 27C512A sees the upper half as it was.
    chervilfixture::reset_module();
    // Wipes what the earlier loads left, so the saved file can match only if this load brings all
    // 64 KB.
    std::memset(chervil::eprom, 0x33, sizeof chervil::eprom);
    std::strcpy(chervil::file_name, in.c_str());
    run("\n", chervil::read_from_file);
    std::strcpy(chervil::file_name, out.c_str());
    run("\n", chervil::write_to_file);
    EXPECT_EQ(all03test::read_file(out), image);
}

}  // namespace
}  // namespace chervilfixture
