#include "serial.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "models.h"
#include "sleep.h"

namespace sorrel {

// The AT90S8515's pins on the A40OSC adapter until a selector runs.
int pin_miso = 7;
int pin_mosi = 6;
int pin_sck = 8;
int pin_nreset = 9;
int pin_vcc = 40;
int pin_clock = 19;

namespace {

constexpr int enable_tries = 32;
constexpr unsigned poll_budget_ms = 10;  // the polling budget, in one_ms units
constexpr float power_up_ms = 30.0f;

// One four-byte instruction; returns the byte received during byte 4.
uint8_t instruction(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    wr_rd_serial(b1);
    wr_rd_serial(b2);
    wr_rd_serial(b3);
    return wr_rd_serial(b4);
}

uint8_t flash_opcode(uint8_t low_opcode, int high) {
    return static_cast<uint8_t>(high ? low_opcode | 0x08 : low_opcode);
}

uint8_t flash_address_high(uint16_t word_address) { return static_cast<uint8_t>((word_address >> 8) & 0x0f); }
uint8_t eeprom_address_high(uint16_t address) { return static_cast<uint8_t>((address >> 8) & 0x01); }
uint8_t low_byte(uint16_t v) { return static_cast<uint8_t>(v & 0xff); }

}  // namespace

uint8_t wr_rd_serial(uint8_t data) {
    uint8_t received = 0;
    for (int bit = 7; bit >= 0; --bit) {
        all03_wr_pin(pin_mosi, (data >> bit) & 1);
        all03_wr_pin(pin_sck, 1);
        if (all03_rd_pin(pin_miso)) received = static_cast<uint8_t>(received | (1u << bit));
        all03_wr_pin(pin_sck, 0);
    }
    return received;
}

int cmd_programming_enable() {
    for (int attempt = 0; attempt < enable_tries; ++attempt) {
        wr_rd_serial(0xac);
        wr_rd_serial(0x53);
        uint8_t echo = wr_rd_serial(0x00);
        wr_rd_serial(0x00);
        if (echo == 0x53) return 0;
        // Out of step: one extra clock shifts the chip's frame by one bit.
        all03_wr_pin(pin_sck, 1);
        all03_wr_pin(pin_sck, 1);
        all03_wr_pin(pin_sck, 0);
    }
    return 1;
}

int chip_init() {
    all03_set_vcc(5.0f);
    all03_set_gnd_20();
    all03_wr_vcc_pin(pin_vcc, 1);
    all03_wr_pin(pin_nreset, 0);
    all03_wr_pin(pin_sck, 0);
    all03_wr_pin(pin_miso, 1);
    if (pin_clock != 0) all03_select_f_osc(1);
    all03_set_osc_18_19(1);
    fdelay_ms(power_up_ms);
    if (cmd_programming_enable() == 0) return 0;
    all03_init_h();
    std::printf("\n\a* ALL03 Error - no functional device connected!\n");
    return 1;
}

void cmd_chip_erase() { instruction(0xac, 0x80, 0x00, 0x00); }

uint8_t cmd_read_program_memory(int high, uint16_t word_address) {
    return instruction(flash_opcode(0x20, high), flash_address_high(word_address), low_byte(word_address), 0x00);
}

void cmd_write_program_memory(int high, uint16_t word_address, uint8_t data) {
    instruction(flash_opcode(0x40, high), flash_address_high(word_address), low_byte(word_address), data);
}

uint8_t cmd_read_eeprom_memory(uint16_t address) {
    return instruction(0xa0, eeprom_address_high(address), low_byte(address), 0x00);
}

void cmd_write_eeprom_memory(uint16_t address, uint8_t data) {
    instruction(0xc0, eeprom_address_high(address), low_byte(address), data);
}

uint8_t cmd_read_lock_and_fuse_bits() { return instruction(0x58, 0xff, 0xff, 0xff); }

void cmd_write_lock_bits(int lock_bit_1, int lock_bit_2) {
    uint8_t b2 = 0xf9;
    if (lock_bit_1) b2 = static_cast<uint8_t>(b2 | 0x02);
    if (lock_bit_2) b2 = static_cast<uint8_t>(b2 | 0x04);
    instruction(0xac, b2, 0x00, 0x00);
}

void cmd_write_fstrt_bit(int value) { instruction(0xac, value ? 0xbf : 0xbe, 0x00, 0x00); }

uint8_t cmd_read_signature_bytes(uint16_t index) {
    return instruction(0x30, 0x00, static_cast<uint8_t>(index & 0x03), 0x00);
}

int wait_rdy_program(int high, uint16_t word_address, uint8_t data) {
    const unsigned budget = poll_budget_ms * get_one_ms();
    for (unsigned n = 0; n < budget; ++n)
        if (cmd_read_program_memory(high, word_address) == data) return 0;
    return 1;
}

int wait_rdy_eeprom(uint16_t address, uint8_t data) {
    const unsigned budget = poll_budget_ms * get_one_ms();
    for (unsigned n = 0; n < budget; ++n)
        if (cmd_read_eeprom_memory(address) == data) return 0;
    return 1;
}

int start_chip_command(const char* title, const char* action) {
    if (test_if_timer() != 0) return 1;
    std::printf("%s", title);
    std::printf("\nINSERT %s on adapter %s and press <Enter>\n", chip_model, adapter_model);
    wait_enter();
    std::printf("%s", action);
    return chip_init();
}

}  // namespace sorrel
