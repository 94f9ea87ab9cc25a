#include "serial.h"

#include "all03.h"
#include "sleep.h"

namespace fennel {

int pin_miso = 7;
int pin_mosi = 6;
int pin_sck = 8;
int pin_rst = 9;
int pin_vcc = 40;
int pin_clock1 = 19;
int pin_clock2 = 18;

namespace {

// Byte 2 of "write lock bits" is a mode code: each mode programs one lock
// bit (mode 1, 0xE0, programs none).
constexpr uint8_t lock_mode_lock_bit_1 = 0xe1;  // mode 2
constexpr uint8_t lock_mode_lock_bit_2 = 0xe2;  // mode 3

uint8_t instruction(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    wr_rd_serial(b1);
    wr_rd_serial(b2);
    wr_rd_serial(b3);
    return wr_rd_serial(b4);
}

}  // namespace

uint8_t wr_rd_serial(uint8_t out) {
    uint8_t in = 0;
    for (int i = 7; i >= 0; --i) {
        all03_wr_pin(pin_mosi, (out >> i) & 1);
        all03_wr_pin(pin_sck, 1);
        if (all03_rd_pin(pin_miso)) in = static_cast<uint8_t>(in | (1u << i));
        all03_wr_pin(pin_sck, 0);
    }
    all03_wr_pin(pin_mosi, 0);
    return in;
}

void chip_init() {
    all03_set_vcc(5.0f);
    all03_set_gnd_20();
    all03_wr_pin(pin_vcc, 1);
    all03_wr_vcc_pin(pin_vcc, 1);
    all03_wr_pin(pin_clock2, 1);
    all03_wr_pin(pin_clock1, 1);
    all03_select_f_osc(1);
    all03_set_osc_18_19(1);
    all03_wr_pin(pin_miso, 1);
    all03_wr_pin(pin_rst, 1);
    all03_wr_pin(pin_sck, 0);
    // The chip's power-up time is 10 ms of RST high with the oscillator
    // running; the calibration is good to about 2 %, so wait a little more.
    fdelay_ms(11.0f);
}

uint8_t cmd_programming_enable() { return instruction(0xac, 0x53, 0xff, 0xff); }

void cmd_chip_erase() { instruction(0xac, 0x80, 0xff, 0xff); }

uint8_t cmd_read_program_memory(uint16_t address) {
    return instruction(0x20, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0xff);
}

void cmd_write_program_memory(uint16_t address, uint8_t data) {
    instruction(0x40, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), data);
}

uint8_t cmd_read_lock_bits() { return instruction(0x24, 0xff, 0xff, 0xff); }

void cmd_write_lock_bits(int lock_bit_1, int lock_bit_2) {
    if (lock_bit_1 == 0) {
        instruction(0xac, lock_mode_lock_bit_1, 0xff, 0xff);
        fdelay_ms(write_wait_ms);
    }
    if (lock_bit_2 == 0) {
        instruction(0xac, lock_mode_lock_bit_2, 0xff, 0xff);
        fdelay_ms(write_wait_ms);
    }
}

// The signature bytes lie at 0x000, 0x100 and 0x200; the location's high
// byte (0, 1, 2) goes in byte 2. Byte 3 is 0x00: the chip takes the top bit
// of its address from there, so anything else there would read another byte.
uint8_t cmd_read_signature_bytes(uint16_t location) {
    return instruction(0x28, static_cast<uint8_t>(location >> 8), 0x00, 0xff);
}

}  // namespace fennel
