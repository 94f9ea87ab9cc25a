// What fennel keeps about its chip (model settings, flash image, signature,
// lock bits, file name) and the commands and menus that use it.
#pragma once

#include <cstdint>

namespace fennel {

inline constexpr unsigned flash_image_size = 16384;

extern char chip_model[64];
extern char adapter_model[64];
extern unsigned max_flash_address;  // flash size in bytes (a count: 0x10000 fits)
extern unsigned char flash[flash_image_size];
extern unsigned char signature[3];
extern int lock_bit_1;  // settings: 0 programmed, 1 unprogrammed
extern int lock_bit_2;
extern int lock_bit_3;  // as last read; never written to the chip
extern char flash_file_name[256];


void select_model_at89s52();
void edit_chip_model();
void display_lock_bits();
void edit_lock_bits();

void read_program_memory_buffer_from_file();
void write_program_memory_buffer_to_file();

// The chip commands.
void read_program_memory();
void write_program_memory();
void blank_check_program_memory();
void verify_program_memory();
void read_signature_bytes();
void chip_erase();
void read_lock_bits();
void write_lock_bits();

}  // namespace fennel
