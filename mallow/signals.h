// The signal layer of the AT89C1051/2051/4051 in parallel programming mode:
// the data port on P1, the mode code on P3.3-P3.7, RST/VPP at three levels,
// PROG pulses, RDY/BSY and the chip's own address counter on XTAL1.
//
// The 20-pin chip sits in the lower half of the socket, chip pin n on
// socket pin n + 10, with no adapter and no oscillator:
//   RST/VPP 11, P3.1 RDY/BSY 13, XTAL1 15, P3.2 PROG 16, P3.3 17, P3.4 18,
//   P3.5 19, GND 20, P3.7 21, P1.0-P1.7 (D0-D7) 22-29, VCC 30.
// Socket pins 12 (P3.0) and 14 (XTAL2) are never written.
#pragma once

#include <cstdint>

namespace mallow {

// Mode codes: bit 0 on P3.3, bit 1 on P3.4, bit 2 on P3.5, bit 3 on P3.7.
inline constexpr uint8_t fpm_read_signature = 0x0;
inline constexpr uint8_t fpm_chip_erase = 0x1;
inline constexpr uint8_t fpm_write_lock_bit_2 = 0x3;
inline constexpr uint8_t fpm_read_code = 0xC;
inline constexpr uint8_t fpm_write_code = 0xE;
inline constexpr uint8_t fpm_write_lock_bit_1 = 0xF;

// Levels of RST/VPP for set_rst.
inline constexpr int rst_low = 0;
inline constexpr int rst_vcc = 1;  // logic high, 5 V
inline constexpr int rst_vhh = 2;  // 12 V from the VHH supply

inline constexpr int pin_rst = 11;
inline constexpr int pin_rdy = 13;
inline constexpr int pin_xtal1 = 15;
inline constexpr int pin_prog = 16;
inline constexpr int pin_gnd = 20;
inline constexpr int pin_d0 = 22;  // D0-D7 on 22-29
inline constexpr int pin_vcc = 30;
inline constexpr int pin_outside = 1;  // outside the chip, high once powered

// The power-up holds RST and XTAL1 low for this long before RST rises; the
// chip needs more than 10 ms, and the calibrated delay may run 2 % short.
inline constexpr float power_up_ms = 12.0f;

void wr_data(int value);
uint8_t rd_data();  // releases the data port first
void pulse_nprog();
void pulse_nprog_x(float ms);
void wr_fpm(uint8_t code);
void inc_address();
void set_rst(int level);
// 0 at the first poll of RDY/BSY that reads ready; 1 after get_one_ms()
// polls (at once, reading nothing, when the delay loop is uncalibrated).
int wait_rdy();
// Powers the socket up into programming mode; the chip's address counter
// is 0 afterwards.
void chip_init();
// "Press <ENTER>" with no newline, and the wait for Enter.
void msg_wait_enter();

}  // namespace mallow
