#include "models.h"

#include <cstdio>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "serial.h"
#include "sleep.h"

namespace sorrel {

char chip_model[64] = "AT90S8515";
char adapter_model[64] = "A40OSC";
unsigned max_flash_address = 4096;
unsigned max_eeprom_address = 512;
int lock_bit_1 = 1;
int lock_bit_2 = 1;
int spien = 1;
int fstrt = 1;
int rcen = 1;
uint8_t signature[3] = {0, 0, 0};

namespace {

constexpr char name_8515[] = "AT90S8515";
constexpr char name_2323[] = "AT90S/LS2323";
constexpr char name_2343[] = "AT90S/LS2343";

// The lock-bit, fuse and erase cycles are self-timed inside the chip; this
// wait covers them before the socket is switched off.
constexpr float self_timed_write_ms = 20.0f;

struct Model {
    const char* name;
    const char* adapter;
    unsigned flash_words;
    unsigned eeprom_bytes;
    int miso, mosi, sck, nreset, vcc, clock;
};

constexpr Model model_8515 = {name_8515, "A40OSC", 4096, 512, 7, 6, 8, 9, 40, 19};
// The 8-pin chips sit on the A8T14VCC adapter, with no clock pin routed.
constexpr Model model_2323 = {name_2323, "A8T14VCC", 1024, 128, 22, 21, 23, 17, 27, 0};
constexpr Model model_2343 = {name_2343, "A8T14VCC", 1024, 128, 22, 21, 23, 17, 27, 0};

void select(const Model& m) {
    std::snprintf(chip_model, sizeof chip_model, "%s", m.name);
    std::snprintf(adapter_model, sizeof adapter_model, "%s", m.adapter);
    max_flash_address = m.flash_words;
    max_eeprom_address = m.eeprom_bytes;
    pin_miso = m.miso;
    pin_mosi = m.mosi;
    pin_sck = m.sck;
    pin_nreset = m.nreset;
    pin_vcc = m.vcc;
    pin_clock = m.clock;
}

bool model_is(const char* name) { return std::strcmp(chip_model, name) == 0; }

int as_bit(int setting) { return setting != 0 ? 1 : 0; }

// Refuses the AT90S8515 for the commands it has no fuse access for here;
// true when refused (the message printed, nothing powered).
bool refuse_8515() {
    if (!model_is(name_8515)) return false;
    std::printf("\n\a* ALL03 Error - not implemented for AT90S8515!\n");
    return true;
}

// Draws the end of a sub-menu screen and reads one key: echoed when
// printable, a to z folded to upper case.
int sub_menu_key() {
    std::printf("\n");
    std::printf("Q) QUIT\n");
    std::printf("\n");
    std::printf("Enter command: ");
    return get_menu_key();
}

}  // namespace

void select_model_8515() { select(model_8515); }
void select_model_2323() { select(model_2323); }
void select_model_2343() { select(model_2343); }

bool eeprom_byte_needs_fixed_wait(uint8_t data) {
    // While an EEPROM byte is being written the location reads a fixed busy
    // pattern: 0x80 and then 0x7F on the AT90S8515, 0x00 and then 0xFF on
    // the 8-pin chips (0xFF is never written). A byte equal to a pattern
    // would look finished at once.
    if (data == 0x7f) return true;
    if (model_is(name_8515)) return data == 0x80;
    return data == 0x00;
}

void display_lock_and_fuse_bits() {
    if (model_is(name_2323)) {
        std::printf("Fuse and lock bits:\n\n");
        std::printf("SPIEN=      %d\n", as_bit(spien));
        std::printf("FSTRT=      %d\n", as_bit(fstrt));
    } else if (model_is(name_2343)) {
        std::printf("Fuse and lock bits:\n\n");
        std::printf("SPIEN=      %d\n", as_bit(spien));
        std::printf("RCEN=       %d\n", as_bit(rcen));
    } else if (model_is(name_8515)) {
        std::printf("Lock bits:\n\n");
    }
    std::printf("LOCK BIT 1= %d\n", as_bit(lock_bit_1));
    std::printf("LOCK BIT 2= %d\n", as_bit(lock_bit_2));
}

void edit_chip_model() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT CHIP MODEL ***\n\n");
        std::printf("Model: %s\n", chip_model);
        std::printf("\n");
        std::printf("A) AT90S8515   B) AT90S/LS2323\n");
        std::printf("               D) AT90S/LS2343\n");
        switch (sub_menu_key()) {
            case 'A': select_model_8515(); break;
            case 'B': select_model_2323(); break;
            case 'D': select_model_2343(); break;
            case 'Q': return;
            default: break;
        }
    }
}

void edit_lock_and_fuse_bits() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT LOCK BITS AND FUSES ***\n\n");
        display_lock_and_fuse_bits();
        std::printf("\n");
        if (model_is(name_2323)) {
            std::printf("A) SPIEN <-     0     B) SPIEN <-     1\n");
            std::printf("C) FSTRT <-     0     D) FSTRT <-     1\n");
        } else if (model_is(name_2343)) {
            std::printf("A) SPIEN <-     0     B) SPIEN <-     1\n");
            std::printf("E) RCEN  <-     0     F) RCEN  <-     1\n");
        }
        std::printf("G) LOCK BIT1 <- 0     H) LOCK BIT1 <- 1\n");
        std::printf("I) LOCK BIT2 <- 0     J) LOCK BIT2 <- 1\n");
        switch (sub_menu_key()) {
            case 'A': spien = 0; break;
            case 'B': spien = 1; break;
            case 'C': fstrt = 0; break;
            case 'D': fstrt = 1; break;
            case 'E': rcen = 0; break;
            case 'F': rcen = 1; break;
            case 'G': lock_bit_1 = 0; break;
            case 'H': lock_bit_1 = 1; break;
            case 'I': lock_bit_2 = 0; break;
            case 'J': lock_bit_2 = 1; break;
            case 'Q': return;
            default: break;
        }
    }
}

void read_lock_and_fuse_bits() {
    clear_screen();
    if (refuse_8515()) return;
    if (start_chip_command("*** READ LOCK AND FUSE BITS ***\n", "READING...\n") != 0) return;
    const uint8_t status = cmd_read_lock_and_fuse_bits();
    all03_init_h();
    lock_bit_1 = (status >> 7) & 1;
    lock_bit_2 = (status >> 6) & 1;
    spien = (status >> 5) & 1;
    fstrt = status & 1;
    rcen = status & 1;
    display_lock_and_fuse_bits();
    std::printf("OK\n");
}

void write_fuse_bits() {
    clear_screen();
    if (refuse_8515()) return;
    if (start_chip_command("*** WRITE FUSE BITS ***\n", "WRITING...\n") != 0) return;
    if (model_is(name_2323))
        cmd_write_fstrt_bit(fstrt);
    else if (model_is(name_2343))
        cmd_write_fstrt_bit(rcen);
    // The fuse is written by the chip itself after the instruction; switching
    // off at once would abort it.
    fdelay_ms(self_timed_write_ms);
    all03_init_h();
    std::printf("OK\n");
}

void write_lock_bits() {
    clear_screen();
    if (start_chip_command("*** WRITE LOCK BITS ***\n", "WRITING...\n") != 0) return;
    cmd_write_lock_bits(lock_bit_1, lock_bit_2);
    fdelay_ms(self_timed_write_ms);
    all03_init_h();
    std::printf("OK\n");
}

void chip_erase() {
    clear_screen();
    if (start_chip_command("** ERASE ***\n", "ERASING...\n") != 0) return;
    cmd_chip_erase();
    fdelay_ms(self_timed_write_ms);
    all03_init_h();
    std::printf("OK\n");
}

void read_signature_bytes() {
    clear_screen();
    if (start_chip_command("*** READ SIGNATURE ***\n", "READING...\n") != 0) return;
    for (unsigned i = 0; i < 3; ++i) signature[i] = cmd_read_signature_bytes(static_cast<uint16_t>(i));
    all03_init_h();
    for (int i = 0; i < 3; ++i) std::printf("Signature[%d]=%02x\n", i, signature[i]);
    std::printf("OK\n");
}

}  // namespace sorrel
