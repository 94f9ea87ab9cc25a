// tansy's program memory and data EEPROM: their images and file names, the
// file keys, and the read, program-with-read-back and two-voltage verify
// commands.
#pragma once

#include <cstdint>

namespace tansy {

inline constexpr unsigned flash_image_words = 32768;
inline constexpr unsigned eprom_image_bytes = 1024;

extern uint16_t flash[flash_image_words];  // program word n, bits 0-13
extern uint8_t eprom[eprom_image_bytes];
extern char flash_file_name[256];
extern char eprom_file_name[256];

// verify_only 0: program every location with read-back, then verify at
// 4.5 V and 5.5 V; any other value: only the two verify passes.
void write_program_memory(int verify_only);
void write_eprom_memory(int verify_only);
void read_program_memory();
void read_eprom_memory();

void read_program_memory_buffer_from_file();
void write_program_memory_buffer_to_file();
void read_eprom_memory_buffer_from_file();
void write_eprom_memory_buffer_to_file();

}  // namespace tansy
