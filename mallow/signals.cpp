/*
 * Turns single socket-pin writes and reads into the bus steps the chip commands are built from.
 * chip_init must come first; then a command sets a mode with wr_fpm, moves data, and steps the
 * chip's counter with inc_address. That counter cannot be read back here, so callers keep their
 * own address in step with it.
 */
#include "signals.h"

#include <cstdio>

#include "all03.h"
#include "keys.h"
#include "sleep.h"

namespace mallow {

namespace {

// Socket pins of the mode code bits 0 to 3: P3.3, P3.4, P3.5, P3.7.
constexpr int pin_mode[4] = {17, 18, 19, 21};

// Register and bit of data bit i when the latches are read back.
struct data_bit {
    int reg;
    int bit;
};
// With 0xe2 reading 0xa0 and 0xe3 reading 0x01, data bits 0, 2 and 3 are set and rd_data returns
// 0x0d.
constexpr data_bit data_bits[8] = {{0xe2, 5}, {0xe2, 6}, {0xe2, 7}, {0xe3, 0},
                                   {0xe3, 1}, {0xe3, 2}, {0xe3, 3}, {0xe3, 4}};

}  // namespace

void wr_data(int value) {
    for (int i = 0; i < 8; ++i) all03_wr_pin(pin_d0 + i, (value >> i) & 1);
}

uint8_t rd_data() {
    // This overwrites what wr_data last put on the port, so a byte to be programmed must be
    // written again after any read.
    wr_data(0xff);
    const int e2 = all03_rd(0xe2);
    const int e3 = all03_rd(0xe3);
    unsigned value = 0;
    for (int i = 0; i < 8; ++i) {
        const int r = data_bits[i].reg == 0xe2 ? e2 : e3;
        if ((r >> data_bits[i].bit) & 1) value |= 1u << i;
    }
    return static_cast<uint8_t>(value);
}

void pulse_nprog() {
    all03_wr_pin(pin_prog, 0);
    all03_wr_pin(pin_prog, 1);
}

void pulse_nprog_x(float ms) {
    all03_wr_pin(pin_prog, 0);
    fdelay_ms(ms);
    all03_wr_pin(pin_prog, 1);
}

// Code 0xE puts pin 17 low and pins 18, 19 and 21 high.
void wr_fpm(uint8_t code) {
    for (int i = 0; i < 4; ++i) all03_wr_pin(pin_mode[i], (code >> i) & 1);
}

void inc_address() {
    all03_wr_pin(pin_xtal1, 0);
    all03_wr_pin(pin_xtal1, 1);
    all03_wr_pin(pin_xtal1, 1);
    all03_wr_pin(pin_xtal1, 0);
}

// Neither rst_vcc nor rst_vhh writes a 0 to the pin, so switching between them around a PROG pulse
// keeps the address counter; only rst_low prepares a new clearing edge.
void set_rst(int level) {
    switch (level) {
        case rst_low:
            all03_set_vhh_pin(pin_rst, 0);
            all03_wr_pin(pin_rst, 0);
            break;
        case rst_vcc:
            all03_set_vhh_pin(pin_rst, 0);
            all03_wr_pin(pin_rst, 1);
            break;
        case rst_vhh:
            all03_set_vhh_pin(pin_rst, 1);
            break;
        default:
            break;
    }
}

int wait_rdy() {
    // This is a number of polls, not a time: the real limit depends on how long all03_rd_pin
    // takes.
    const unsigned polls = get_one_ms();
    for (unsigned i = 0; i < polls; ++i)
        if (all03_rd_pin(pin_rdy)) return 0;
    return 1;
}

void chip_init() {
    all03_set_gnd_20();
    all03_set_vcc(5.0f);
    all03_set_vhh(12.0f);
    all03_set_vcc_pin(pin_vcc, 1);
    all03_wr_pin(pin_rdy, 1);
    // RST has to be low throughout the power-up wait, or the later step to rst_vcc would be no
    // rising edge.
    set_rst(rst_low);
    all03_wr_pin(pin_xtal1, 0);
    fdelay_ms(power_up_ms);
    set_rst(rst_vcc);  // the rising edge clears the address counter
    all03_wr_pin(pin_prog, 1);
    wr_data(0xff);
    fdelay_ms(0.1f);
    all03_wr_pin(pin_outside, 1);
}

void msg_wait_enter() {
    std::printf("Press <ENTER>");
    wait_enter();
}

}  // namespace mallow
