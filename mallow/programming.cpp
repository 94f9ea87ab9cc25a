#include "programming.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "models.h"
#include "signals.h"
#include "sleep.h"

namespace mallow {

unsigned char flash[flash_image_size];
unsigned char aflash[flash_image_size];

namespace {

// 12 V on RST this long before and after each PROG pulse (tSHGL and tGHSL
// are 10 us); the AT89C4051 also gets a settling time after the power-up.
constexpr float vpp_settle_ms = 0.05f;
constexpr float at89c4051_settle_ms = 10.0f;

constexpr unsigned lines_per_page = 24;

bool is_at89c4051() { return micro_controller_model == 4; }

// Reads the chip into aflash from the counter's position 0 on, printing a
// progress line per address in `progress`; returns the bytes that differ
// from flash.
int read_and_compare(const char* progress) {
    int errors = 0;
    wr_fpm(fpm_read_code);
    for (unsigned a = 0; a < max_flash_addr; ++a) {
        std::printf(progress, a);
        aflash[a] = rd_data();
        if (aflash[a] != flash[a]) ++errors;
        inc_address();
    }
    return errors;
}

// Programs the byte at the counter's position `a` with up to 21 pulses.
// Returns 1 when RDY/BSY did not come back (the error printed), else 0,
// whether or not the byte took.
int program_byte(unsigned a) {
    for (unsigned pc = 0;; ++pc) {
        std::printf("Address: %04X [PC=%02d]\r", a, static_cast<int>(pc));
        wr_fpm(fpm_write_code);
        wr_data(flash[a]);
        set_rst(rst_vhh);
        fdelay_ms(vpp_settle_ms);
        pulse_nprog();
        fdelay_ms(vpp_settle_ms);
        set_rst(rst_vcc);
        if (wait_rdy()) {
            std::printf("\n\a* ALL03 Error - Timeout in writing flash at address %04x!\n", a);
            return 1;
        }
        wr_fpm(fpm_read_code);
        if (rd_data() == flash[a] || pc == max_repeat_pulses) return 0;
    }
}

}  // namespace

void write() {
    clear_screen();
    if (test_if_timer()) return;
    std::printf("*** WRITE FLASH ***\n\n");
    std::printf("Insert ATMALLOW and press <ENTER>\n");
    wait_enter();
    std::printf("WRITING...\n");
    chip_init();
    if (is_at89c4051()) fdelay_ms(at89c4051_settle_ms);

    int errors = 0;
    bool timed_out = false;
    for (unsigned a = 0; a < max_flash_addr; ++a) {
        if (program_byte(a)) {
            timed_out = true;
            break;
        }
        inc_address();
    }
    if (!timed_out) {
        chip_init();  // the low-high step of RST brings the counter back to 0
        std::printf("VERIFYING...            \n");
        errors = read_and_compare("Address: %04X\r");
    }

    all03_init_h();
    if (errors) {
        std::printf("Errors: %d          \n", errors);
        dump_diff(flash, aflash, max_flash_addr);
    } else {
        std::printf("OK!                 \n");
    }
    msg_wait_enter();
}

void verify() {
    clear_screen();
    if (test_if_timer()) return;
    std::printf("*** VERIFY ***\n\n");
    std::printf("Insert ATMALLOW and press <ENTER>\n");
    wait_enter();
    std::printf("VERIFYING...\n");
    chip_init();
    const int errors = read_and_compare("Address: %04x\r");
    all03_init_h();
    std::printf("\n");
    if (errors) {
        std::printf("Errors: %d\n", errors);
        dump_diff(flash, aflash, max_flash_addr);
    } else {
        std::printf("No errors!\n");
    }
    msg_wait_enter();
}

void dump_diff(const unsigned char* expected, const unsigned char* actual, unsigned count) {
    unsigned lines = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (expected[i] != actual[i]) {
            std::printf("%04X: %02X %02X\n", i, expected[i], actual[i]);
            ++lines;
        }
        if (lines == lines_per_page) {
            std::printf("Press Q to quit <Enter> to continue:");
            // Only Q and Enter answer the prompt; other keys are ignored.
            int key;
            do key = key_get();
            while (key != 'Q' && key != 'q' && key != key_enter);
            std::printf("\n");
            if (key != key_enter) return;
            lines = 0;
        }
    }
}

}  // namespace mallow
