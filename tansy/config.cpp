#include "config.h"

#include <cstdio>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "serial.h"
#include "sleep.h"

namespace tansy {

int cp = 1;
int pwrite = 1;
int wdte = 0;
int fosc1 = 1;
int fosc0 = 0;
uint16_t id[4] = {0xf, 0xf, 0xf, 0xf};
uint16_t chip_id = 0;

namespace {

// The configuration word: CP in bits 13-4 (all ten alike), PWRTE bit 3,
// WDTE bit 2, FOSC1 bit 1, FOSC0 bit 0.
constexpr uint16_t cp_bits = 0x3ff0;
constexpr uint16_t cp_read_bit = 0x0010;
constexpr uint16_t pwrite_bit = 0x0008;
constexpr uint16_t wdte_bit = 0x0004;
constexpr uint16_t fosc1_bit = 0x0002;
constexpr uint16_t fosc0_bit = 0x0001;

// Locations of the configuration space, counted from 0x2000.
constexpr int id_locations = 4;
constexpr int configuration_word_location = 7;

bool is_pic16f8x() { return !std::strcmp(chip_model, "PIC16F84") || !std::strcmp(chip_model, "PIC16F83"); }

// The opening of the configuration-space commands, as for the memory
// commands. False when the delay loop is not calibrated.
bool start_command(const char* title, const char* action) {
    clear_screen();
    if (test_if_timer()) return false;
    std::printf("%s", title);
    std::printf("\nINSERT %s on adapter %s and press <Enter>\n", chip_model, adapter_model);
    wait_enter();
    std::printf("%s", action);
    chip_init();
    return true;
}

uint16_t read_word() {
    wr_command(cmd_read_data);
    return rd_data();
}

// Loads a word at the counter, programs it and reads it back.
uint16_t program_word(uint16_t word) {
    wr_command(cmd_load_data);
    wr_data(word);
    wr_command(cmd_begin_programming);
    fdelay_ms(program_wait_ms);
    return read_word();
}

bool is_hex_digit(int key) {
    return (key >= '0' && key <= '9') || (key >= 'a' && key <= 'f') || (key >= 'A' && key <= 'F');
}

}  // namespace

uint16_t encode_configuration_word() {
    uint16_t word = 0;
    if (cp == 1) word |= cp_bits;
    if (pwrite == 1) word |= pwrite_bit;
    if (wdte == 1) word |= wdte_bit;
    if (fosc1 == 1) word |= fosc1_bit;
    if (fosc0 == 1) word |= fosc0_bit;
    return word;
}

void decode_configuration_word(uint16_t word) {
    cp = (word & cp_read_bit) ? 1 : 0;
    pwrite = (word & pwrite_bit) ? 1 : 0;
    wdte = (word & wdte_bit) ? 1 : 0;
    fosc1 = (word & fosc1_bit) ? 1 : 0;
    fosc0 = (word & fosc0_bit) ? 1 : 0;
}

void edit_chip_model() {
    while (true) {
        clear_screen();
        std::printf("*** EDIT CHIP MODEL ***\n\n");
        std::printf("Model: %s\n", chip_model);
        std::printf("\n");
        std::printf("A) PIC16F83    B) PIC16F84\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
        case 'A': select_model_pic16f83(); break;
        case 'B': select_model_pic16f84(); break;
        case 'Q': return;
        default: break;
        }
    }
}

void display_configuration_bits() {
    if (!is_pic16f8x()) return;
    std::printf("Configuration bits:\n");
    std::printf("CP (Code protection ON=0):.......... %d\n", cp != 0);
    std::printf("PWRITE (Power up timer enable ON=0): %d\n", pwrite != 0);
    std::printf("WDTE (Watch dog enable ON=1):....... %d\n", wdte != 0);
    std::printf("FOSC1:.............................. %d\n", fosc1 != 0);
    std::printf("FOSC0:.............................. %d\n", fosc0 != 0);
    std::printf("  11=RC  10=HS  01=XT  00=LP\n");
    std::printf("ID[3..0]:........................... %1X%1X%1X%1X\n", id[3] & 0xfu, id[2] & 0xfu, id[1] & 0xfu,
                id[0] & 0xfu);
    std::printf("CHIP ID:............................ %04X\n", chip_id);
}

void edit_configuration_bits() {
    while (true) {
        clear_screen();
        std::printf("*** EDIT CONFIGURATION BITS & ID ***\n\n");
        display_configuration_bits();
        std::printf("\n");
        if (is_pic16f8x()) {
            std::printf("A) CP     <- 0     B) CP     <- 1\n");
            std::printf("C) PWRITE <- 0     D) PWRITE <- 1\n");
            std::printf("E) WDTE   <- 0     F) WDTE   <- 1\n");
            std::printf("G) FOSC1  <- 0     H) FOSC1  <- 1\n");
            std::printf("I) FOSC0  <- 0     J) FOSC0  <- 1\n");
            std::printf("K) Edit ID[3]      L) Edit ID[2]\n");
            std::printf("M) Edit ID[1]      N) Edit ID[0]\n");
        }
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        const int key = get_menu_key();
        int n = -1;
        switch (key) {
        case 'A': cp = 0; break;
        case 'B': cp = 1; break;
        case 'C': pwrite = 0; break;
        case 'D': pwrite = 1; break;
        case 'E': wdte = 0; break;
        case 'F': wdte = 1; break;
        case 'G': fosc1 = 0; break;
        case 'H': fosc1 = 1; break;
        case 'I': fosc0 = 0; break;
        case 'J': fosc0 = 1; break;
        case 'K': n = 3; break;
        case 'L': n = 2; break;
        case 'M': n = 1; break;
        case 'N': n = 0; break;
        case 'Q': return;
        default: break;
        }
        if (n >= 0) {
            char prompt[8];
            std::snprintf(prompt, sizeof prompt, "ID[%d]=", n);
            const int value = get_hex(prompt);
            if (value >= 0) id[n] = static_cast<uint16_t>(value);
        }
    }
}

int get_hex(const char* prompt) {
    std::printf("\n[Enter HEX Digit] %s", prompt);
    while (true) {
        flush_out();
        const int key = key_get();
        if (key == key_esc) return -1;
        if (!is_hex_digit(key)) continue;
        std::printf("%c", key);
        return all03_hex_to_dec(key);
    }
}

void read_configuration_bits() {
    if (!start_command("*** READ CONFIGURATION BITS & ID ***\n", "READING...\n")) return;
    wr_command(cmd_load_configuration);
    wr_data(0x3fff);
    for (int n = 0; n < id_locations; ++n) {
        id[n] = read_word();
        wr_command(cmd_increment_address);
    }
    wr_command(cmd_increment_address);  // over locations 4 and 5
    wr_command(cmd_increment_address);
    chip_id = read_word();
    wr_command(cmd_increment_address);
    const uint16_t word = read_word();
    all03_init_h();
    decode_configuration_word(word);
    clear_screen();
    display_configuration_bits();
    std::printf("OK\n");
}

void write_configuration_bits() {
    if (!start_command("*** WRITE CONFIGURATION BITS & ID ***\n", "WRITING...\n")) return;
    const uint16_t word = encode_configuration_word();
    wr_command(cmd_load_configuration);
    wr_data(id[0]);
    uint16_t id_back[id_locations];
    for (int n = 0; n < id_locations; ++n) {
        id_back[n] = program_word(id[n]);
        wr_command(cmd_increment_address);
    }
    for (int l = id_locations; l < configuration_word_location; ++l) wr_command(cmd_increment_address);
    const uint16_t word_back = program_word(word);
    bool differs = word_back != word;
    for (int n = 0; n < id_locations; ++n)
        if (id_back[n] != id[n]) differs = true;
    if (differs) std::printf("Error in writing configuration bits & id!\n");
    all03_init_h();
    std::printf("OK\n");
}

// Erases program memory, data EEPROM and the configuration word, code
// protection included: the erase sequence at the configuration word.
void chip_erase() {
    if (!start_command("*** ERASING CHIP ***\n", "ERASING...\n")) return;
    wr_command(cmd_load_configuration);
    wr_data(0x3fff);
    for (int l = 0; l < configuration_word_location; ++l) wr_command(cmd_increment_address);
    wr_command(cmd_erase_setup_1);
    wr_command(cmd_erase_setup_2);
    wr_command(cmd_begin_programming);
    fdelay_ms(program_wait_ms);
    wr_command(cmd_erase_setup_1);
    wr_command(cmd_erase_setup_2);
    all03_init_h();
    std::printf("OK\n");
}

}  // namespace tansy
