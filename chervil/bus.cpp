#include "bus.h"

#include <cstring>

#include "all03.h"

namespace chervil {

char eprom_model[256] = "27C512A";
int max_address = 0x10000;

namespace {

// Socket pin of each data bit D0-D7 (EPROM pins 11-13 and 15-19).
constexpr int data_pins[8] = {17, 18, 19, 21, 22, 23, 24, 25};
// Socket pin of each address bit A0-A15 (EPROM pins 10 down to 3, then 25,
// 24, 21, 23, 2, 26, 27 and 1). A15 is wired on the 27C512A only.
constexpr int address_pins[16] = {16, 15, 14, 13, 12, 11, 10, 9, 31, 30, 27, 29, 8, 32, 33, 7};

// The latch registers of each bus, in the order they are written.
constexpr int data_latches[2] = {2, 3};          // 0xE2, 0xE3
constexpr int address_latches[4] = {0, 1, 3, 4};  // 0xE0, 0xE1, 0xE3, 0xE4
constexpr int latch_id = 0xe0;

int latch_of(int pin) { return (pin - 1) / 8; }
int mask_of(int pin) { return 1 << ((pin - 1) % 8); }

// Sets or clears one pin's bit in a copy of the five latch shadows.
void put(int (&latch)[5], int pin, int level) {
    if (level)
        latch[latch_of(pin)] |= mask_of(pin);
    else
        latch[latch_of(pin)] &= ~mask_of(pin);
}

template <int N>
void store_and_write(const int (&latch)[5], const int (&order)[N]) {
    for (int n : order) all03_wr_ttl_buf(n, latch[n]);
    for (int n : order) all03_wr(latch_id + n, latch[n]);
}

void read_shadows(int (&latch)[5]) {
    for (int n = 0; n < 5; ++n) latch[n] = all03_rd_ttl_buf(n);
}

}  // namespace

bool is_27c512a() { return std::strcmp(eprom_model, "27C512A") == 0; }
bool is_27256() { return std::strcmp(eprom_model, "27256") == 0; }

void wr_chip_data(unsigned data) {
    int latch[5];
    read_shadows(latch);
    for (int bit = 0; bit < 8; ++bit) put(latch, data_pins[bit], (data >> bit) & 1);
    store_and_write(latch, data_latches);
}

int rd_chip_data() {
    wr_chip_data(0xff);
    int level[5] = {};
    for (int n : data_latches) level[n] = all03_rd(latch_id + n);
    int data = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (level[latch_of(data_pins[bit])] & mask_of(data_pins[bit])) data |= 1 << bit;
    return data;
}

void wr_chip_address(unsigned address) {
    int latch[5];
    read_shadows(latch);
    // On the 27256 socket pin 7 is VPP and keeps its level.
    const int lines = is_27c512a() ? 16 : 15;
    for (int bit = 0; bit < lines; ++bit) put(latch, address_pins[bit], (address >> bit) & 1);
    store_and_write(latch, address_latches);
}

void chip_init() {
    all03_set_vcc(5.0f);
    all03_set_vop(12.0f);
    all03_set_gnd_20();
    all03_set_vcc_pin(pin_vcc, 1);
    if (is_27256()) all03_set_vcc_pin(pin_a15_vpp, 1);
    all03_wr_pin(pin_oe_vpp, 1);
    all03_wr_pin(pin_ce, 1);
    wr_chip_data(0xff);
    wr_chip_address(0xffff);
}

}  // namespace chervil
