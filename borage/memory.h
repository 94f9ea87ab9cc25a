// The flash and EEPROM images of borage, their files, and the chip commands
// that read, blank-check, verify and program the two memories.
#pragma once

#include <cstdint>

namespace borage {

inline constexpr unsigned flash_words = 4096;  // word addresses 0x000..0xFFF
inline constexpr unsigned flash_bytes = 2 * flash_words;
inline constexpr unsigned eeprom_bytes = 512;  // addresses 0x000..0x1FF
inline constexpr unsigned file_name_size = 256;  // 255 characters and the terminator

// Word w as the chip and the image file hold it: its low byte at 2w, its
// high byte at 2w + 1, whatever the host's byte order.
extern uint8_t flash[flash_bytes];
extern uint8_t eeprom[eeprom_bytes];
extern char flash_file_name[file_name_size];
extern char eeprom_file_name[file_name_size];

// Image-file keys 2 to 5.
void read_flash_buf_from_file();
void write_flash_buf_to_file();
void read_eeprom_buf_from_file();
void write_eeprom_buf_to_file();

// Chip commands.
void read_flash();
void read_eeprom();
void blank_check();
void blank_check_eeprom();
void verify_flash();
void verify_eeprom();
void write_flash();
void write_eeprom();

}  // namespace borage
