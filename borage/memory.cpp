/*
 * Holds the flash and EEPROM images and moves them between files, memory and the chip. Each chip
 * command loads its command byte once through start_chip_command, then walks the addresses upwards
 * from 0, loading each address and reading or programming the bytes there, and closes with
 * end_walk. The reads overwrite the buffers, while the checks, verifies and writes leave them
 * unchanged. Flash is addressed by word, with BS choosing the half; EEPROM is addressed by byte,
 * with BS low.
 */
#include "memory.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "bus.h"
#include "keys.h"

namespace borage {

// Both buffers start as zeros, not 0xFF, so until a file or a chip is read into them, every byte
// counts as data to program.
uint8_t flash[flash_bytes];
uint8_t eeprom[eeprom_bytes];
char flash_file_name[file_name_size] = "flash90.bin";
char eeprom_file_name[file_name_size] = "eeprom90.bin";

namespace {

constexpr char file_prompt[] = "ENTER FILE NAME:  ";
constexpr uint8_t erased = 0xff;
constexpr int bs_low = 0;
constexpr int bs_high = 1;

// Loads the address of element `index` of a walk: the high byte at the
// start of each block of 256, then the low byte.
void load_address(unsigned index) {
    // The high byte is sent just when the low byte is 0, so a walk must start on a multiple of 256
    // and go up without gaps. At index 0x0123 only 0x23 is loaded; the 0x01 was loaded at 0x0100
    // and still holds.
    const uint8_t high = static_cast<uint8_t>(index >> 8);
    const uint8_t low = static_cast<uint8_t>(index & 0xff);
    if (low == 0) ld_addr(bs_high, high);
    ld_addr(bs_low, low);
}

// The carriage return keeps the count on one screen line; the newline in end_walk moves past it.
void progress(unsigned index) { std::printf("Address: %02x%02x\r", (index >> 8) & 0xff, index & 0xff); }

// The byte of the loaded address that BS selects.
uint8_t read_byte(int bs) {
    all03_wr_pin(pin_bs, bs);
    return rd_chip_data();
}

// Loads the byte, pulses WR and waits for RDY/BSY; 1 on time-out.
int program_byte(int bs, uint8_t data) {
    // ld_data leaves BS at the chosen half, and it has to stay there through the WR pulse, which
    // writes the half that BS selects.
    ld_data(bs, data);
    pulse_nwr();
    return wait_rdy();
}

// The closing of every memory command: socket off, end of the progress line.
void end_walk() {
    all03_init_h();
    std::printf("\n");
}

}  // namespace

void read_flash_buf_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO FLASH BUFFER ***\n\n");
    read_file_to_buf(file_prompt, flash_file_name, flash, flash_bytes, erased);
}

void write_flash_buf_to_file() {
    clear_screen();
    std::printf("*** WRITE FLASH BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, flash_file_name, flash, flash_bytes);
}

void read_eeprom_buf_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO EEPROM BUFFER ***\n\n");
    read_file_to_buf(file_prompt, eeprom_file_name, eeprom, eeprom_bytes, erased);
}

void write_eeprom_buf_to_file() {
    clear_screen();
    std::printf("*** WRITE EEPROM BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, eeprom_file_name, eeprom, eeprom_bytes);
}

void read_flash() {
    clear_screen();
    if (start_chip_command("*** READ FLASH ***\n", "READING...\n", cmd_read_flash) != 0) return;
    for (unsigned w = 0; w < flash_words; ++w) {
        load_address(w);
        progress(w);
        // Word 5 fills flash[10] from the low half and flash[11] from the high half, from a single
        // address load.
        flash[2 * w] = read_byte(bs_low);
        flash[2 * w + 1] = read_byte(bs_high);
    }
    end_walk();
    std::printf("OK\n");
}

void read_eeprom() {
    clear_screen();
    if (start_chip_command("*** READ EEPROM ***\n", "READING...\n", cmd_read_eeprom) != 0) return;
    for (unsigned a = 0; a < eeprom_bytes; ++a) {
        load_address(a);
        // The address load already ends with BS low; this states the level the read depends on.
        all03_wr_pin(pin_bs, bs_low);
        progress(a);
        eeprom[a] = rd_chip_data();
    }
    end_walk();
    std::printf("OK\n");
}

void blank_check() {
    int errors = 0;
    clear_screen();
    if (start_chip_command("*** BLANK CHECK FLASH ***\n", "CHECKING...\n", cmd_read_flash) != 0) return;
    for (unsigned w = 0; w < flash_words; ++w) {
        load_address(w);
        progress(w);
        // Errors count bytes, not words: a word reading 0x12FF adds one, 0x1234 adds two.
        if (read_byte(bs_low) != erased) ++errors;
        if (read_byte(bs_high) != erased) ++errors;
    }
    end_walk();
    if (errors != 0)
        std::printf("Flash not blank! %d errors!\n", errors);
    else
        std::printf("Flash is blank\n");
    std::printf("OK\n");
}

void blank_check_eeprom() {
    int errors = 0;
    clear_screen();
    if (start_chip_command("*** BLANK CHECK EEPROM ***\n", "CHECKING...\n", cmd_read_eeprom) != 0) return;
    for (unsigned a = 0; a < eeprom_bytes; ++a) {
        load_address(a);
        all03_wr_pin(pin_bs, bs_low);
        progress(a);
        if (rd_chip_data() != erased) ++errors;
    }
    end_walk();
    if (errors != 0)
        std::printf("Eeprom not blank! %d errors!\n", errors);
    else
        std::printf("Eeprom is blank\n");
    std::printf("OK\n");
}

void verify_flash() {
    int errors = 0;
    clear_screen();
    if (start_chip_command("*** VERIFY FLASH ***\n", "VERIFYING...\n", cmd_read_flash) != 0) return;
    for (unsigned w = 0; w < flash_words; ++w) {
        load_address(w);
        progress(w);
        // The walk goes on after a mismatch, so the total covers the whole memory. As in the blank
        // check, the two halves of a word are counted separately.
        if (read_byte(bs_low) != flash[2 * w]) ++errors;
        if (read_byte(bs_high) != flash[2 * w + 1]) ++errors;
    }
    end_walk();
    std::printf("Errors: %d\n", errors);
    std::printf("OK\n");
}

void verify_eeprom() {
    int errors = 0;
    clear_screen();
    if (start_chip_command("*** VERIFY EEPROM ***\n\n", "VERIFYING...\n", cmd_read_eeprom) != 0) return;
    for (unsigned a = 0; a < eeprom_bytes; ++a) {
        load_address(a);
        all03_wr_pin(pin_bs, bs_low);
        progress(a);
        // The buffer is compared in full, 0xFF bytes included, although write_eeprom sends no
        // write for those.
        if (rd_chip_data() != eeprom[a]) ++errors;
    }
    end_walk();
    std::printf("Errors: %d\n", errors);
    std::printf("OK\n");
}

void write_flash() {
    clear_screen();
    if (start_chip_command("*** WRITE FLASH ***\n", "WRITING...\n", cmd_write_flash) != 0) return;
    for (unsigned w = 0; w < flash_words; ++w) {
        load_address(w);
        progress(w);
        // An erased byte (0xFF) is left as the erase left it.
        const uint8_t low = flash[2 * w];
        const uint8_t high = flash[2 * w + 1];
        // The halves are programmed one after the other, each with its own WR pulse and wait.
        // Short-circuiting means a time-out on the low byte ends the walk before the high byte is
        // tried. For a word of 0xFF12 only the low byte is written.
        if ((low != erased && program_byte(bs_low, low) != 0) ||
            (high != erased && program_byte(bs_high, high) != 0)) {
            std::printf("\n\a* ALL03 Error - Timeout in writing flash at address %04x!\n", w);
            break;
        }
    }
    end_walk();
    std::printf("OK\n");
}

void write_eeprom() {
    clear_screen();
    if (start_chip_command("*** WRITE EEPROM ***\n", "WRITING...\n", cmd_write_eeprom) != 0) return;
    for (unsigned a = 0; a < eeprom_bytes; ++a) {
        load_address(a);
        progress(a);
        // A 0xFF in the buffer sends no write, so that cell keeps what it held before; an erase
        // beforehand makes it 0xFF.
        if (eeprom[a] != erased && program_byte(bs_low, eeprom[a]) != 0) {
            std::printf("\n\a* ALL03 Error - Timeout in writing eeprom at address %04x!\n", a);
            break;
        }
    }
    // Reached after a time-out as well, so the socket is switched off either way.
    end_walk();
    std::printf("OK\n");
}

}  // namespace borage
