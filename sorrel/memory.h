// The flash and EEPROM images of sorrel, their files, and the chip commands
// that read, blank-check, verify and program the two memories.
#pragma once

#include <cstdint>

namespace sorrel {

inline constexpr unsigned flash_image_words = 16384;
inline constexpr unsigned eeprom_image_bytes = 1024;
inline constexpr unsigned file_name_size = 256;  // 255 characters and the terminator

// Word n is the chip's flash word n, its low byte in bits 7 to 0.
extern uint16_t flash[flash_image_words];
extern uint8_t eeprom[eeprom_image_bytes];
extern char flash_file_name[file_name_size];
extern char eeprom_file_name[file_name_size];

// The flash file holds each word low byte first, whatever the host's order.
// These convert the first `count` words to and from that form.
void pack_flash_words(const uint16_t* words, unsigned count, uint8_t* bytes);
void unpack_flash_words(const uint8_t* bytes, unsigned count, uint16_t* words);

// Image-file keys 2 to 5.
void read_program_memory_buffer_from_file();
void write_program_memory_buffer_to_file();
void read_eeprom_memory_buffer_from_file();
void write_eeprom_memory_buffer_to_file();

// Chip commands.
void read_program_memory();
void read_eeprom_memory();
void blank_check_program_memory();
void blank_check_eeprom_memory();
void verify_program_memory();
void verify_eeprom_memory();
void write_program_memory();
void write_eeprom_memory();

}  // namespace sorrel
