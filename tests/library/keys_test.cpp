// Screen sequences, key reading and the one-line field editor, driven by
// key scripts in the PC's byte form.
#include "keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_backend.h"

namespace {

using libtest::captured_stdout;
using libtest::two_part;

// Each of these is two bytes, a zero and a scan code, so they have to stay std::string objects; as
// plain literals they would end at the zero.
const std::string home = two_part(0x47), left = two_part(0x4b), right = two_part(0x4d), end = two_part(0x4f),
                  del = two_part(0x53), up = two_part(0x48);
const std::string enter = "\r", esc = "\x1b", bs = "\b";

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// n distinct printable characters: "abc...zABC..." repeating.
std::string text_of(int n) {
    // The size less the terminator is 62, so character 62 is 'a' again. Neighbours always differ,
    // which makes a window that is off by one cell visible.
    static const char set[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < n; i++) s += set[i % (sizeof set - 1)];
    return s;
}

// The key source set by KeyScript::use holds a pointer to keys, so it is removed before the
// fixture is destroyed. No backend is needed, as these tests read no ticks.
class Console : public testing::Test {
protected:
    void TearDown() override { platform::use_key_source(nullptr); }
    libtest::KeyScript keys;
};

TEST_F(Console, ScreenSequences) {
    testing::internal::CaptureStdout();
    clear_screen();
    // The arguments are column, then row, but the escape sequence names the row first. Column 0 is
    // sent as it is.
    set_xy_pos(18, 3);
    set_xy_pos(0, 3);
    EXPECT_EQ(captured_stdout(), "\x1b[2J\x1b[H\x1b[3;18H\x1b[3;0H");
}

TEST_F(Console, KeyGetJoinsTwoPartKeys) {
    keys.use("a" + left + "\x03" + home + right + end + del + "\xff" + up + enter + esc + bs);
    // A zero byte makes key_get read a second one and return 0x100 plus it: left is 0 then 0x4b,
    // hence 0x14b. The byte 0xff must come back as 255 and not as -1, which the key script uses
    // for the end of input.
    const int expected[] = {'a', 0x14b, 3, 0x147, 0x14d, 0x14f, 0x153, 0xff, 0x148, 13, 27, 8};
    for (int k : expected) EXPECT_EQ(key_get(), k);
    EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(Console, WaitEnterDropsEveryOtherKey) {
    keys.use("x" + left + esc + "Q" + del + "\x03" + enter + "Z");
    wait_enter();
    EXPECT_EQ(keys.remaining(), 1u);  // stopped at the first Enter
    EXPECT_EQ(key_get(), 'Z');
}

TEST_F(Console, WaitEscDropsEveryOtherKey) {
    keys.use(enter + "x" + right + esc + "Z");
    wait_esc();
    EXPECT_EQ(key_get(), 'Z');
}

TEST_F(Console, EndOfInputEndsTheProgram) {
    // The death test runs in a child process, because the exit would otherwise end the whole test
    // run. After "x" the source returns -1, which must leave the wait instead of looping.
    EXPECT_EXIT(
        {
            keys.use("x");
            wait_enter();
        },
        testing::ExitedWithCode(platform::exit_end_of_input), "");
}

// ---- The field editor's steps on a record ----

struct Field {
    // The 300 spare bytes leave room for typed characters. f.text points into this buffer, so a
    // copied Field would still edit the original's text.
    std::vector<char> buf;
    // Zeroed, so cursor and offset start at 0. The edit position in the text is offset + cursor.
    in_field f{};
    Field(const std::string& text, int width, int max_len = 255) : buf(text.size() + 300, '\0') {
        std::memcpy(buf.data(), text.c_str(), text.size() + 1);
        f.x = 18;
        f.y = 3;
        f.max_len = max_len;
        f.width = width;
        f.len = static_cast<int>(text.size());
        f.text = buf.data();
    }
    std::string text() const { return std::string(f.text); }
    // Hands the key straight to in_char, without in_gac reading and classifying it first.
    void type(char c) {
        f.key = static_cast<unsigned char>(c);
        in_char(&f);
    }
};

TEST(FieldSteps, EndPagesByWholeWidths) {
    struct Case {
        int len, offset, cursor;
    };
    // The offset is the largest multiple of 40 below the length, and the cursor is the rest. So 40
    // stays on page 0 with the cursor at 40, just outside the window, while 41 turns to offset 40
    // and cursor 1.
    const Case cases[] = {{0, 0, 0}, {9, 0, 9}, {40, 0, 40}, {41, 40, 1}, {45, 40, 5}, {80, 40, 40}, {81, 80, 1}, {254, 240, 14}};
    for (const Case& c : cases) {
        Field fd(text_of(c.len), 40);
        // A wrong starting position shows that in_end sets both values itself.
        fd.f.cursor = 3;
        fd.f.offset = 1;
        in_end(&fd.f);
        EXPECT_EQ(fd.f.offset, c.offset) << c.len;
        EXPECT_EQ(fd.f.cursor, c.cursor) << c.len;
    }
}

TEST(FieldSteps, LeftAndRightScrollOneCharacterAtTheWindowEdges) {
    Field fd(text_of(45), 40);
    in_home(&fd.f);
    for (int i = 0; i < 39; i++) in_ra(&fd.f);
    EXPECT_EQ(fd.f.cursor, 39);
    EXPECT_EQ(fd.f.offset, 0);
    // From the last cell Right moves the window instead of the cursor. Six steps reach 6 + 39 =
    // 45, the length of the text, so the seventh below has no effect.
    for (int i = 0; i < 6; i++) in_ra(&fd.f);
    EXPECT_EQ(fd.f.cursor, 39);
    EXPECT_EQ(fd.f.offset, 6);  // on the blank behind the last character
    in_ra(&fd.f);
    EXPECT_EQ(fd.f.offset, 6);
    // The cursor first crosses the window without scrolling; only the next Left, from cell 0,
    // lowers the offset.
    for (int i = 0; i < 39; i++) in_la(&fd.f);
    EXPECT_EQ(fd.f.cursor, 0);
    EXPECT_EQ(fd.f.offset, 6);
    in_la(&fd.f);
    EXPECT_EQ(fd.f.cursor, 0);
    EXPECT_EQ(fd.f.offset, 5);
    in_home(&fd.f);
    in_la(&fd.f);
    EXPECT_EQ(fd.f.cursor, 0);
    EXPECT_EQ(fd.f.offset, 0);
}

TEST(FieldSteps, BackspaceAtCellZeroDoesNothingEvenWithTextLeftOfTheWindow) {
    Field fd(text_of(45), 40);
    // The edit position is 6, so there is text to delete, but Backspace goes by the cursor cell
    // alone.
    fd.f.offset = 6;
    fd.f.cursor = 0;
    in_bs(&fd.f);
    EXPECT_EQ(fd.text(), text_of(45));
    in_la(&fd.f);  // scrolls character 5 into cell 0; still nothing to delete
    in_bs(&fd.f);
    EXPECT_EQ(fd.f.len, 45);
    in_ra(&fd.f);
    in_bs(&fd.f);  // now deletes character 5
    EXPECT_EQ(fd.text(), text_of(45).erase(5, 1));
    EXPECT_EQ(fd.f.len, 44);
    EXPECT_EQ(fd.f.cursor, 0);
    EXPECT_EQ(fd.f.offset, 5);
}

TEST(FieldSteps, DelAndBackspaceAtTheEnds) {
    Field fd("abc", 40);
    // The cursor is now at 3, behind the "c".
    in_end(&fd.f);
    in_del(&fd.f);  // nothing behind the cursor
    EXPECT_EQ(fd.text(), "abc");
    in_bs(&fd.f);
    EXPECT_EQ(fd.text(), "ab");
    EXPECT_EQ(fd.f.cursor, 2);
    in_home(&fd.f);
    in_bs(&fd.f);  // nothing before the cursor
    EXPECT_EQ(fd.text(), "ab");
    in_del(&fd.f);
    EXPECT_EQ(fd.text(), "b");
    EXPECT_EQ(fd.f.len, 1);
    EXPECT_EQ(fd.f.cursor, 0);
}

TEST(FieldSteps, TypingInsertsAndScrollsAtTheRightEdge) {
    Field fd(text_of(40), 40);
    in_end(&fd.f);
    ASSERT_EQ(fd.f.cursor, 40);  // one cell right of the window
    // The character goes in at position 40 and the position becomes 41. With the cursor already at
    // the edge, the offset takes the step.
    fd.type('#');
    EXPECT_EQ(fd.f.cursor, 40);
    EXPECT_EQ(fd.f.offset, 1);
    fd.type('$');
    EXPECT_EQ(fd.f.cursor, 40);
    EXPECT_EQ(fd.f.offset, 2);
    EXPECT_EQ(fd.text(), text_of(40) + "#$");

    Field mid("abcd", 40);
    mid.f.cursor = 2;
    mid.type('X');
    EXPECT_EQ(mid.text(), "abXcd");
    EXPECT_EQ(mid.f.cursor, 3);
    EXPECT_EQ(mid.f.len, 5);

    // Here the field is reached by typing and not by End, so the cursor stops at cell 2, the last
    // of three. Position 4 is then offset 2 + cursor 2.
    Field narrow("", 3);
    for (char c : std::string("abcd")) narrow.type(c);
    EXPECT_EQ(narrow.text(), "abcd");
    EXPECT_EQ(narrow.f.cursor, 2);  // the cursor stays in the last cell
    EXPECT_EQ(narrow.f.offset, 2);
}

TEST(FieldSteps, FullFieldDropsCharacters) {
    // A limit of 255 includes the terminator, so 254 characters fill the field.
    Field fd(text_of(254), 40);
    in_end(&fd.f);
    fd.type('#');
    EXPECT_EQ(fd.f.len, 254);
    EXPECT_EQ(fd.text(), text_of(254));
    in_bs(&fd.f);
    EXPECT_EQ(fd.f.len, 253);
    fd.type('#');
    EXPECT_EQ(fd.text(), text_of(253) + "#");
    fd.type('$');
    EXPECT_EQ(fd.f.len, 254);
}

TEST_F(Console, GacMapsKeysToCommands) {
    struct Case {
        std::string key;
        int command;
    };
    // Editing keys become the commands 1 to 8, printable characters stand for themselves, and -1
    // marks a key to ignore.
    const Case cases[] = {
        {left, 1}, {right, 2}, {home, 3}, {end, 4}, {del, 5}, {bs, 6}, {enter, 7}, {esc + "x", 8},
        {" ", ' '}, {"a", 'a'}, {"~", '~'}, {"\t", -1}, {"\x03", -1}, {"\x80", -1}, {"\xff", -1},
        {up, -1}, {two_part(0x52), -1}, {two_part(0x3b), -1}, {std::string(1, '\0') + '\0', -1},
    };
    for (const Case& c : cases) {
        Field fd("abc", 40);
        keys.use(c.key);
        testing::internal::CaptureStdout();
        EXPECT_EQ(in_gac(&fd.f), c.command) << "key bytes " << c.key.size();
        // Ends the capture and drops its text. GoogleTest allows one stdout capture at a time, so
        // the next round could not start without this.
        captured_stdout();
    }
}

TEST(FieldSteps, DisplayDrawsTheWindowAndPlacesTheCursor) {
    Field fd(text_of(45), 40);
    // Offset 40 and cursor 5: the last five characters are drawn, blanks fill the other 35 cells,
    // and the cursor goes to column 18 + 5 = 23.
    in_end(&fd.f);
    testing::internal::CaptureStdout();
    in_disp(&fd.f);
    EXPECT_EQ(captured_stdout(), "\x1b[3;18H" + text_of(45).substr(40) + std::string(35, ' ') + "\x1b[3;23H");
}

// ---- The field editor through inputstr ----

// The last redraw of the field at row 3, column 18, 40 cells wide.
struct Window {
    std::string cells;
    // Stays -1 if no cursor move is found behind the cells.
    int cursor = -1;
};

Window last_window(const std::string& out) {
    Window w;
    const std::string at = "\x1b[3;18H";
    // Finds the last move to the start of the field. A cursor placed in cell 0 produces the same
    // sequence, so this helper is for scripts that end with the cursor elsewhere; otherwise too
    // few bytes follow and the Window comes back empty.
    size_t pos = out.rfind(at);
    if (pos == std::string::npos || pos + at.size() + 40 > out.size()) return w;
    w.cells = out.substr(pos + at.size(), 40);
    int column = 0;
    if (std::sscanf(out.c_str() + pos + at.size() + 40, "\x1b[3;%dH", &column) == 1) w.cursor = column - 18;
    return w;
}

class Editor : public Console {
protected:
    // Edits name (a 256-byte buffer unless given longer) with the key script.
    int edit(const std::string& start, const std::string& script) {
        // The last 16 bytes are a guard that keeps the value 0x55. A start of 300 characters gives
        // 301 + 16 bytes, a short one 256 + 16.
        name.assign(std::max<size_t>(256, start.size() + 1) + 16, '\x55');
        std::memcpy(name.data(), start.c_str(), start.size() + 1);
        keys.use(script);
        testing::internal::CaptureStdout();
        // The prompt's 18 characters, starting at column 0, put the field at column 18, which
        // last_window expects.
        int r = inputstr(0, 3, "ENTER FILE NAME:  ", name.data(), 255, 40);
        out = captured_stdout();
        return r;
    }
    std::string result() const { return std::string(name.data()); }
    // The bytes behind the buffer's end are untouched.
    bool guard_intact() const {
        for (size_t i = name.size() - 16; i < name.size(); i++)
            if (name[i] != '\x55') return false;
        return true;
    }

    std::vector<char> name;
    std::string out;
};

TEST_F(Editor, ShowsTheStartingTextAndAppends) {
    EXPECT_EQ(edit("ep512.bin", "x" + enter), 13);
    EXPECT_EQ(result(), "ep512.binx");
    // 24 is the 6-byte cursor move plus the 18-character prompt, 7 the move to the field, and 40
    // the cells.
    EXPECT_EQ(out.substr(0, 24 + 7 + 40), "\x1b[3;0HENTER FILE NAME:  \x1b[3;18Hep512.bin" + std::string(31, ' '));
    EXPECT_EQ(out.substr(24 + 7 + 40, 7), "\x1b[3;27H");  // cursor in cell 9
    Window w = last_window(out);
    EXPECT_EQ(w.cells, "ep512.binx" + std::string(30, ' '));
    EXPECT_EQ(w.cursor, 10);
    EXPECT_EQ(out.substr(out.size() - 7), "\x1b[3;28H");  // nothing after the field
}

TEST_F(Editor, FortyCharactersPutTheCursorRightOfTheWindow) {
    const std::string t = text_of(40);
    edit(t, esc);
    Window w = last_window(out);
    EXPECT_EQ(w.cells, t);
    EXPECT_EQ(w.cursor, 40);

    edit(t, "#" + esc);
    w = last_window(out);
    EXPECT_EQ(w.cells, t.substr(1) + "#");
    EXPECT_EQ(w.cursor, 40);
    EXPECT_EQ(result(), t);  // Esc: the name is the old one
}

TEST_F(Editor, FortyFiveCharactersScrollWithRight) {
    const std::string t = text_of(45);
    edit(t, esc);
    Window w = last_window(out);
    EXPECT_EQ(w.cells, t.substr(40) + std::string(35, ' '));
    EXPECT_EQ(w.cursor, 5);

    edit(t, home + repeat(right, 39) + esc);
    w = last_window(out);
    EXPECT_EQ(w.cells, t.substr(0, 40));
    EXPECT_EQ(w.cursor, 39);

    // Offset 6 shows characters 6 to 44 in 39 cells, and the cursor stands on the blank in the
    // last one.
    edit(t, home + repeat(right, 45) + esc);
    w = last_window(out);
    EXPECT_EQ(w.cells, t.substr(6) + " ");
    EXPECT_EQ(w.cursor, 39);

    edit(t, home + repeat(right, 60) + esc);  // further Right presses do nothing
    EXPECT_EQ(last_window(out).cells, t.substr(6) + " ");

    // Backspace in cell 0 with offset 6, then Left scrolls one character in.
    edit(t, home + repeat(right, 45) + repeat(left, 39) + bs + left + right + bs + enter);
    // The first Backspace is ignored. Left lowers the offset to 5, Right puts the cursor in cell
    // 1, and the second Backspace removes character 5.
    EXPECT_EQ(result(), std::string(t).erase(5, 1));
}

TEST_F(Editor, EditingKeysChangeTheText) {
    struct Case {
        std::string start, script, expected;
    };
    // In the fourth case four Lefts take the cursor from 9 to 5, X goes in before the dot, Right
    // passes the dot and Del removes the "b", giving "flashX.in".
    const Case cases[] = {
        {"flash.bin", bs + bs + bs + bs + "hex" + enter, "flashhex"},
        {"flash.bin", home + "a/" + enter, "a/flash.bin"},
        {"flash.bin", home + del + del + end + "2" + enter, "ash.bin2"},
        {"flash.bin", repeat(left, 4) + "X" + right + del + enter, "flashX.in"},
        {"abc", del + home + bs + enter, "abc"},
        {"", bs + del + left + right + "q" + enter, "q"},
        {"abc", enter, "abc"},
        {"abc", "\t\x03\x80\xff" + up + two_part(0x52) + two_part(0x3b) + enter, "abc"},
        {"abc", "\t" + up + "d" + enter, "abcd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edit(c.start, c.script), 13) << c.start;
        EXPECT_EQ(result(), c.expected) << c.start;
        // Ignored keys are consumed as well, and nothing is left over behind Enter.
        EXPECT_EQ(keys.remaining(), 0u) << c.start;
    }
}

TEST_F(Editor, EscLeavesTheCallersTextAlone) {
    EXPECT_EQ(edit("eeprom.bin", bs + bs + "zz" + home + del + esc), 27);
    EXPECT_EQ(result(), "eeprom.bin");
    EXPECT_EQ(edit("eeprom.bin", esc + enter), 27);
    EXPECT_EQ(key_get(), 13);  // the Enter after Esc is still there
}

TEST_F(Editor, FullFieldDropsCharactersButStillDeletes) {
    const std::string t = text_of(254);
    edit(t, "#" + enter);
    EXPECT_EQ(result(), t);
    // Backspace frees one place, "#" takes it and "$" is dropped.
    edit(t, bs + "#" + "$" + enter);
    EXPECT_EQ(result(), t.substr(0, 253) + "#");
    edit(t, home + del + "#" + enter);
    EXPECT_EQ(result(), std::string("#").append(t, 1));
    EXPECT_TRUE(guard_intact());
}

TEST_F(Editor, StartingTextLongerThanTheFieldStaysWhole) {
    const std::string t = text_of(300);
    // The limit stops insertions but does not cut a text that is already too long.
    edit(t, enter);
    EXPECT_EQ(result(), t);
    edit(t, "#" + home + "#" + enter);  // no room to insert
    EXPECT_EQ(result(), t);
    // Backspace removes character 299 and Del character 0, which leaves the 298 between them.
    edit(t, bs + home + del + enter);
    EXPECT_EQ(result(), t.substr(1, 298));
    // Backspace stops at cell 0 of the last page (cell 20 after End).
    edit(t, repeat(bs, 30) + enter);
    // End puts 300 characters at offset 280, so 20 of the 30 Backspaces delete and the rest do
    // nothing.
    EXPECT_EQ(result(), t.substr(0, 280));
    // Only below 254 characters does a key go in again.
    edit(t, home + repeat(del, 46) + "#" + enter);
    EXPECT_EQ(result(), t.substr(46));
    // 300 - 46 = 254 is still full, but 300 - 47 = 253 has room for "#", which fills the field
    // again before "$".
    edit(t, home + repeat(del, 47) + "#" + "$" + enter);
    EXPECT_EQ(result(), std::string("#").append(t, 47));
    EXPECT_TRUE(guard_intact());
}

}  // namespace
