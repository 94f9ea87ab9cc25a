/*
 * Drives the socket pins for the chip commands and holds the settings, image and file name they
 * share with the menu. chip_init comes first, because it brings up power, clock and reset and
 * leaves both buses at ones. A command then sets a mode code with wr_fpm and an address, and
 * either reads the data bus or drives it, pulses PROG and polls wait_rdy.
 */
#include "parallel.h"

#include "all03.h"
#include "sleep.h"

namespace yarrow {

int micro_controller_model = 2;
uint16_t max_flash_addr = 0x2000;
int programming_voltage = 12;
int long_delay = 0;
int lock_bit_1 = 1;
int lock_bit_2 = 1;
int lock_bit_3 = 1;
unsigned char flash[flash_image_size] = {};
unsigned char signature[3] = {};
char flash_file_name[256] = "flash89.bin";

namespace {

constexpr int reg_latch_1_8 = 0xe0;    // pins 1-8: A0-A7
constexpr int reg_latch_25_32 = 0xe3;  // bit 7: pin 32, D7
constexpr int reg_latch_33_40 = 0xe4;  // bits 6-0: pins 39-33, D0-D6

constexpr float reset_low_ms = 0.1f;  // RST low at power-up
constexpr unsigned wait_rdy_ms = 5;   // RDY/BSY poll budget in one_ms units

}  // namespace

void set_model_at89c51() {
    micro_controller_model = 1;
    max_flash_addr = 0x1000;
}

void set_model_at89c52() {
    micro_controller_model = 2;
    max_flash_addr = 0x2000;
}

void wr_chip_data(uint8_t data) {
    for (int i = 0; i < 8; ++i) all03_wr_pin(pin_d0 - i, (data >> i) & 1);
}

uint8_t rd_chip_data() {
    // A latch left at 0 would hold its pin low and hide the chip's 1 bits.
    wr_chip_data(0xff);
    const int low = all03_rd(reg_latch_33_40);
    const int high = all03_rd(reg_latch_25_32);
    uint8_t data = 0;
    // The bits are mirrored: i = 0 tests 0x40 (pin 39) for D0, i = 6 tests 0x01 (pin 33) for D6.
    for (int i = 0; i < 7; ++i)
        if (low & (1 << (6 - i))) data = static_cast<uint8_t>(data | (1u << i));
    if (high & 0x80) data = static_cast<uint8_t>(data | 0x80);
    return data;
}

void wr_fpm(int code) {
    all03_wr_pin(pin_p2_6, code & 1);
    all03_wr_pin(pin_p2_7, (code >> 1) & 1);
    all03_wr_pin(pin_p3_6, (code >> 2) & 1);
    all03_wr_pin(pin_p3_7, (code >> 3) & 1);
}

void wr_chip_address(uint16_t address) {
    // A0-A7 in one register write, from the shadow so that both agree.
    all03_wr_ttl_buf(0, address & 0xff);
    all03_wr(reg_latch_1_8, all03_rd_ttl_buf(0));
    for (int i = 0; i < 5; ++i) all03_wr_pin(pin_a8 + i, (address >> (8 + i)) & 1);
}

void pulse_nprog_x(float ms) {
    all03_wr_pin(pin_ale_prog, 0);
    fdelay_ms(ms);
    all03_wr_pin(pin_ale_prog, 1);
}

int wait_rdy() {
    // With the delay loop uncalibrated get_one_ms() is 0, so the budget is 0 and the result is a
    // time-out without one poll.
    const uint32_t budget = wait_rdy_ms * get_one_ms();
    for (uint32_t i = 0; i < budget; ++i)
        if (all03_rd_pin(pin_rdy_bsy)) return 0;
    return 1;
}

void chip_init() {
    all03_set_gnd_20();
    all03_set_vcc(5.0f);
    // VHH is set at every power-up; only a 12 V command switches it onto EA/VPP.
    all03_set_vhh(12.0f);
    all03_set_vcc_pin(pin_vcc, 1);
    all03_select_f_osc(1);
    all03_set_osc_18_19(1);
    all03_wr_pin(pin_rst, 0);
    fdelay_ms(reset_low_ms);
    all03_wr_pin(pin_rst, 1);
    all03_wr_pin(pin_psen, 0);
    all03_wr_pin(pin_ale_prog, 1);
    all03_wr_pin(pin_ea_vpp, 1);
    wr_chip_data(0xff);
    wr_chip_address(0xffff);
}

}  // namespace yarrow
