/*
 * Reads and writes the AT90S8515's fuse and lock bits, erases the chip and reads its signature
 * over the parallel bus. The four settings are shared state: a status read replaces them, the
 * editor changes them in memory, and a write command turns them into the byte that goes to the
 * chip. Each chip command opens with start_chip_command, which powers the socket and loads the
 * command byte, and closes with all03_init_h. When the start is refused, the command returns early
 * and the settings stay as they were.
 */
#include "lock_fuse.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "bus.h"
#include "keys.h"
#include "sleep.h"

namespace borage {

// All four start unprogrammed, so fuse_byte and lock_byte both give 0xFF until a read or an edit
// changes a setting.
int fstrt = 1;
int spien = 1;
int lock_bit_1 = 1;
int lock_bit_2 = 1;
uint8_t signature[3];

namespace {

// Status byte (command 0x04, read with BS high).
constexpr uint8_t status_lb1 = 1u << 7;
constexpr uint8_t status_lb2 = 1u << 6;
constexpr uint8_t status_spien = 1u << 5;
constexpr uint8_t status_fstrt = 1u << 0;
// Fuse byte (command 0x40) and lock byte (command 0x20).
constexpr uint8_t fuse_spien = 1u << 5;
constexpr uint8_t fuse_fstrt = 1u << 0;
// The lock bits sit elsewhere in the status byte (LB1 is bit 7 there, bit 1 here), so a status
// byte cannot be written back as read; it has to pass through the settings.
constexpr uint8_t lock_lb1 = 1u << 1;
constexpr uint8_t lock_lb2 = 1u << 2;

// WR held low by the module itself: the fuse write and the chip erase show
// no RDY/BSY activity and act for as long as WR is low.
constexpr float fuse_write_low_ms = 1.5f;
constexpr float erase_low_ms = 10.0f;
constexpr float lock_write_wait_ms = 10.0f;

// Bits that belong to no setting stay at 1, and calls can be nested to apply two settings to one
// byte.
uint8_t with_cleared(uint8_t byte, int setting, uint8_t bit) {
    return setting == 0 ? static_cast<uint8_t>(byte & ~bit) : byte;
}

void hold_nwr_low(float ms) {
    all03_wr_pin(pin_nwr, 0);
    fdelay_ms(ms);
    all03_wr_pin(pin_nwr, 1);
}

}  // namespace

// Example: status 0x61 has bits 6, 5 and 0 set and bit 7 clear, so lock_bit_1 becomes 0 and the
// other three become 1.
void decode_lock_fuse(uint8_t status) {
    lock_bit_1 = (status & status_lb1) != 0;
    lock_bit_2 = (status & status_lb2) != 0;
    spien = (status & status_spien) != 0;
    fstrt = (status & status_fstrt) != 0;
}

// With spien 0 and fstrt 1 the byte is 0xDF; with both at 0 it is 0xDE.
uint8_t fuse_byte() { return with_cleared(with_cleared(0xff, spien, fuse_spien), fstrt, fuse_fstrt); }

// With both lock bits at 0 the byte is 0xF9: bits 1 and 2 cleared.
uint8_t lock_byte() { return with_cleared(with_cleared(0xff, lock_bit_1, lock_lb1), lock_bit_2, lock_lb2); }

void disp_lock_fuse() {
    std::printf("Fuse bits:\n\n");
    std::printf("FSTRT=      %d\n", fstrt != 0 ? 1 : 0);
    std::printf("SPIEN=      %d\n", spien != 0 ? 1 : 0);
    std::printf("LOCK BIT 1= %d\n", lock_bit_1 != 0 ? 1 : 0);
    std::printf("LOCK BIT 2= %d\n", lock_bit_2 != 0 ? 1 : 0);
}

// Edits reach the chip at the next write_fuse or write_lock, not here. An unknown key just redraws
// the screen with the current values.
void edit_lock_fuse() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT LOCK BITS AND FUSES ***\n\n");
        disp_lock_fuse();
        std::printf("\n");
        std::printf("A) FSTRT <-     0     B) FSTRT <-     1\n");
        std::printf("C) SPIEN <-     0     D) SPIEN <-     1\n");
        std::printf("E) LOCK BIT1 <- 0     F) LOCK BIT1 <- 1\n");
        std::printf("G) LOCK BIT2 <- 0     H) LOCK BIT2 <- 1\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
            case 'A': fstrt = 0; break;
            case 'B': fstrt = 1; break;
            case 'C': spien = 0; break;
            case 'D': spien = 1; break;
            case 'E': lock_bit_1 = 0; break;
            case 'F': lock_bit_1 = 1; break;
            case 'G': lock_bit_2 = 0; break;
            case 'H': lock_bit_2 = 1; break;
            case 'Q': return;
            default: break;
        }
    }
}

void read_lock_fuse() {
    clear_screen();
    if (start_chip_command("*** READ FUSE AND LOCK BITS ***\n", "READING...\n", cmd_read_lock_fuse) != 0)
        return;
    // start_chip_command loaded the command with BS low; the status byte needs BS high before
    // rd_chip_data pulls OE low.
    all03_wr_pin(pin_bs, 1);
    const uint8_t status = rd_chip_data();
    all03_init_h();
    decode_lock_fuse(status);
    disp_lock_fuse();
    std::printf("OK\n");
}

void write_fuse() {
    clear_screen();
    if (start_chip_command("*** WRITE FUSE ***\n", "WRITING...\n", cmd_write_fuse_bits) != 0) return;
    ld_data(0, fuse_byte());
    hold_nwr_low(fuse_write_low_ms);
    all03_init_h();
    std::printf("OK\n");
}

void write_lock() {
    clear_screen();
    if (start_chip_command("*** WRITE LOCK BITS ***\n", "WRITING...\n", cmd_write_lock_bits) != 0) return;
    ld_data(0, lock_byte());
    pulse_nwr();
    // The fixed wait comes first, so the limited poll budget of wait_rdy starts counting after it.
    fdelay_ms(lock_write_wait_ms);
    if (wait_rdy() != 0) std::printf("\n\a* ALL03 Error - Timeout in writing lock bits!\n");
    all03_init_h();
    std::printf("OK\n");
}

void erase() {
    clear_screen();
    if (start_chip_command("** ERASE ***\n", "ERASING...\n", cmd_chip_erase) != 0) return;
    // No address or data is loaded for an erase: the command byte and this WR pulse are all it
    // takes.
    hold_nwr_low(erase_low_ms);
    all03_init_h();
    std::printf("OK\n");
}

void read_signature() {
    clear_screen();
    if (start_chip_command("*** READ SIGNATURE ***\n", "READING...\n", cmd_read_signature) != 0) return;
    for (unsigned i = 0; i < 3; ++i) {
        // The address load leaves BS low, so the read below gets the low byte without setting BS
        // again.
        ld_addr(0, static_cast<uint8_t>(i));
        signature[i] = rd_chip_data();
    }
    all03_init_h();
    for (unsigned i = 0; i < 3; ++i) std::printf("Signature[%d]=%02x\n", static_cast<int>(i), signature[i]);
    std::printf("OK\n");
}

}  // namespace borage
