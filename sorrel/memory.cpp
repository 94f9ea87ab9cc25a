/*
 * Moves the flash and EEPROM images between memory, files and the chip in the socket. Each chip
 * command starts with start_chip_command(), walks the addresses from 0 up to the selected model's
 * limit and finishes through end_walk(), which runs before the result is printed. Reading fills
 * the images, while verifying and writing take them as the reference. Flash is handled as 16-bit
 * words in memory but as single bytes on the chip and in files.
 */
#include "memory.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "models.h"
#include "serial.h"
#include "sleep.h"

namespace sorrel {

// Sized independently of the selected model: the commands touch only the first max_flash_address
// words, 4096 or 1024, and the rest keep whatever they held.
uint16_t flash[flash_image_words];
uint8_t eeprom[eeprom_image_bytes];
char flash_file_name[file_name_size] = "flash90.bin";
char eeprom_file_name[file_name_size] = "eeprom90.bin";

namespace {

constexpr char file_prompt[] = "ENTER FILE NAME:  ";
// Serves both as the value a blank check expects and as the one the write commands skip.
constexpr uint8_t erased = 0xff;
// A byte that reads back as the chip's own busy pattern is given this fixed
// wait instead of polling.
constexpr float fixed_write_wait_ms = 10.0f;

// The flash image as the file holds it, for the file keys only.
uint8_t flash_file_bytes[2 * flash_image_words];

uint8_t low_of(uint16_t w) { return static_cast<uint8_t>(w & 0xff); }
uint8_t high_of(uint16_t w) { return static_cast<uint8_t>(w >> 8); }

// The carriage return lets the next address overwrite this one, so the line stays open until
// end_walk() prints a newline.
void progress(unsigned address) { std::printf("Address: %04x\r", address); }

// The closing of every memory command: socket off, end of the progress line.
void end_walk() {
    all03_init_h();
    std::printf("\n");
}

// Writes one flash byte and waits until the chip has taken it; 1 on time-out.
int program_flash_byte(int high, uint16_t word_address, uint8_t data) {
    cmd_write_program_memory(high, word_address, data);
    if (data == 0x7f) {
        // 0x7F is what an AT90S8515 flash location reads while it is being
        // written, so polling could not tell the byte from the busy chip.
        fdelay_ms(fixed_write_wait_ms);
        return 0;
    }
    return wait_rdy_program(high, word_address, data);
}

}  // namespace

// The word 0x1234 becomes the bytes 34 12. `bytes` must have room for 2 * count.
void pack_flash_words(const uint16_t* words, unsigned count, uint8_t* bytes) {
    for (unsigned w = 0; w < count; ++w) {
        bytes[2 * w] = low_of(words[w]);
        bytes[2 * w + 1] = high_of(words[w]);
    }
}

void unpack_flash_words(const uint8_t* bytes, unsigned count, uint16_t* words) {
    for (unsigned w = 0; w < count; ++w)
        words[w] = static_cast<uint16_t>(bytes[2 * w] | (bytes[2 * w + 1] << 8));
}

void read_program_memory_buffer_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO FLASH BUFFER ***\n\n");
    // Staged from the image, so that a cancelled prompt changes nothing.
    pack_flash_words(flash, max_flash_address, flash_file_bytes);
    // The length is in bytes, twice the word count: 4096 words give 8192.
    read_file_to_buf(file_prompt, flash_file_name, flash_file_bytes, 2u * max_flash_address, erased);
    unpack_flash_words(flash_file_bytes, max_flash_address, flash);
}

void write_program_memory_buffer_to_file() {
    clear_screen();
    std::printf("*** WRITE FLASH BUFFER TO FILE ***\n\n");
    pack_flash_words(flash, max_flash_address, flash_file_bytes);
    write_buf_to_file(file_prompt, flash_file_name, flash_file_bytes, 2u * max_flash_address);
}

void read_eeprom_memory_buffer_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO EEPROM BUFFER ***\n\n");
    // The image is already a byte array, so it is passed directly, with no staging copy or
    // conversion.
    read_file_to_buf(file_prompt, eeprom_file_name, eeprom, max_eeprom_address, erased);
}

void write_eeprom_memory_buffer_to_file() {
    clear_screen();
    std::printf("*** WRITE EEPROM BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, eeprom_file_name, eeprom, max_eeprom_address);
}

void read_program_memory() {
    clear_screen();
    // A nonzero result returns before the first address, so the image is unchanged and end_walk()
    // is not run.
    if (start_chip_command("*** READ PROGRAM MEMORY ***\n", "READING...\n") != 0) return;
    for (unsigned a = 0; a < max_flash_address; ++a) {
        progress(a);
        const uint8_t low = cmd_read_program_memory(0, a);
        const uint8_t high = cmd_read_program_memory(1, a);
        // Low 0x34 and high 0x12 give 0x34 + 256 * 0x12 = 0x1234. The image is replaced word by
        // word as the walk goes on.
        flash[a] = static_cast<uint16_t>(low + 256 * high);
    }
    end_walk();
    std::printf("OK\n");
}

void read_eeprom_memory() {
    clear_screen();
    if (start_chip_command("*** READ EEPROM MEMORY ***\n", "READING...\n") != 0) return;
    for (unsigned a = 0; a < max_eeprom_address; ++a) {
        progress(a);
        eeprom[a] = cmd_read_eeprom_memory(a);
    }
    end_walk();
    std::printf("OK\n");
}

void blank_check_program_memory() {
    clear_screen();
    if (start_chip_command("*** BLANK CHECK PROGRAM MEMORY ***\n", "CHECKING...\n") != 0) return;
    int errors = 0;
    for (unsigned a = 0; a < max_flash_address; ++a) {
        progress(a);
        // Errors count bytes, not words: a word with both halves programmed adds two.
        if (cmd_read_program_memory(0, a) != erased) ++errors;
        if (cmd_read_program_memory(1, a) != erased) ++errors;
    }
    end_walk();
    if (errors > 0)
        std::printf("Flash not blank - %d errors!\n", errors);
    else
        std::printf("Flash is blank!\n");
    std::printf("OK\n");
}

void blank_check_eeprom_memory() {
    clear_screen();
    if (start_chip_command("*** BLANK CHECK EEPROM MEMORY ***\n", "CHECKING...\n") != 0) return;
    int errors = 0;
    for (unsigned a = 0; a < max_eeprom_address; ++a) {
        progress(a);
        if (cmd_read_eeprom_memory(a) != erased) ++errors;
    }
    end_walk();
    if (errors > 0)
        std::printf("Eeprom memory not blank - %d errors!\n", errors);
    else
        std::printf("Eeprom memory is blank\n");
    std::printf("OK\n");
}

// Compares each half separately and leaves the image unchanged. Bytes of 0xFF are checked too, so
// a location that write_program_memory() skipped counts as an error if the chip holds something
// else there.
void verify_program_memory() {
    clear_screen();
    if (start_chip_command("*** VERIFY PROGRAM MEMORY ***\n", "VERIFYING...\n") != 0) return;
    int errors = 0;
    for (unsigned a = 0; a < max_flash_address; ++a) {
        progress(a);
        if (cmd_read_program_memory(0, a) != low_of(flash[a])) ++errors;
        if (cmd_read_program_memory(1, a) != high_of(flash[a])) ++errors;
    }
    end_walk();
    if (errors > 0)
        std::printf("Counted %d errors!\n", errors);
    else
        std::printf("No errors!\n");
    std::printf("OK\n");
}

void verify_eeprom_memory() {
    clear_screen();
    if (start_chip_command("*** VERIFY EEPROM MEMORY ***\n\n", "VERIFYING...\n") != 0) return;
    int errors = 0;
    for (unsigned a = 0; a < max_eeprom_address; ++a) {
        progress(a);
        // Here one address is one byte, so the count equals the number of differing locations.
        if (cmd_read_eeprom_memory(a) != eeprom[a]) ++errors;
    }
    end_walk();
    if (errors > 0)
        std::printf("Counted %d errors!\n", errors);
    else
        std::printf("No errors!");  // the closing OK follows on the same line
    std::printf("OK\n");
}

// Sends no erase itself. Programming flash can only turn ones into zeros, so the chip has to be
// erased beforehand for the result to match the image.
void write_program_memory() {
    clear_screen();
    if (start_chip_command("*** WRITE PROGRAM MEMORY ***\n", "WRITING...\n") != 0) return;
    for (unsigned a = 0; a < max_flash_address; ++a) {
        progress(a);
        const uint8_t bytes[2] = {low_of(flash[a]), high_of(flash[a])};
        bool timed_out = false;
        for (int high = 0; high < 2 && !timed_out; ++high) {
            // An erased flash byte already reads 0xFF, so skipping it saves a write cycle. For the
            // word 0xFF12 only the low half is sent.
            if (bytes[high] == erased) continue;
            timed_out = program_flash_byte(high, a, bytes[high]) != 0;
        }
        // A time-out on the low half also skips the high half. The break leaves the address loop
        // but still reaches end_walk(), so the socket is switched off in this case as well.
        if (timed_out) {
            std::printf("\n\a* ALL03 Error - Timeout in writing program memory at address %04x!\n", a);
            break;
        }
    }
    end_walk();
    std::printf("OK\n");
}

void write_eeprom_memory() {
    clear_screen();
    if (start_chip_command("*** WRITE EEPROM MEMORY ***\n", "WRITING...\n") != 0) return;
    for (unsigned a = 0; a < max_eeprom_address; ++a) {
        progress(a);
        const uint8_t data = eeprom[a];
        // Nothing is sent for 0xFF, so the location keeps its old content; the outcome equals the
        // image only where the EEPROM was erased before.
        if (data == erased) continue;
        cmd_write_eeprom_memory(a, data);
        // The choice depends on the model: 0x80 takes the fixed wait on the AT90S8515 but is
        // polled on the 8-pin chips, 0x00 the other way round, and 0x7F takes the fixed wait on
        // all of them.
        if (eeprom_byte_needs_fixed_wait(data)) {
            fdelay_ms(fixed_write_wait_ms);
        } else if (wait_rdy_eeprom(a, data) != 0) {
            std::printf("\n\a* ALL03 Error - Timeout in writing eeprom memory at address %04x!\n", a);
            break;
        }
    }
    end_walk();
    std::printf("OK\n");
}

}  // namespace sorrel
