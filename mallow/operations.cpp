#include "operations.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "models.h"
#include "programming.h"
#include "signals.h"
#include "sleep.h"

namespace mallow {

unsigned char signature[2];
char flash_file_name[256] = "test.bin";

namespace {

// Chip erase needs PROG low for at least 10 ms. The delay loop may run up
// to 2 % short, so the AT89C1051 and AT89C2051 get a margin; the AT89C4051
// is held twice as long.
constexpr float erase_pulse_ms = 11.0f;
constexpr float at89c4051_erase_pulse_ms = 20.0f;
// The lock bits are programmed with a 10 ms PROG pulse. 12 V on RST
// settles before every PROG pulse and stays after it (tSHGL and tGHSL are
// 10 us).
constexpr float lock_pulse_ms = 10.0f;
constexpr float vpp_settle_ms = 0.05f;

constexpr const char* file_prompt = "ENTER FILE NAME:  ";

// The opening of the chip commands: the timer check, the title, the insert
// prompt, the action word and the power-up. false when the delay loop is
// not calibrated (the error printed, the chip not touched).
bool start_command(const char* title, const char* action) {
    clear_screen();
    if (test_if_timer()) return false;
    std::printf("%s", title);
    std::printf("Insert ATMALLOW and press <ENTER>\n");
    wait_enter();
    std::printf("%s", action);
    chip_init();
    return true;
}

// Programs one lock bit under its mode code; 1 when RDY/BSY did not come
// back (the error printed).
int write_lock_bit(uint8_t mode) {
    wr_fpm(mode);
    wr_data(0xff);
    set_rst(rst_vhh);
    fdelay_ms(vpp_settle_ms);
    pulse_nprog_x(lock_pulse_ms);
    fdelay_ms(vpp_settle_ms);
    set_rst(rst_vcc);
    if (wait_rdy() == 0) return 0;
    std::printf("\n\a* ALL03 Error - Timeout in writing lock bits!\n");
    return 1;
}

}  // namespace

void read() {
    if (!start_command("*** READ FLASH ***\n\n", "READING...\n")) return;
    wr_fpm(fpm_read_code);
    for (unsigned a = 0; a < max_flash_addr; ++a) {
        std::printf("Address: %04x\r", a);
        flash[a] = rd_data();
        inc_address();
    }
    all03_init_h();
    std::printf("\n");
    std::printf("OK\n");
}

void blank_check() {
    if (!start_command("*** BLANK CHECK ***\n\n", "CHECKING...\n")) return;
    wr_fpm(fpm_read_code);
    int errors = 0;
    for (unsigned a = 0; a < max_flash_addr; ++a) {
        std::printf("Address: %04x\r", a);
        if (rd_data() != 0xff) ++errors;
        inc_address();
    }
    all03_init_h();
    std::printf("\n");
    if (errors)
        std::printf("Flash not blank - %d errors!\n", errors);
    else
        std::printf("Flash is blank\n");
    msg_wait_enter();
}

void read_signature() {
    if (!start_command("*** READ SIGNATURE ***\n\n", "READING...\n")) return;
    wr_fpm(fpm_read_signature);
    signature[0] = rd_data();
    inc_address();
    signature[1] = rd_data();
    all03_init_h();
    for (int i = 0; i < 2; ++i) std::printf("Signature[%d]=%02x\n", i, signature[i]);
    msg_wait_enter();
}

void erase() {
    if (!start_command("*** CHIP ERASE ***\n\n", "ERASING...\n")) return;
    wr_fpm(fpm_chip_erase);
    set_rst(rst_vhh);
    fdelay_ms(vpp_settle_ms);
    all03_wr_pin(pin_prog, 0);
    fdelay_ms(micro_controller_model == 4 ? at89c4051_erase_pulse_ms : erase_pulse_ms);
    all03_wr_pin(pin_prog, 1);
    fdelay_ms(vpp_settle_ms);
    set_rst(rst_vcc);
    all03_init_h();
}

void write_lock_bits() {
    if (!start_command("*** WRITE LOCK BITS ***\n\n", "WRITING...\n")) return;
    int timed_out = 0;
    if (lock_bit_1 == 0) {
        std::printf("WRITING LOCK BIT 1\n");
        timed_out = write_lock_bit(fpm_write_lock_bit_1);
    }
    if (!timed_out && lock_bit_2 == 0) {
        std::printf("WRITING LOCK BIT 2\n");
        write_lock_bit(fpm_write_lock_bit_2);
    }
    all03_init_h();
    std::printf("OK\n");
}

void read_flash_buf_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO FLASH BUFFER ***\n\n");
    read_file_to_buf(file_prompt, flash_file_name, flash, max_flash_addr, 0xff);
}

void write_flash_buf_to_file() {
    clear_screen();
    std::printf("*** WRITE FLASH BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, flash_file_name, flash, max_flash_addr);
}

}  // namespace mallow
