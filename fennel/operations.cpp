/*
 * Carries out fennel's chip commands and keeps the settings and image they share. Each chip
 * command goes through start_command, which powers the chip and enables programming, then sends
 * its instructions and switches the socket off with all03_init_h before reporting. The flash
 * buffer links them: a chip or file read fills it, and programming, verifying and saving take
 * their bytes from it. Editing the lock bits changes only variables until write_lock_bits sends
 * them.
 */
#include "operations.h"

#include <cstdio>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "serial.h"
#include "sleep.h"

namespace fennel {

char chip_model[64] = "AT89S52";
char adapter_model[64] = "A40OSC";
// A count, not the last address: 0x2000 is 8192 bytes, so the loops end at 0x1FFF. It must not
// exceed flash_image_size, since the loops index flash[] with it.
unsigned max_flash_address = 0x2000;
// Starts as zeros rather than the erased value 0xFF, so until something is loaded every byte
// counts as data to program.
unsigned char flash[flash_image_size] = {};
unsigned char signature[3] = {};
int lock_bit_1 = 1;
int lock_bit_2 = 1;
int lock_bit_3 = 1;
char flash_file_name[256] = "kx47.bin";

namespace {

constexpr const char* file_prompt = "ENTER FILE NAME:  ";

// The chip needs up to 500 ms for a chip erase; switching it off earlier
// leaves the flash half erased. The delay loop's calibration may run up to
// one tick in 51 (2 %) short, hence the margin.
constexpr float erase_wait_ms = 550.0f;

bool is_at89s52() { return std::strcmp(chip_model, "AT89S52") == 0; }

// The opening of every chip command: the timer check, the title, the insert
// prompt, the action word and the power-up into programming mode. Returns
// false when the command ends here: the delay loop is not calibrated (the
// chip is not touched), or the chip did not answer programming enable (the
// programmer is already switched off and the error printed).
bool start_command(const char* title, const char* action, bool settle) {
    clear_screen();
    if (test_if_timer()) return false;
    std::printf("%s", title);
    std::printf("\nINSERT %s on adapter %s and press <Enter>\n", chip_model, adapter_model);
    wait_enter();
    std::printf("%s", action);
    // Power comes on only after Enter, when the chip has been inserted.
    chip_init();
    // The answer arrives while the fourth instruction byte is being sent; any value other than
    // 0x69 means that no chip is following the serial clock.
    if (cmd_programming_enable() != programming_enable_answer) {
        all03_init_h();
        std::printf("\n\a* ALL03 Error - no functional device connected!\n");
        return false;
    }
    if (settle) fdelay_ms(10.0f);
    // On success the socket stays powered, so the caller must end with all03_init_h.
    return true;
}

// The carriage return without a newline makes each address overwrite the one before; callers print
// the newline once their loop is done.
void progress(unsigned address) { std::printf("Address: %04x\r", address); }

// Counts the flash bytes for which the chip reads other than expected[]
// (or other than 0xFF when expected is null).
int count_differences(const unsigned char* expected) {
    int errors = 0;
    for (unsigned a = 0; a < max_flash_address; ++a) {
        progress(a);
        // A null pointer turns the comparison into a blank check, as erased flash reads 0xFF.
        uint8_t want = expected ? expected[a] : 0xff;
        if (cmd_read_program_memory(a) != want) ++errors;
    }
    return errors;
}

}  // namespace

// Sets names, flash size and socket pins as one group, because the serial routines read the pin
// variables on every transfer. The image and the lock bit settings are not touched.
void select_model_at89s52() {
    std::strcpy(chip_model, "AT89S52");
    std::strcpy(adapter_model, "A40OSC");
    max_flash_address = 0x2000;
    pin_miso = 7;
    pin_mosi = 6;
    pin_sck = 8;
    pin_rst = 9;
    pin_vcc = 40;
    pin_clock1 = 19;
    pin_clock2 = 18;
}

void edit_chip_model() {
    while (true) {
        clear_screen();
        std::printf("*** EDIT CHIP MODEL ***\n\n");
        std::printf("Model: %s\n", chip_model);
        std::printf("\n");
        // The starred entries have no case below, so their keys only redraw the menu.
        std::printf("A) AT89S52     B) *******\n");
        std::printf("C) *******     D) *******\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
        case 'A': select_model_at89s52(); break;
        case 'Q': return;
        default: break;
        }
    }
}

void display_lock_bits() {
    if (!is_at89s52()) return;
    std::printf("Lock bits:\n\n");
    std::printf("LOCK BIT 1= %d\n", lock_bit_1 != 0);
    std::printf("LOCK BIT 2= %d\n", lock_bit_2 != 0);
    std::printf("LOCK BIT 3= %d\n", lock_bit_3 != 0);
}

// Works on the settings alone. Lock bit 3 is displayed but has no keys, and a later read_lock_bits
// replaces whatever was chosen here.
void edit_lock_bits() {
    while (true) {
        clear_screen();
        std::printf("*** EDIT LOCK BITS ***\n\n");
        display_lock_bits();
        std::printf("\n");
        if (is_at89s52()) {
            std::printf("A) LOCK BIT1 <- 0     B) LOCK BIT1 <- 1\n");
            std::printf("C) LOCK BIT2 <- 0     D) LOCK BIT2 <- 1\n");
        }
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
        case 'A': lock_bit_1 = 0; break;
        case 'B': lock_bit_1 = 1; break;
        case 'C': lock_bit_2 = 0; break;
        case 'D': lock_bit_2 = 1; break;
        case 'Q': return;
        default: break;
        }
    }
}

void read_program_memory_buffer_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO FLASH BUFFER ***\n\n");
    // Only the first max_flash_address bytes of the buffer are offered, 8192 of its 16384 for the
    // AT89S52.
    read_file_to_buf(file_prompt, flash_file_name, flash, max_flash_address, 0xff);
}

void write_program_memory_buffer_to_file() {
    clear_screen();
    std::printf("*** WRITE FLASH BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, flash_file_name, flash, max_flash_address);
}

void read_program_memory() {
    if (!start_command("*** READ PROGRAM MEMORY ***\n", "READING...\n", true)) return;
    for (unsigned a = 0; a < max_flash_address; ++a) {
        progress(a);
        // Overwrites the image, including one loaded from a file.
        flash[a] = cmd_read_program_memory(a);
    }
    all03_init_h();
    std::printf("\n");
    std::printf("OK\n");
}

void write_program_memory() {
    if (!start_command("*** WRITE PROGRAM MEMORY ***\n", "WRITING...\n", true)) return;
    for (unsigned a = 0; a < max_flash_address; ++a) {
        progress(a);
        // Erased flash already holds 0xFF, so such bytes need no write. A location that holds
        // other data is therefore not brought back to 0xFF here; that takes chip_erase first.
        if (flash[a] == 0xff) continue;
        cmd_write_program_memory(a, flash[a]);
        // The next instruction must wait until the chip has finished its self-timed write. With no
        // 0xFF bytes in the image, the waits alone take 8192 x 10 ms, about 82 seconds. Nothing is
        // read back, so checking the result is left to verify_program_memory.
        fdelay_ms(write_wait_ms);
    }
    all03_init_h();
    std::printf("\n");
    std::printf("OK\n");
}

void blank_check_program_memory() {
    if (!start_command("*** BLANK CHECK PROGRAM MEMORY ***\n", "CHECKING...\n", true)) return;
    // The comparison needs a powered chip, so the count is finished before all03_init_h and
    // printed after it.
    int errors = count_differences(nullptr);
    all03_init_h();
    std::printf("\n");
    if (errors == 0)
        std::printf("Flash is blank!\n");
    else
        std::printf("Flash not blank - %d (0x%04X) errors!\n", errors, static_cast<unsigned>(errors));
    std::printf("OK\n");
}

void verify_program_memory() {
    if (!start_command("*** VERIFY PROGRAM MEMORY ***\n", "VERIFYING...\n", true)) return;
    int errors = count_differences(flash);
    all03_init_h();
    std::printf("\n");
    if (errors == 0)
        std::printf("No errors!\n");
    else
        std::printf("Counted %d errors!\n", errors);
    std::printf("OK\n");
}

void read_signature_bytes() {
    if (!start_command("*** READ SIGNATURE ***\n", "READING...\n", true)) return;
    // Multiplying by 0x100 gives locations 0x000, 0x100 and 0x200, whose high bytes 0, 1 and 2
    // select the signature byte.
    for (int i = 0; i < 3; ++i) signature[i] = cmd_read_signature_bytes(static_cast<uint16_t>(i * 0x100));
    all03_init_h();
    for (int i = 0; i < 3; ++i) std::printf("Signature[%d]=%02X\n", i, signature[i]);
    std::printf("OK\n");
}

void chip_erase() {
    // Passing false skips the extra 10 ms settling time, so the erase follows programming enable
    // directly.
    if (!start_command("** ERASE ***\n", "ERASING...\n", false)) return;
    cmd_chip_erase();
    fdelay_ms(erase_wait_ms);
    all03_init_h();
    std::printf("OK\n");
}

void read_lock_bits() {
    if (!start_command("*** READ LOCK BITS ***\n", "READING...\n", true)) return;
    uint8_t status = cmd_read_lock_bits();
    all03_init_h();
    // A programmed lock bit reads back as 1.
    lock_bit_1 = (status & 0x04) ? 0 : 1;
    // The settings are the inverse of the chip's status bits: a status of 0x0C has the bits for 1
    // and 2 set, giving settings 0, 0 and 1.
    lock_bit_2 = (status & 0x08) ? 0 : 1;
    lock_bit_3 = (status & 0x10) ? 0 : 1;
    display_lock_bits();
    std::printf("OK\n");
}

void write_lock_bits() {
    if (!start_command("*** WRITE LOCK BITS ***\n", "WRITING...\n", true)) return;
    // Only settings of 0 are sent, and each write is waited out inside the call, so power can go
    // off right afterwards.
    cmd_write_lock_bits(lock_bit_1, lock_bit_2);
    all03_init_h();
    std::printf("OK\n");
}

}  // namespace fennel
