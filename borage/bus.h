// The high-voltage parallel bus of the AT90S8515, the chip straight in the
// socket: the data bus PB0..PB7 as one latch byte, the load steps strobed by
// XTAL1, the read under OE, the WR pulse, the RDY/BSY poll and the power-up
// into programming mode with 12 V on RESET.
#pragma once

#include <cstdint>

namespace borage {

// Socket pins of the chip's programming signals (chip pin = socket pin).
inline constexpr int pin_pb0 = 1;  // PB0..PB7 on socket pins 1..8: latch register 0xE0
inline constexpr int pin_nreset = 9;
inline constexpr int pin_rdy_bsy = 11;
inline constexpr int pin_noe = 12;
inline constexpr int pin_nwr = 13;
inline constexpr int pin_bs = 14;
inline constexpr int pin_xa0 = 15;
inline constexpr int pin_xa1 = 16;
inline constexpr int pin_xtal1 = 19;
inline constexpr int pin_vcc = 40;

// Command bytes, loaded once at the start of every chip command.
inline constexpr uint8_t cmd_chip_erase = 0x80;
inline constexpr uint8_t cmd_write_fuse_bits = 0x40;
inline constexpr uint8_t cmd_write_lock_bits = 0x20;
inline constexpr uint8_t cmd_write_flash = 0x10;
inline constexpr uint8_t cmd_write_eeprom = 0x11;
inline constexpr uint8_t cmd_read_signature = 0x08;
inline constexpr uint8_t cmd_read_lock_fuse = 0x04;
inline constexpr uint8_t cmd_read_flash = 0x02;
inline constexpr uint8_t cmd_read_eeprom = 0x03;

// The byte on socket pins 1..8, bit n on PBn, in one latch write.
void wr_pb(uint8_t data);
// Releases the data bus and returns the levels of socket pins 1..8.
uint8_t rd_pb();

// Load steps: XA1/XA0 select what one positive XTAL1 strobe loads; bs is
// the byte select (0 low byte, 1 high byte).
void ld_cmd(int bs, uint8_t command);
void ld_addr(int bs, uint8_t address);
void ld_data(int bs, uint8_t data);

// The byte the chip drives while OE is low.
uint8_t rd_chip_data();
// A WR low pulse three register writes long.
void pulse_nwr();
// 0 when RDY/BSY reads 1 within 5 x one_ms polls, 1 on time-out.
int wait_rdy();

// Powers the socket up and puts the chip into programming mode.
void chip_init();

// The opening of every chip command, the screen already cleared: the timer
// check, the title, the insert prompt and its wait for Enter, the action
// word, chip_init and the command byte. 0: the work may start; 1: the delay
// loop is not calibrated (the timing error printed, nothing powered).
int start_chip_command(const char* title, const char* action, uint8_t command);

}  // namespace borage
