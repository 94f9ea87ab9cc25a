// The AT89S52's serial programming interface: power-up into programming
// mode and the four-byte instructions, bit-banged over MOSI, MISO and SCK.
#pragma once

#include <cstdint>

namespace fennel {

// Socket pins of the chip's signals (set together by the model selector).
extern int pin_miso;    // P1.6, data from the chip
extern int pin_mosi;    // P1.5, data to the chip
extern int pin_sck;     // P1.7, serial clock
extern int pin_rst;     // RST, active high
extern int pin_vcc;     // VCC
extern int pin_clock1;  // XTAL1
extern int pin_clock2;  // XTAL2

// What the chip answers during the fourth byte of programming enable.
inline constexpr uint8_t programming_enable_answer = 0x69;

// The self-timed writes (a flash byte, a lock mode) finish well within this.
inline constexpr float write_wait_ms = 10.0f;

// Sends one byte, most significant bit first, and returns the byte that
// came in on MISO meanwhile. SCK and MOSI are low afterwards.
uint8_t wr_rd_serial(uint8_t out);

// Powers the socket up: 5 V on VCC, ground, the oscillator, RST high.
void chip_init();

uint8_t cmd_programming_enable();  // the byte received during byte 4
void cmd_chip_erase();
uint8_t cmd_read_program_memory(uint16_t address);
void cmd_write_program_memory(uint16_t address, uint8_t data);
uint8_t cmd_read_lock_bits();  // the lock-bit status byte
// Programs lock bit 1 when its setting is 0, then lock bit 2 when its
// setting is 0 (any other setting leaves the bit as it is), waiting out
// each self-timed write. With both settings 1 it sends nothing.
void cmd_write_lock_bits(int lock_bit_1, int lock_bit_2);
// location: 0x000, 0x100 or 0x200 for the signature bytes 0, 1 and 2.
uint8_t cmd_read_signature_bytes(uint16_t location);

}  // namespace fennel
