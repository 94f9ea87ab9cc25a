// mallow's other chip commands (read, blank check, signature, erase, lock
// bits) and its two image-file keys.
#pragma once

#include <cstdint>

namespace mallow {

extern unsigned char signature[2];  // as last read
extern char flash_file_name[256];

void read();
void blank_check();
void read_signature();
void erase();
void write_lock_bits();

void read_flash_buf_from_file();
void write_flash_buf_to_file();

}  // namespace mallow
