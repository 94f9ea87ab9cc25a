#include "bus.h"

#include <cstdio>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "sleep.h"

namespace borage {

namespace {

constexpr int data_latch = 0;  // latch byte 0 = register 0xE0, socket pins 1..8
constexpr int data_register = 0xe0;
constexpr float reset_low_ms = 0.1f;     // RESET and BS low before 12 V
constexpr unsigned poll_ms = 5;          // RDY/BSY poll budget, in one_ms polls

// One load step: the XA1/XA0 pair and BS, the byte on the bus, a positive
// strobe on XTAL1, which is left low.
void load(int xa1, int xa0, int bs, uint8_t data) {
    all03_wr_pin(pin_xa1, xa1);
    all03_wr_pin(pin_xa0, xa0);
    all03_wr_pin(pin_bs, bs);
    wr_pb(data);
    all03_wr_pin(pin_xtal1, 0);
    all03_wr_pin(pin_xtal1, 1);
    all03_wr_pin(pin_xtal1, 0);
}

}  // namespace

void wr_pb(uint8_t data) {
    // Through the shadow, so that later single-pin writes start from it.
    all03_wr_ttl_buf(data_latch, data);
    all03_wr(data_register, all03_rd_ttl_buf(data_latch));
}

uint8_t rd_pb() {
    wr_pb(0xff);
    return static_cast<uint8_t>(all03_rd(data_register));
}

void ld_cmd(int bs, uint8_t command) { load(1, 0, bs, command); }
void ld_addr(int bs, uint8_t address) { load(0, 0, bs, address); }
void ld_data(int bs, uint8_t data) { load(0, 1, bs, data); }

uint8_t rd_chip_data() {
    all03_wr_pin(pin_noe, 0);
    const uint8_t data = rd_pb();
    all03_wr_pin(pin_noe, 1);
    return data;
}

void pulse_nwr() {
    // The low time is that of three register writes; no timed delay.
    all03_wr_pin(pin_nwr, 0);
    all03_wr_pin(pin_nwr, 0);
    all03_wr_pin(pin_nwr, 0);
    all03_wr_pin(pin_nwr, 1);
}

int wait_rdy() {
    const uint32_t budget = poll_ms * static_cast<uint32_t>(get_one_ms());
    for (uint32_t polls = 0; polls < budget; ++polls)
        if (all03_rd_pin(pin_rdy_bsy) == 1) return 0;
    return 1;
}

void chip_init() {
    all03_set_vcc(5.0f);
    all03_set_vhh(12.0f);
    all03_set_gnd_20();
    all03_set_vcc_pin(pin_vcc, 1);
    all03_wr_pin(pin_nreset, 0);
    all03_wr_pin(pin_bs, 0);
    fdelay_ms(reset_low_ms);
    all03_set_vhh_pin(pin_nreset, 1);
    all03_wr_pin(pin_nwr, 1);
    all03_wr_pin(pin_noe, 1);
    all03_wr_pin(pin_xtal1, 0);
    all03_wr_pin(pin_xa0, 1);
    all03_wr_pin(pin_xa1, 1);
    all03_wr_pin(pin_bs, 1);
    all03_wr_pin(pin_rdy_bsy, 1);  // released: the chip drives it
    wr_pb(0xff);
}

int start_chip_command(const char* title, const char* action, uint8_t command) {
    if (test_if_timer() != 0) return 1;
    std::printf("%s", title);
    std::printf("\nInsert AT90S8515 and press <ENTER>\n\n");
    wait_enter();
    std::printf("%s", action);
    chip_init();
    ld_cmd(0, command);
    return 0;
}

}  // namespace borage
