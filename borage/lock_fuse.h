// The fuses FSTRT and SPIEN and the lock bits 1 and 2 of the AT90S8515:
// their settings, the sub-menu that edits them, their read and writes, and
// the chip erase and the signature read.
#pragma once

#include <cstdint>

namespace borage {

// 0 = programmed, 1 = unprogrammed.
extern int fstrt;
extern int spien;
extern int lock_bit_1;
extern int lock_bit_2;
// The three signature bytes of the last read.
extern uint8_t signature[3];

// The status byte of the "read fuse and lock bits" command into the four
// settings: bit 7 LB1, bit 6 LB2, bit 5 SPIEN, bit 0 FSTRT.
void decode_lock_fuse(uint8_t status);
// The bytes the two writes load: 0xFF with the bit of each setting at 0
// cleared (fuse byte: bit 5 SPIEN, bit 0 FSTRT; lock byte: bit 1 LB1,
// bit 2 LB2).
uint8_t fuse_byte();
uint8_t lock_byte();

void disp_lock_fuse();
void edit_lock_fuse();
void read_lock_fuse();
void write_fuse();
void write_lock();
void erase();
void read_signature();

}  // namespace borage
