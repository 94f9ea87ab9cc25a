// yarrow's chip commands and its two image-file keys.
#pragma once

namespace yarrow {

void write();            // P: program the flash from the image
void read();             // R: read the flash into the image
void blank_check();      // B
void verify();           // V: compare the flash with the image
void erase();            // E
void read_signature();   // S
void write_lock_bits();  // I: program the lock bits whose settings are 0

void read_flash_buf_from_file();  // key 2
void write_flash_buf_to_file();   // key 3

}  // namespace yarrow
