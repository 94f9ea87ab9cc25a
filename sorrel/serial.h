// The serial low-voltage programming link of the AT90S chips: three socket
// pins (MOSI, MISO, SCK) with RESET held low, four-byte instructions clocked
// bit by bit, the power-up with the programming-enable synchronisation, the
// data polling after a written byte, and the frame every chip command runs.
#pragma once

#include <cstdint>

namespace sorrel {

// Socket pins of the chip's signals; the model selectors set all six.
extern int pin_miso;
extern int pin_mosi;
extern int pin_sck;
extern int pin_nreset;
extern int pin_vcc;
extern int pin_clock;  // 0: the chip has no clock pin on its adapter

// Sends one byte, most significant bit first, and returns the byte that came
// back on MISO meanwhile (sampled while SCK is high).
uint8_t wr_rd_serial(uint8_t data);

// Powers the chip into programming mode; 0 when it answered, 1 when it did
// not (the programmer is then reset and the error printed).
int chip_init();
// Up to 32 programming-enable tries; 0 when the chip echoed 0x53.
int cmd_programming_enable();

void cmd_chip_erase();
// high: 0 for the low byte of the word, anything else for the high byte.
uint8_t cmd_read_program_memory(int high, uint16_t word_address);
void cmd_write_program_memory(int high, uint16_t word_address, uint8_t data);
uint8_t cmd_read_eeprom_memory(uint16_t address);
void cmd_write_eeprom_memory(uint16_t address, uint8_t data);
uint8_t cmd_read_lock_and_fuse_bits();
// Settings: 0 programs the bit, anything else leaves it unprogrammed.
void cmd_write_lock_bits(int lock_bit_1, int lock_bit_2);
void cmd_write_fstrt_bit(int value);
uint8_t cmd_read_signature_bytes(uint16_t index);

// Data polling: reads the location back up to 10 x one_ms times; 0 when it
// shows the written byte, 1 on time-out.
int wait_rdy_program(int high, uint16_t word_address, uint8_t data);
int wait_rdy_eeprom(uint16_t address, uint8_t data);

// The opening of a chip command once the screen is cleared: the timer check,
// the title, the insert prompt with its wait for Enter, the action word and
// chip_init. 0: the chip is in programming mode and the work may start;
// 1: the command is over (timing error or no device, already reported, the
// programmer off).
int start_chip_command(const char* title, const char* action);

}  // namespace sorrel
