#include "memory.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "serial.h"
#include "sleep.h"

namespace tansy {

uint16_t flash[flash_image_words] = {};
uint8_t eprom[eprom_image_bytes] = {};
char flash_file_name[256] = "led.bin";
char eprom_file_name[256] = "eprom.bin";

namespace {

constexpr char file_prompt[] = "ENTER FILE NAME:  ";
constexpr uint16_t word_mask = 0x3fff;  // the 14 bits a program word has
constexpr uint8_t erased = 0xff;

// The program image as its file holds it, low byte first whatever the host.
uint8_t flash_file_bytes[2 * flash_image_words];

void pack_flash() {
    for (unsigned a = 0; a < max_flash_address; ++a) {
        flash_file_bytes[2 * a] = static_cast<uint8_t>(flash[a] & 0xff);
        flash_file_bytes[2 * a + 1] = static_cast<uint8_t>(flash[a] >> 8);
    }
}

void unpack_flash() {
    for (unsigned a = 0; a < max_flash_address; ++a)
        flash[a] = static_cast<uint16_t>(flash_file_bytes[2 * a] | flash_file_bytes[2 * a + 1] << 8);
}

// One memory as the commands walk it: its size, its load and read
// commands, and how much of a frame counts.
struct Memory {
    unsigned size;
    uint8_t load;
    uint8_t read;
    uint16_t mask;
};

Memory program_memory() { return {max_flash_address, cmd_load_data, cmd_read_data, word_mask}; }
Memory eprom_memory() { return {max_eprom_address, cmd_load_data_eprom, cmd_read_data_eprom, 0xff}; }

void progress(unsigned address) { std::printf("Address: %04x\r", address); }

// The opening of every memory command: the timer check, the title, the
// insert prompt, the action word and the power-up. False when the delay
// loop is not calibrated (the timing error printed, the chip untouched).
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

void end_command() {
    all03_init_h();
    std::printf("\n");
    std::printf("OK\n");
}

uint16_t read_location(const Memory& m) {
    wr_command(m.read);
    return static_cast<uint16_t>(rd_data() & m.mask);
}

// Programs and reads back every location; false at the first difference,
// which is reported.
bool program_pass(const Memory& m, const uint16_t* words, const uint8_t* bytes) {
    for (unsigned a = 0; a < m.size; ++a) {
        progress(a);
        const uint16_t want = static_cast<uint16_t>((words ? words[a] : bytes[a]) & m.mask);
        wr_command(m.load);
        wr_data(want);
        wr_command(cmd_begin_programming);
        fdelay_ms(program_wait_ms);
        const uint16_t got = read_location(m);
        if (got != want) {
            if (words)
                std::printf("Error programming data %04X at address %04X\n", want, a);
            else
                std::printf("Error programming data %02X at address %04X\n", want, a);
            return false;
        }
        wr_command(cmd_increment_address);
    }
    return true;
}

// Powers the chip up afresh (the counter back at 0) and reads it at
// `volts`; the number of locations that differ from the image.
uint16_t verify_pass(const Memory& m, const uint16_t* words, const uint8_t* bytes, float volts) {
    all03_init_h();
    fdelay_ms(10.0f);
    chip_init();
    all03_set_vcc(volts);
    fdelay_ms(10.0f);
    uint16_t errors = 0;
    for (unsigned a = 0; a < m.size; ++a) {
        progress(a);
        const uint16_t want = static_cast<uint16_t>((words ? words[a] : bytes[a]) & m.mask);
        if (read_location(m) != want) ++errors;
        wr_command(cmd_increment_address);
    }
    return errors;
}

void report(uint16_t errors, const char* at) {
    if (errors)
        std::printf("Counted %d errors @%s!\n", errors, at);
    else
        std::printf("No errors @%s!\n", at);
}

void write_memory(const Memory& m, const uint16_t* words, const uint8_t* bytes, int verify_only, const char* title) {
    if (!start_command(title, verify_only ? "VERIFYING...\n" : "PROGRAMMING...\n")) return;
    if (verify_only || program_pass(m, words, bytes)) {
        std::printf("VERIFYING @4.5V...\n");
        const uint16_t low = verify_pass(m, words, bytes, 4.5f);
        std::printf("VERIFYING @5.5V...\n");
        const uint16_t high = verify_pass(m, words, bytes, 5.5f);
        report(low, "4.5V");
        report(high, "5.5V");
    }
    end_command();
}

}  // namespace

void write_program_memory(int verify_only) {
    write_memory(program_memory(), flash, nullptr, verify_only,
                 verify_only ? "*** VERIFYING PROGRAM MEMORY ***\n" : "*** WRITE PROGRAM MEMORY ***\n");
}

void write_eprom_memory(int verify_only) {
    write_memory(eprom_memory(), nullptr, eprom, verify_only,
                 verify_only ? "*** VERIFYING EPROM MEMORY ***\n" : "*** WRITE EPROM MEMORY ***\n");
}

void read_program_memory() {
    if (!start_command("*** READ PROGRAM MEMORY ***\n", "READING...\n")) return;
    const Memory m = program_memory();
    for (unsigned a = 0; a < m.size; ++a) {
        progress(a);
        flash[a] = read_location(m);
        wr_command(cmd_increment_address);
    }
    end_command();
}

void read_eprom_memory() {
    if (!start_command("*** READ EPROM MEMORY ***\n", "READING...\n")) return;
    const Memory m = eprom_memory();
    for (unsigned a = 0; a < m.size; ++a) {
        progress(a);
        eprom[a] = static_cast<uint8_t>(read_location(m));
        wr_command(cmd_increment_address);
    }
    end_command();
}

void read_program_memory_buffer_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO PROGRAM BUFFER ***\n\n");
    pack_flash();
    read_file_to_buf(file_prompt, flash_file_name, flash_file_bytes, 2u * max_flash_address, erased);
    unpack_flash();
}

void write_program_memory_buffer_to_file() {
    clear_screen();
    std::printf("*** WRITE PROGRAM BUFFER TO FILE ***\n\n");
    pack_flash();
    write_buf_to_file(file_prompt, flash_file_name, flash_file_bytes, 2u * max_flash_address);
}

void read_eprom_memory_buffer_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO EPROM BUFFER ***\n\n");
    read_file_to_buf(file_prompt, eprom_file_name, eprom, max_eprom_address, erased);
}

void write_eprom_memory_buffer_to_file() {
    clear_screen();
    std::printf("*** WRITE EPROM BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, eprom_file_name, eprom, max_eprom_address);
}

}  // namespace tansy
