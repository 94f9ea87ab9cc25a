#include "operations.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "bus.h"
#include "keys.h"
#include "sleep.h"

namespace chervil {

unsigned char eprom[eprom_size] = {};
unsigned char signature[2] = {};

namespace {

// 27C512A: 0.1 ms pulses with 13.0 V on OE#/VPP and VCC at 6.5 V (the
// datasheet's programming conditions: VCC 6.5 V +-0.25 V, VPP 13.0 V
// +-0.25 V, 100 us pulses), each followed by a read-back, at most 10.
constexpr float c512_vcc = 6.5f;
constexpr float c512_vpp = 13.0f;
constexpr float c512_pulse_ms = 0.1f;
constexpr int c512_max_pulses = 10;

// 27256: the intelligent programming algorithm: VCC 6.0 V, VPP 12.5 V on
// pin 1, 1 ms CE# pulses each followed by a read-back, at most 25, then
// one over-program pulse of 3 ms for every pulse the byte needed.
constexpr float v256_vcc = 6.0f;
constexpr float v256_vpp = 12.5f;
constexpr float v256_pulse_ms = 1.0f;
constexpr int v256_max_pulses = 25;
constexpr float v256_overprogram_ms_per_pulse = 3.0f;

// The opening of a chip command: title, insert prompt, action word and
// the read-mode power-up.
void start(const char* title, const char* action) {
    std::printf("%s", title);
    std::printf("Insert eprom %s and press <Enter>!\n", eprom_model);
    wait_enter();
    std::printf("%s", action);
    chip_init();
}

void progress(int address) { std::printf("Address: %04lx\r", static_cast<long>(address)); }

void failure(int address) { std::printf("Programming failure at address %04lx\n", static_cast<long>(address)); }

// The loop of read, blank check and verify: OE# and CE# low, then every
// address set and read. `store` keeps the bytes in the image; otherwise
// the count of bytes differing from `expected` (or from 0xFF when it is
// null) is returned.
long read_loop(bool store, const unsigned char* expected) {
    all03_wr_pin(pin_oe_vpp, 0);
    all03_wr_pin(pin_ce, 0);
    long errors = 0;
    for (int a = 0; a < max_address; ++a) {
        progress(a);
        wr_chip_address(static_cast<unsigned>(a));
        const int data = rd_chip_data();
        if (store)
            eprom[a] = static_cast<unsigned char>(data);
        else if (data != (expected ? expected[a] : 0xff))
            ++errors;
    }
    return errors;
}

// One byte of the 27C512A; false when it does not take within its pulses.
bool program_27c512a(int address) {
    const int want = eprom[address];
    for (int n = 1; n <= c512_max_pulses; ++n) {
        wr_chip_data(static_cast<unsigned>(want));
        all03_set_vop_pin(pin_oe_vpp, 1);
        all03_wr_pin(pin_ce, 0);
        fdelay_ms(c512_pulse_ms);
        all03_set_vop_pin(pin_oe_vpp, 0);
        all03_wr_pin(pin_oe_vpp, 0);
        if (rd_chip_data() == want) return true;
    }
    return false;
}

// One byte of the 27256; false when it does not take within its pulses.
bool program_27256(int address) {
    const int want = eprom[address];
    for (int n = 1; n <= v256_max_pulses; ++n) {
        wr_chip_data(static_cast<unsigned>(want));
        all03_wr_pin(pin_ce, 0);
        fdelay_ms(v256_pulse_ms);
        all03_wr_pin(pin_ce, 1);
        all03_wr_pin(pin_oe_vpp, 0);
        const int data = rd_chip_data();
        all03_wr_pin(pin_oe_vpp, 1);
        if (data == want) {
            wr_chip_data(static_cast<unsigned>(want));
            all03_wr_pin(pin_ce, 0);
            fdelay_ms(static_cast<float>(n) * v256_overprogram_ms_per_pulse);
            all03_wr_pin(pin_ce, 1);
            return true;
        }
    }
    return false;
}

// Programs every byte of the image that is not 0xFF (the erased state),
// with the algorithm of the 27C512A or of the 27256, stopping at the first
// byte that does not take.
void program_all(bool c512) {
    for (int a = 0; a < max_address; ++a) {
        if (eprom[a] == 0xff) continue;
        progress(a);
        wr_chip_address(static_cast<unsigned>(a));
        const bool took = c512 ? program_27c512a(a) : program_27256(a);
        if (!took) {
            failure(a);
            return;
        }
    }
}

}  // namespace

void read() {
    clear_screen();
    start("*** READ MEMORY ***\n", "READING...\n");
    read_loop(true, nullptr);
    all03_init_h();
    std::printf("\n");
    std::printf("OK\n");
}

void blank_check() {
    clear_screen();
    start("*** BLANK CHECK ***\n", "CHECKING...\n");
    const long errors = read_loop(false, nullptr);
    all03_init_h();
    std::printf("\n");
    if (errors == 0)
        std::printf("Eprom is blank!\n");
    else
        std::printf("Eprom not blank - %ld errors!\n", errors);
    std::printf("OK\n");
}

void verify() {
    clear_screen();
    start("*** VERIFY PROGRAM MEMORY ***\n", "VERIFYING...\n");
    const long errors = read_loop(false, eprom);
    all03_init_h();
    std::printf("\n");
    if (errors == 0)
        std::printf("No errors!\n");
    else
        std::printf("Counted %ld errors!\n", errors);
    std::printf("OK\n");
}

void read_signature() {
    clear_screen();
    start("*** READ SIGNATURE ***\n", "READING...\n");
    // 12 V on A9 with every other address line high; A0 selects the byte.
    all03_set_vop_pin(pin_a9, 1);
    all03_wr_pin(pin_oe_vpp, 0);
    all03_wr_pin(pin_ce, 0);
    all03_wr_pin(pin_a0, 0);
    signature[0] = static_cast<unsigned char>(rd_chip_data());
    all03_wr_pin(pin_a0, 1);
    signature[1] = static_cast<unsigned char>(rd_chip_data());
    all03_init_h();
    for (int i = 0; i < 2; ++i) std::printf("Signature[%d]=%02x\n", i, signature[i]);
    std::printf("OK\n");
}

void write() {
    clear_screen();
    if (test_if_timer()) return;
    start("*** WRITE MEMORY ***\n", "WRITING...\n");
    if (is_27c512a()) {
        all03_set_vcc(c512_vcc);
        all03_set_vop(c512_vpp);
        program_all(true);
    } else if (is_27256()) {
        all03_set_vcc(v256_vcc);
        all03_set_vop(v256_vpp);
        all03_set_vop_pin(pin_a15_vpp, 1);  // VPP moves from VCC to 12.5 V
        program_all(false);
    }
    all03_init_h();
    std::printf("\n");
    std::printf("OK\n");
}

}  // namespace chervil
