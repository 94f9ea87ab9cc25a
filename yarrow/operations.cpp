#include "operations.h"

#include <cstdint>
#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "parallel.h"
#include "sleep.h"

namespace yarrow {

namespace {

constexpr const char* file_prompt = "ENTER FILE NAME:  ";

constexpr float short_pulse_ms = 0.1f;
constexpr float long_pulse_ms = 10.0f;
// The chip erases with PROG low for at least 10 ms; the delay loop may run
// up to 2 % short, so the pulse gets a margin.
constexpr float erase_pulse_ms = 11.0f;
// VPP stays at least tGHSL (10 us) after the last PROG pulse.
constexpr float vpp_hold_ms = 0.05f;

constexpr uint16_t signature_address = 0x30;  // 0x30-0x32; lock-bit writes use 0x30 too

// The opening of every chip command: the timer check, the title, the insert
// prompt, the action word and the power-up, with VHH onto EA/VPP for the
// commands that program (`vpp`) when 12 V is chosen. Returns false when the
// delay loop is not calibrated; the chip is then not touched.
bool start_command(const char* title, const char* action, bool vpp) {
    clear_screen();
    if (test_if_timer()) return false;
    std::printf("%s", title);
    std::printf("Insert ATYARROW and press <ENTER>\n");
    wait_enter();
    std::printf("%s", action);
    chip_init();
    if (vpp && programming_voltage == 12) all03_set_vhh_pin(pin_ea_vpp, 1);
    return true;
}

// The closing of every chip command: VHH off EA/VPP first, held after the
// last pulse, then the reset.
void end_command(bool vpp) {
    if (vpp && programming_voltage == 12) {
        fdelay_ms(vpp_hold_ms);
        all03_set_vhh_pin(pin_ea_vpp, 0);
    }
    all03_init_h();
}

// Sets RDY/BSY's latch to 1, so the chip can pull it low; the level read
// is of no use here.
void release_rdy_bsy() { all03_rd_pin(pin_rdy_bsy); }

void program_pulse() { pulse_nprog_x(long_delay ? long_pulse_ms : short_pulse_ms); }

void progress(uint32_t address) { std::printf("Address: %04x\r", static_cast<unsigned>(address)); }

// One byte of a read pass; the mode code is already set.
uint8_t read_byte(uint32_t address) {
    wr_chip_address(static_cast<uint16_t>(address));
    release_rdy_bsy();
    return rd_chip_data();
}

// Counts the flash bytes that read other than expected[] (other than 0xFF
// when expected is null).
int count_differences(const unsigned char* expected) {
    wr_fpm(fpm_read_code);
    int errors = 0;
    for (uint32_t a = 0; a < max_flash_addr; ++a) {
        progress(a);
        const uint8_t want = expected ? expected[a] : 0xff;
        if (read_byte(a) != want) ++errors;
    }
    return errors;
}

}  // namespace

void write() {
    if (!start_command("*** WRITE FLASH ***\n\n", "WRITING...\n", true)) return;
    wr_fpm(fpm_write_code);
    for (uint32_t a = 0; a < max_flash_addr; ++a) {
        progress(a);
        if (flash[a] == 0xff) continue;
        wr_chip_address(static_cast<uint16_t>(a));
        wr_chip_data(flash[a]);
        release_rdy_bsy();
        program_pulse();
        if (wait_rdy()) {
            std::printf("\n\a* ALL03 Error - Timeout in writing flash at address %04x!\n", static_cast<unsigned>(a));
            break;
        }
    }
    end_command(true);
    std::printf("\n");
    std::printf("OK\n");
}

void read() {
    if (!start_command("*** READ FLASH ***\n\n", "READING...\n", false)) return;
    wr_fpm(fpm_read_code);
    for (uint32_t a = 0; a < max_flash_addr; ++a) {
        progress(a);
        flash[a] = read_byte(a);
    }
    end_command(false);
    std::printf("\n");
    std::printf("OK\n");
}

void blank_check() {
    if (!start_command("*** BLANK CHECK ***\n\n", "CHECKING...\n", false)) return;
    const int errors = count_differences(nullptr);
    end_command(false);
    std::printf("\n");
    if (errors != 0)
        std::printf("Flash not blank - %d errors!\n", errors);
    else
        std::printf("Flash is blank\n");
    std::printf("OK\n");
}

void verify() {
    if (!start_command("*** VERIFY ***\n\n", "VERIFYING...\n", false)) return;
    const int errors = count_differences(flash);
    end_command(false);
    std::printf("\n");
    std::printf("Errors: %d\n", errors);
    std::printf("OK\n");
}

void erase() {
    if (!start_command("*** CHIP ERASE ***\n\n", "ERASING...\n", true)) return;
    wr_fpm(fpm_chip_erase);
    release_rdy_bsy();
    pulse_nprog_x(erase_pulse_ms);
    end_command(true);
    std::printf("OK\n");
}

void read_signature() {
    if (!start_command("*** READ SIGNATURE ***\n\n", "READING...\n", false)) return;
    wr_fpm(fpm_read_signature);
    for (int i = 0; i < 3; ++i) signature[i] = read_byte(signature_address + i);
    end_command(false);
    for (int i = 0; i < 3; ++i) std::printf("Signature[%d]=%02x\n", i, signature[i]);
    std::printf("OK\n");
}

void write_lock_bits() {
    if (!start_command("*** WRITE LOCK BITS ***\n\n", "WRITING...\n", true)) return;
    struct Lock {
        const int& setting;
        int code;
    };
    const Lock locks[] = {
        {lock_bit_1, fpm_write_lock_bit_1},
        {lock_bit_2, fpm_write_lock_bit_2},
        {lock_bit_3, fpm_write_lock_bit_3},
    };
    for (int n = 0; n < 3; ++n) {
        if (locks[n].setting != 0) continue;
        std::printf("WRITING LOCK BIT %d\n", n + 1);
        wr_fpm(locks[n].code);
        wr_chip_address(signature_address);
        release_rdy_bsy();
        program_pulse();
        if (wait_rdy()) {
            std::printf("\n\a* ALL03 Error - Timeout in writing lock bits!\n");
            break;
        }
    }
    end_command(true);
    std::printf("OK\n");
}

void read_flash_buf_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO FLASH BUFFER ***\n\n");
    read_file_to_buf(file_prompt, flash_file_name, flash, max_flash_addr, 0xff);
}

void write_flash_buf_to_file() {
    clear_screen();
    std::printf("*** WRITE FLASH BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, flash_file_name, flash, max_flash_addr);
}

}  // namespace yarrow
