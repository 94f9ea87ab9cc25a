// Console screen, keys and the one-line field editor.
#pragma once

// Key codes: ordinary keys 1..255, two-part keys 256 + their second code.
inline constexpr int key_enter = 13;
inline constexpr int key_esc = 27;
inline constexpr int key_backspace = 8;
inline constexpr int key_home = 0x147;
inline constexpr int key_left = 0x14b;
inline constexpr int key_right = 0x14d;
inline constexpr int key_end = 0x14f;
inline constexpr int key_del = 0x153;

void clear_screen();
void set_xy_pos(int x, int y);
int key_get();
void wait_enter();
void wait_esc();
// A menu's key: pending output shown, the key echoed with "%c\n" when it is
// printable, and a to z folded to upper case (nothing else changes, so a
// two-part key selects nothing).
int get_menu_key();

// The editing record of one inputstr call.
struct in_field {
    int x;
    int y;
    int max_len;
    int width;
    int cursor;
    int len;
    int offset;
    int key;
    char* text;
};

// Edits text in place at (x, y) behind the prompt; returns 13 (Enter: text
// holds the edited string) or 27 (Esc: text unchanged). text must hold at
// least max_len bytes.
int inputstr(int x, int y, const char* prompt, char* text, int max_len, int width);

// The steps of inputstr.
void in_disp(in_field* f);
int in_gac(in_field* f);
void in_la(in_field* f);
void in_ra(in_field* f);
void in_home(in_field* f);
void in_end(in_field* f);
void in_del(in_field* f);
void in_bs(in_field* f);
void in_char(in_field* f);
