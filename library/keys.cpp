// Console screen, keys and the one-line field editor.
#include "keys.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "all03ft.h"
#include "platform.h"

// A terminal's "erase display" leaves the cursor where it was; the cursor
// goes home as well, so every screen is drawn from the top left.
void clear_screen() { std::printf("\x1b[2J\x1b[H"); }

void set_xy_pos(int x, int y) { std::printf("\x1b[%d;%dH", y, x); }

int key_get() {
    // console_key makes pending output visible before it waits.
    int c = platform::console_key();
    if (c == 0) return 256 + platform::console_key();
    return c;
}

void wait_enter() {
    while (key_get() != key_enter) {
    }
}

void wait_esc() {
    while (key_get() != key_esc) {
    }
}

int get_menu_key() {
    flush_out();
    int key = key_get();
    if (key >= 32 && key <= 126) std::printf("%c\n", key);
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    return key;
}

namespace {

// Editing commands returned by in_gac; printable keys are their own code.
constexpr int cmd_left = 1;
constexpr int cmd_right = 2;
constexpr int cmd_home = 3;
constexpr int cmd_end = 4;
constexpr int cmd_del = 5;
constexpr int cmd_backspace = 6;
constexpr int cmd_enter = 7;
constexpr int cmd_esc = 8;
constexpr int cmd_none = -1;

int insertion_point(const in_field* f) { return f->offset + f->cursor; }

}  // namespace

void in_disp(in_field* f) {
    set_xy_pos(f->x, f->y);
    for (int i = 0; i < f->width; i++) {
        int p = f->offset + i;
        std::putchar(p < f->len ? f->text[p] : ' ');
    }
    set_xy_pos(f->x + f->cursor, f->y);
}

int in_gac(in_field* f) {
    in_disp(f);
    f->key = key_get();
    switch (f->key) {
        case key_left: return cmd_left;
        case key_right: return cmd_right;
        case key_home: return cmd_home;
        case key_end: return cmd_end;
        case key_del: return cmd_del;
        case key_backspace: return cmd_backspace;
        case key_enter: return cmd_enter;
        case key_esc: return cmd_esc;
        default: return f->key >= 32 && f->key <= 126 ? f->key : cmd_none;
    }
}

void in_la(in_field* f) {
    if (f->cursor > 0)
        f->cursor--;
    else if (f->offset > 0)
        f->offset--;
}

void in_ra(in_field* f) {
    if (insertion_point(f) >= f->len) return;
    if (f->cursor < f->width - 1)
        f->cursor++;
    else
        f->offset++;
}

void in_home(in_field* f) {
    f->cursor = 0;
    f->offset = 0;
}

// Pages by whole window widths: the cursor ends behind the last character,
// in cell 1 to width of the last page.
void in_end(in_field* f) {
    f->offset = 0;
    int n = f->len;
    while (n - f->width > 0) {
        n -= f->width;
        f->offset += f->width;
    }
    f->cursor = n;
}

void in_del(in_field* f) {
    int p = insertion_point(f);
    if (p >= f->len) return;
    std::memmove(f->text + p, f->text + p + 1, static_cast<size_t>(f->len - p));
    f->len--;
}

// At cell 0 nothing happens, even with characters left of the window.
void in_bs(in_field* f) {
    if (f->cursor <= 0) return;
    int p = insertion_point(f);
    std::memmove(f->text + p - 1, f->text + p, static_cast<size_t>(f->len - p + 1));
    f->len--;
    f->cursor--;
}

void in_char(in_field* f) {
    if (f->len >= f->max_len - 1) return;  // full: the key is dropped
    int p = insertion_point(f);
    std::memmove(f->text + p + 1, f->text + p, static_cast<size_t>(f->len - p + 1));
    f->text[p] = static_cast<char>(f->key);
    f->cursor++;
    if (f->cursor >= f->width) {
        f->cursor--;
        f->offset++;
    }
    f->len++;
    f->text[f->len] = '\0';
}

int inputstr(int x, int y, const char* prompt, char* text, int max_len, int width) {
    if (width < 1) width = 1;
    int start_len = static_cast<int>(std::strlen(text));
    // Room for the starting text, which may be longer than the field, and
    // for max_len - 1 characters; inserts stop at max_len - 1.
    int room = start_len > max_len - 1 ? start_len : max_len - 1;
    std::vector<char> work(static_cast<size_t>(room) + 1);
    std::memcpy(work.data(), text, static_cast<size_t>(start_len) + 1);

    set_xy_pos(x, y);
    std::printf("%s", prompt);

    in_field f{};
    f.x = x + static_cast<int>(std::strlen(prompt));
    f.y = y;
    f.max_len = max_len;
    f.width = width;
    f.len = start_len;
    f.text = work.data();
    in_end(&f);

    for (;;) {
        int cmd = in_gac(&f);
        switch (cmd) {
            case cmd_left: in_la(&f); break;
            case cmd_right: in_ra(&f); break;
            case cmd_home: in_home(&f); break;
            case cmd_end: in_end(&f); break;
            case cmd_del: in_del(&f); break;
            case cmd_backspace: in_bs(&f); break;
            case cmd_enter:
                f.text[f.len] = '\0';
                std::memcpy(text, f.text, static_cast<size_t>(f.len) + 1);
                return key_enter;
            case cmd_esc: return key_esc;
            case cmd_none: break;
            default: in_char(&f); break;
        }
    }
}
