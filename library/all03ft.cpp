// The chronometer check, the timer check, the file-name prompt, image
// files, the break setting, the output flush and the hexadecimal reader.
#include "all03ft.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "all03.h"
#include "keys.h"
#include "platform.h"
#include "sleep.h"

namespace {

constexpr double seconds_per_tick = 0.054945054945054944;  // 1 / 18.2 s
constexpr int chrono_ms = 30000;

constexpr int name_row = 3;
constexpr int name_max_len = 255;  // at most 254 characters
constexpr int name_width = 40;
constexpr size_t file_name_max = 255;  // a name buffer holds 256 bytes

}  // namespace

int test_if_timer() {
    if (get_one_ms() != 0) return 0;
    std::printf("\n\a* ALL03 Error - Timing not OK!\n");
    return 1;
}

void test() {
    if (get_one_ms() == 0) return;
    clear_screen();
    std::printf("*** TIMING TEST 30000 ms ***\n\n");
    std::printf("> START CHRONO and press <ENTER>!\n");
    wait_enter();
    std::printf("* TESTING...\n");
    int a = get_timer_ticks();
    std::printf("* Start:   %fs\n", a * seconds_per_tick);
    delay_ms(chrono_ms);
    int b = get_timer_ticks();
    std::printf("* End:     %fs\n", b * seconds_per_tick);
    int e = b - a;
    double elapsed = e * seconds_per_tick;
    std::printf("* Elapsed: %fs\n", elapsed);
    std::printf("* Error:   %.1f%%\n", (elapsed - 30) * 100 / 30);
    std::printf("> STOP CHRONO!\n");
    std::printf("OK\n");
}

// key_get already makes pending output visible before it waits.
void flush_out() {}

void disable_ctrl_c_break() { platform::console_break_setting(); }

void enable_ctrl_c_break() { platform::console_break_setting(); }

int get_file_name(const char* prompt, char* name) {
    int r = inputstr(0, name_row, prompt, name, name_max_len, name_width);
    std::printf("\n");
    return r;
}

void read_file_to_buf(const char* prompt, char* name, unsigned char* image, unsigned size, unsigned char fill) {
    if (get_file_name(prompt, name) == key_esc) return;
    if (size) std::memset(image, fill, size);
    std::printf("Reading from disk...\n");
    std::FILE* f = std::fopen(name, "rb");
    if (!f) {
        std::printf("Error opening file (%s)!\n", name);
        return;
    }
    size_t n = size ? std::fread(image, 1, size, f) : 0;
    // A name that opens but cannot be read (a folder, a read error) is an
    // error, not a count: the image stays filled.
    if (std::ferror(f)) {
        if (size) std::memset(image, fill, size);
        std::printf("Error reading file (%s)!\n", name);
    } else {
        std::printf("Readed %d bytes of data\n", static_cast<int>(n));
    }
    std::fclose(f);
}

void write_buf_to_file(const char* prompt, char* name, const unsigned char* image, unsigned size) {
    if (get_file_name(prompt, name) == key_esc) return;
    std::printf("Writing to disk...\n");
    std::FILE* f = std::fopen(name, "wb");
    if (!f) {
        std::printf("Error opening file (%s)!\n", name);
        return;
    }
    // Buffered data reaches the disk only at the flush, so a full disk may
    // show up in fwrite, in fflush or in fclose; the count is printed only
    // once all of them succeeded.
    size_t n = size ? std::fwrite(image, 1, size, f) : 0;
    bool ok = n == size;
    if (std::fflush(f) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    if (ok)
        std::printf("Writed %d bytes of data\n", static_cast<int>(n));
    else
        std::printf("Error writing file (%s)!\n", name);
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The reading of "%x": white space, a sign, a 0x prefix, digits. The
// number is kept modulo 2^32 as in an unsigned int, so a long one wraps
// instead of being undefined, and a minus sign negates it modulo 2^32.
// "0x" with no digit behind is no number, as the C standard has it.
int scan_hex(const char* text, unsigned* value) {
    if (!text) return 0;
    const char* s = text;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    uint32_t v = 0;
    int digits = 0;
    for (int d; (d = hex_digit(*s)) >= 0; s++, digits++) v = (v << 4) | static_cast<uint32_t>(d);
    if (digits == 0) return 0;
    if (negative) v = 0u - v;
    *value = v & 0xffffu;
    return 1;
}

void set_base_option(const char* program, const char* arg) {
    unsigned base = 0;
    if (scan_hex(arg + 2, &base))
        all03_set_base_address(base);
    else
        std::fprintf(stderr, "%s: %s: no hexadecimal base address; keeping %04x\n", program, arg,
                     all03_get_base_address());
}

int set_file_name_argument(const char* program, char* name, const char* arg) {
    const size_t length = std::strlen(arg);
    if (length > file_name_max) {
        std::fprintf(stderr, "%s: file name too long (%zu characters, at most %zu)\n", program, length,
                     file_name_max);
        return 1;
    }
    std::memcpy(name, arg, length + 1);
    return 0;
}

void check_speed_and_programmer(int skip_speed_test, int wait_after_timing_error) {
    if (!skip_speed_test) {
        std::printf("TESTING SPEED...\n");
        if (test_timer() == 0) {
            std::printf("TIMER OK\n");
        } else {
            std::printf("\n\a* ALL03 Error - Timing not OK!\n");
            if (wait_after_timing_error) {
                std::printf("Press <ENTER>\n");
                wait_enter();
            }
        }
    }
    if (all03_test_base_address() != 0) {
        std::printf("\n\a* ALL03 Error - Programmer not found at base address %04x!\n",
                    static_cast<unsigned>(all03_get_base_address() & 0xffff));
        std::printf("Press <ENTER>\n");
        wait_enter();
    }
}
