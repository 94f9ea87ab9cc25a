// The AT89C51/AT89C52 in parallel programming mode: what yarrow keeps about
// its chip (model, size, programming voltage, pulse width, lock-bit
// settings, flash image), the address and data buses on the chip's ports,
// the 4-bit mode code, the PROG pulse, RDY/BSY and the power-up.
#pragma once

#include <cstdint>

namespace yarrow {

// Socket pins; chip pin n sits in socket pin n, no adapter.
inline constexpr int pin_a0 = 1;         // P1.0-P1.7 = A0-A7 on pins 1-8 (latch register 0xE0)
inline constexpr int pin_rst = 9;        // RST
inline constexpr int pin_rdy_bsy = 14;   // P3.4: 1 ready, 0 busy
inline constexpr int pin_p3_6 = 16;      // mode code bit 2
inline constexpr int pin_p3_7 = 17;      // mode code bit 3
inline constexpr int pin_a8 = 21;        // P2.0-P2.4 = A8-A12 on pins 21-25
inline constexpr int pin_p2_6 = 27;      // mode code bit 0
inline constexpr int pin_p2_7 = 28;      // mode code bit 1
inline constexpr int pin_psen = 29;      // PSEN
inline constexpr int pin_ale_prog = 30;  // ALE/PROG, PROG active low
inline constexpr int pin_ea_vpp = 31;    // EA/VPP
inline constexpr int pin_d0 = 39;        // P0.0-P0.7 = D0-D7 on pins 39 down to 32
inline constexpr int pin_vcc = 40;       // VCC

// Mode codes: bit 0 on P2.6, bit 1 on P2.7, bit 2 on P3.6, bit 3 on P3.7.
inline constexpr int fpm_read_signature = 0x0;
inline constexpr int fpm_chip_erase = 0x1;
inline constexpr int fpm_write_lock_bit_2 = 0x3;
inline constexpr int fpm_write_lock_bit_3 = 0x5;
inline constexpr int fpm_read_code = 0xc;
inline constexpr int fpm_write_code = 0xe;
inline constexpr int fpm_write_lock_bit_1 = 0xf;

inline constexpr unsigned flash_image_size = 0x5000;

extern int micro_controller_model;  // 1 = AT89C51, 2 = AT89C52
extern uint16_t max_flash_addr;     // flash size in bytes (a count)
extern int programming_voltage;     // 5 or 12: the level on EA/VPP while programming
extern int long_delay;              // PROG pulse: 0 = 0.1 ms, 1 = 10 ms
extern int lock_bit_1;              // settings: 0 = program at the next lock-bit write
extern int lock_bit_2;
extern int lock_bit_3;
extern unsigned char flash[flash_image_size];
extern unsigned char signature[3];
extern char flash_file_name[256];

// The model number and the flash size change together; the image stays.
void set_model_at89c51();
void set_model_at89c52();

// D0-D7 onto pins 39 down to 32, D0 first; 0xFF releases the bus.
void wr_chip_data(uint8_t data);
// The byte on D0-D7, read with the bus released (and left released).
uint8_t rd_chip_data();
// The mode code, bits 0 to 3 in that order.
void wr_fpm(int code);
// A0-A12; address bits 13-15 have no pin.
void wr_chip_address(uint16_t address);
// One PROG pulse of `ms` milliseconds on ALE/PROG.
void pulse_nprog_x(float ms);
// 0 when RDY/BSY reads ready within 5 x one_ms polls, 1 on time-out.
int wait_rdy();
// Powers the socket up into programming mode: 5 V on VCC, ground, the
// oscillator, RST high, PSEN low, ALE/PROG and EA/VPP high, the buses at
// all ones. The mode-code pins stay at 0 and VHH reaches no pin.
void chip_init();

}  // namespace yarrow
