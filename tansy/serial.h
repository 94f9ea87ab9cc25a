// The PIC16F83/PIC16F84 in serial programming mode: the chip models with
// their socket pins, and the wire layer (6-bit commands and 16-clock data
// frames on a clock and a data line, MCLR raised to the programming
// voltage). None of the routines waits for or checks an answer.
#pragma once

#include <cstdint>

namespace tansy {

// Model state, set together by a model selector.
extern char chip_model[64];
extern char adapter_model[64];
extern uint16_t max_flash_address;  // program memory size in words
extern uint16_t max_eprom_address;  // data EEPROM size in bytes

// Socket pins of the chip's signals.
extern int pin_sio;    // RB7, serial data, driven and read back
extern int pin_sck;    // RB6, serial clock
extern int pin_nmclr;  // MCLR/VPP: low, VCC level or VHH
extern int pin_vcc;    // VDD

// The commands of the serial programming mode (6 bits each).
inline constexpr uint8_t cmd_load_configuration = 0x00;  // + output frame; counter to 0x2000
inline constexpr uint8_t cmd_erase_setup_1 = 0x01;
inline constexpr uint8_t cmd_load_data = 0x02;           // + output frame, 14-bit word
inline constexpr uint8_t cmd_load_data_eprom = 0x03;     // + output frame, byte in bits 0-7
inline constexpr uint8_t cmd_read_data = 0x04;           // + input frame, 14-bit word
inline constexpr uint8_t cmd_read_data_eprom = 0x05;     // + input frame, byte in bits 0-7
inline constexpr uint8_t cmd_increment_address = 0x06;
inline constexpr uint8_t cmd_erase_setup_2 = 0x07;
inline constexpr uint8_t cmd_begin_programming = 0x08;

// Every caller waits this after cmd_begin_programming. A programming (or
// erase) cycle ends within 10 ms; the delay loop's calibration may run up to
// 2 % short, hence the margin.
inline constexpr float program_wait_ms = 11.0f;

// States of MCLR for set_nmclr.
inline constexpr int nmclr_low = 0;   // held in reset
inline constexpr int nmclr_high = 1;  // VCC level
inline constexpr int nmclr_vhh = 2;   // the programming voltage

void select_model_pic16f84();
void select_model_pic16f83();

// Sends bits 0-5 of command, least significant first; the data line is
// left high. Returns 0.
int wr_command(uint8_t command);
// Sends a frame with bits 0-13 of word between a start and a stop bit; the
// data line is left low. Returns 0.
int wr_data(uint16_t word);
// Clocks in a frame; the 14 data bits (0 to 0x3FFF). The data line is left
// released.
uint16_t rd_data();
// Sets MCLR to one of the states above; any other value changes nothing.
void set_nmclr(int state);
// Powers the chip up into programming mode with its address counter at 0.
void chip_init();

}  // namespace tansy
