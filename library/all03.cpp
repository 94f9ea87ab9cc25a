// The ALL03 card: two byte-wide ports at the base address (id port at the
// base, data port at base + 2). Most registers are write-only, so each has a
// shadow here; a change edits the shadow and writes the whole byte.
#include "all03.h"

#include <cstdio>

#include "all03ft.h"
#include "keys.h"
#include "platform.h"

namespace {

// Register ids.
constexpr int id_ttl = 0xe0;       // 0xE0..0xE4: pin latches; a read gives pin levels
constexpr int id_vop = 0xe5;       // converter codes
constexpr int id_vhh = 0xe6;
constexpr int id_vcc = 0xe7;
constexpr int id_vop_en = 0xe8;    // 0xE8..0xEC
constexpr int id_vcc_en = 0xed;    // 0xED, 0xEE
constexpr int id_other_en = 0xef;  // ground, extra VOP paths, oscillator
constexpr int id_vhh_en = 0xf0;    // 0xF0..0xF4
// Pin switches use 0xF5 alone; 0xF6 is just cleared at reset.
constexpr int id_vhh_en_c = 0xf5;  // 0xF5, 0xF6
constexpr int id_f7 = 0xf7;        // LED

// Bits of register 0xEF.
constexpr int other_gnd_11_30 = 0x01;
constexpr int other_vop24_7 = 0x02;
constexpr int other_vop24_25 = 0x04;
constexpr int other_osc_2_3 = 0x08;
constexpr int other_osc_18_19 = 0x10;
constexpr int other_f_osc = 0x20;
constexpr int f7_led = 0x08;

// Reset values of the converters: VCC lowest, VHH 4.5 V, VOP 9.6 V.
constexpr int reset_vcc = 0x00;
// The code is (volts + 0.6) / step, so 0x55 = 85 stands for 85 * 0.06 - 0.6 = 4.5 V.
// all03_set_vhh(4.5) gives 84 instead, because 5.1 in single precision lies just below 5.1 and the
// quotient is cut off.
constexpr int reset_vhh = 0x55;
constexpr int reset_vop = 0x66;

uint16_t all03_base = 0x2e0;
// Both ports are 0 until all03_init_h derives them from the base, so that call must come before
// any register access. Base 0x2e0 gives ports 0x2e0 and 0x2e2.
uint16_t all03_id_port;
uint16_t all03_data_port;
// Five bytes hold one bit for each of the 40 pins, pin 1 in bit 0 of byte 0. The VOP and VHH
// shadows below use the same layout.
unsigned char all03_ttl[5];
unsigned char all03_vop_en[5];
unsigned char all03_vhh_en[5];
unsigned char all03_vhh_en_c[2];
unsigned char all03_vcc_en[2];
unsigned char all03_other_en;
unsigned char all03_id_f7;
unsigned char all03_vcc;
unsigned char all03_vhh;
unsigned char all03_vop;

// The sixteen base addresses of the menu: 0x200, 0x210, ... 0x2F0.
constexpr uint16_t all03_tab_base[16] = {0x200, 0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270,
                                         0x280, 0x290, 0x2a0, 0x2b0, 0x2c0, 0x2d0, 0x2e0, 0x2f0};

// VCC switch of each pin that has one: register offset from 0xED and bit.
struct vcc_switch {
    int reg;
    int bit;
};

// The place of a pin in the table is its switch number, eight to a register. Pin 26 is at index 9,
// which gives register 0xEE, bit 1. For a pin without a switch the result is false and s stays
// unset, so callers must test the result before using s.
bool vcc_switch_of(int pin, vcc_switch& s) {
    static const int pins[14] = {40, 36, 34, 32, 31, 30, 29, 28, 27, 26, 9, 7, 5, 1};
    for (int i = 0; i < 14; ++i) {
        if (pins[i] == pin) {
            s = {i / 8, i % 8};
            return true;
        }
    }
    return false;
}

bool in_socket(int pin) { return pin >= 1 && pin <= 40; }

int byte_of(int pin) { return (pin - 1) / 8; }

// Pin 20 gives byte 2 and mask 0x08. Callers check in_socket first, since pin 0 would make the
// shift count negative.
unsigned char bit_of(int pin) { return static_cast<unsigned char>(1u << ((pin - 1) % 8)); }

void set_bit(unsigned char& b, unsigned char mask, int on) {
    b = static_cast<unsigned char>(on ? (b | mask) : (b & ~mask));
}

// Volts to converter code: the sum is rounded to single precision first
// (so 5.0 V gives 139, not 140), then divided in extended precision.
int converter_code(float v, double step) {
    float sum = static_cast<float>(static_cast<long double>(v) + static_cast<long double>(0.6));
    long double q = static_cast<long double>(sum) / static_cast<long double>(step);
    // The fraction is dropped and a code above 255 wraps instead of stopping at the top: 10.0 V
    // with step 0.04 gives 265, which becomes 9.
    return static_cast<int>(static_cast<long long>(q) & 0xff);
}

// Ground, the extra VOP paths and the oscillator share this one register, so the change goes
// through the shadow to keep the other bits as they are.
void wr_other_en(int mask, int on) {
    set_bit(all03_other_en, static_cast<unsigned char>(mask), on);
    all03_wr(id_other_en, all03_other_en);
}

void print_base_error() {
    std::printf("\n\a* ALL03 Error - Programmer not found at base address=%04x!!!\n", all03_get_base_address());
}

}  // namespace

// ---- Raw register access ----

void all03_wr_id(int id) { platform::port_out(all03_id_port, static_cast<uint8_t>(id)); }

void all03_wr_data(int value) { platform::port_out(all03_data_port, static_cast<uint8_t>(value)); }

int all03_rd_data() { return platform::port_in(all03_data_port); }

void all03_wr(int id, int value) {
    // The id port selects the register that the data port then reaches, so the id has to go out
    // first.
    all03_wr_id(id);
    all03_wr_data(value);
}

int all03_rd(int id) {
    all03_wr_id(id);
    return all03_rd_data();
}

// ---- Programmer state ----

void all03_init_h() {
    // Whatever ends the program, the platform switches the socket off with this.
    platform::set_shutdown_hook(all03_init_h);
    // The ports are computed nowhere else. A new base therefore takes effect at the next reset,
    // not when it is stored.
    all03_id_port = all03_base;
    all03_data_port = static_cast<uint16_t>(all03_base + 2);
    for (int n = 0; n < 5; ++n) {
        // Supply switches are opened before the converter codes change further down, so the
        // voltages move while no pin is connected to them. Each shadow is cleared together with
        // its register; otherwise the next single-bit change would write old bits back.
        all03_vop_en[n] = 0;
        all03_wr(id_vop_en + n, 0);
    }
    for (int n = 0; n < 5; ++n) {
        all03_vhh_en[n] = 0;
        all03_wr(id_vhh_en + n, 0);
    }
    for (int n = 0; n < 2; ++n) {
        all03_vhh_en_c[n] = 0;
        all03_wr(id_vhh_en_c + n, 0);
    }
    for (int n = 0; n < 2; ++n) {
        all03_vcc_en[n] = 0;
        all03_wr(id_vcc_en + n, 0);
    }
    all03_other_en = 0;
    all03_wr(id_other_en, 0);
    for (int n = 0; n < 5; ++n) {
        all03_ttl[n] = 0;
        all03_wr(id_ttl + n, 0);
    }
    all03_id_f7 = 0;
    all03_wr(id_f7, 0);
    all03_vcc = reset_vcc;
    all03_wr(id_vcc, all03_vcc);
    all03_vhh = reset_vhh;
    all03_wr(id_vhh, all03_vhh);
    all03_vop = reset_vop;
    all03_wr(id_vop, all03_vop);
}

// Resets the card first, so a probe also disconnects every supply and clears all shadows. A card
// answers when its five pin latches, just set to 0, read back as 0 and the registers 0xE5 to 0xF6
// read as 0xFF.
int all03_test_base_address() {
    all03_init_h();
    // The OR keeps any stray 1 from the latches and the AND keeps any stray 0 from the others, so
    // one wrong bit fails the probe. If every read returned 0xFF, latches would end as 0xFF and
    // the result would be 1.
    int latches = 0x00;
    int others = 0xff;
    for (int id = id_ttl; id <= id_vhh_en_c + 1; ++id) {
        int v = all03_rd(id);
        if (id <= id_ttl + 4)
            latches |= v;
        else
            others &= v;
    }
    return latches == 0x00 && others == 0xff ? 0 : 1;
}

// Sets the converter and connects nothing; a pin gets the voltage through its own switch. The same
// holds for VHH and VOP.
void all03_set_vcc(float v) {
    int code = converter_code(v, 0.04);
    all03_wr(id_vcc, code);
    all03_vcc = static_cast<unsigned char>(code);
}

void all03_set_vhh(float v) {
    int code = converter_code(v, 0.06);
    all03_wr(id_vhh, code);
    all03_vhh = static_cast<unsigned char>(code);
}

void all03_set_vop(float v) {
    int code = converter_code(v, 0.1);
    all03_wr(id_vop, code);
    all03_vop = static_cast<unsigned char>(code);
}

void all03_wr_led_good(int on) {
    set_bit(all03_id_f7, f7_led, on);
    all03_wr(id_f7, all03_id_f7);
}

uint16_t all03_get_base_address() { return all03_base; }

// Stores the low 16 bits and leaves the ports alone. Call all03_init_h or all03_test_base_address
// afterwards to use the new base.
void all03_set_base_address(unsigned int base) { all03_base = static_cast<uint16_t>(base & 0xffff); }

// ---- Shadow accessors ----

int all03_rd_ttl_buf(int n) { return all03_ttl[n]; }
// Indexes are not checked: 0 to 4 for the TTL, VOP and VHH bytes, 0 to 1 for the VCC and VHH_C
// bytes. A stored byte reaches the card with the next pin change in that register, which sends the
// whole byte.
void all03_wr_ttl_buf(int n, int v) { all03_ttl[n] = static_cast<unsigned char>(v); }
int all03_rd_vop_en_buf(int n) { return all03_vop_en[n]; }
void all03_wr_vop_en_buf(int n, int v) { all03_vop_en[n] = static_cast<unsigned char>(v); }
int all03_rd_vhh_en_buf(int n) { return all03_vhh_en[n]; }
void all03_wr_vhh_en_buf(int n, int v) { all03_vhh_en[n] = static_cast<unsigned char>(v); }
int all03_rd_vcc_en_buf(int n) { return all03_vcc_en[n]; }
void all03_wr_vcc_en_buf(int n, int v) { all03_vcc_en[n] = static_cast<unsigned char>(v); }
int all03_rd_vhh_en_c_buf(int n) { return all03_vhh_en_c[n]; }
void all03_wr_vhh_en_c_buf(int n, int v) { all03_vhh_en_c[n] = static_cast<unsigned char>(v); }
int all03_rd_vop_buf() { return all03_vop; }
// Nothing in the set functions sends a stored converter code, as they compute their own. The
// caller has to write it with all03_wr.
void all03_wr_vop_buf(int v) { all03_vop = static_cast<unsigned char>(v); }
int all03_rd_vhh_buf() { return all03_vhh; }
void all03_wr_vhh_buf(int v) { all03_vhh = static_cast<unsigned char>(v); }
int all03_rd_vcc_buf() { return all03_vcc; }
void all03_wr_vcc_buf(int v) { all03_vcc = static_cast<unsigned char>(v); }
int all03_rd_other_en_buf() { return all03_other_en; }
void all03_wr_other_en_buf(int v) { all03_other_en = static_cast<unsigned char>(v); }
int all03_rd_id_f7_buf() { return all03_id_f7; }
void all03_wr_id_f7_buf(int v) { all03_id_f7 = static_cast<unsigned char>(v); }

// ---- Socket pins ----
// A pin outside 1..40 changes nothing and reads as 0.

void all03_wr_pin(int pin, int level) {
    if (!in_socket(pin)) return;
    int n = byte_of(pin);
    set_bit(all03_ttl[n], bit_of(pin), level);
    all03_wr(id_ttl + n, all03_ttl[n]);
}

int all03_rd_pin(int pin) {
    if (!in_socket(pin)) return 0;
    // A latch at 0 would make the pin read 0, so it is raised first. The latch and its shadow stay
    // at 1 after the read.
    all03_wr_pin(pin, 1);
    return (all03_rd(id_ttl + byte_of(pin)) & bit_of(pin)) ? 1 : 0;
}

// Checks the socket range but not whether VOP can reach the pin; the exclusive switches make that
// check with all03_is_vop_pin.
void all03_wr_vop_pin(int pin, int on) {
    if (!in_socket(pin)) return;
    int n = byte_of(pin);
    set_bit(all03_vop_en[n], bit_of(pin), on);
    all03_wr(id_vop_en + n, all03_vop_en[n]);
}

void all03_wr_vhh_pin(int pin, int on) {
    if (!in_socket(pin)) return;
    int n = byte_of(pin);
    set_bit(all03_vhh_en[n], bit_of(pin), on);
    all03_wr(id_vhh_en + n, all03_vhh_en[n]);
}

void all03_wr_vcc_pin(int pin, int on) {
    vcc_switch s;
    if (vcc_switch_of(pin, s)) set_bit(all03_vcc_en[s.reg], static_cast<unsigned char>(1u << s.bit), on);
    // Both registers are written whatever the pin. For one without a VCC switch this just repeats
    // the shadows.
    all03_wr(id_vcc_en, all03_vcc_en[0]);
    all03_wr(id_vcc_en + 1, all03_vcc_en[1]);
}

void all03_wr_vhh_c_pin(int pin, int on) {
    // The bits run against the pin numbers: pin 28 is 0x80 and pin 32 is 0x08. The test in front
    // also keeps the shift count from going negative.
    if (all03_is_vhh_c_pin(pin)) set_bit(all03_vhh_en_c[0], static_cast<unsigned char>(0x80u >> (pin - 28)), on);
    all03_wr(id_vhh_en_c, all03_vhh_en_c[0]);
}

int all03_is_ttl_pin(int pin) { return in_socket(pin) ? 1 : 0; }

int all03_is_vcc_pin(int pin) {
    vcc_switch s;
    return vcc_switch_of(pin, s) ? 1 : 0;
}

int all03_is_vhh_pin(int pin) { return pin >= 9 && pin <= 32 ? 1 : 0; }

int all03_is_vop_pin(int pin) {
    if (!in_socket(pin)) return 0;
    switch (pin) {
        case 2: case 3: case 4: case 6: case 8: case 33: case 40: return 0;
        default: return 1;
    }
}

// Pins 28 to 32 can be reached by all four supplies, so here the exclusive switches have three
// others to free.
int all03_is_vhh_c_pin(int pin) { return pin >= 28 && pin <= 32 ? 1 : 0; }

// ---- Exclusive switches ----

namespace {

enum supply { vcc, vhh, vhh_c, vop };

int capable(supply s, int pin) {
    switch (s) {
        case vcc: return all03_is_vcc_pin(pin);
        case vhh: return all03_is_vhh_pin(pin);
        case vhh_c: return all03_is_vhh_c_pin(pin);
        case vop: return all03_is_vop_pin(pin);
    }
    return 0;
}

void switch_single(supply s, int pin, int on) {
    switch (s) {
        case vcc: all03_wr_vcc_pin(pin, on); break;
        case vhh: all03_wr_vhh_pin(pin, on); break;
        case vhh_c: all03_wr_vhh_c_pin(pin, on); break;
        case vop: all03_wr_vop_pin(pin, on); break;
    }
}

// Connects supply s to the pin after freeing it of the others, in the
// given order; off touches only s.
void set_exclusive(supply s, const supply (&others)[3], int pin, int on) {
    if (on) {
        // The latch goes to 1 before a supply arrives, so that it does not hold the pin low
        // against it.
        all03_wr_pin(pin, 1);
        for (supply o : others)
            if (capable(o, pin)) switch_single(o, pin, 0);
        // If s cannot reach the pin, the others have been switched off all the same.
        // all03_set_vop_pin(40, 1) drops VCC from pin 40 and connects nothing in its place.
        if (capable(s, pin)) switch_single(s, pin, 1);
    } else if (capable(s, pin)) {
        switch_single(s, pin, 0);
    }
}

}  // namespace

// For pin 30 this raises the latch, opens VHH, VOP and VHH_C, then sets bit 5 of 0xED. Register
// 0xEF is not touched, so a ground on pin 30 or an extra VOP path on pin 7 or 25 must be switched
// off separately.
void all03_set_vcc_pin(int pin, int on) { set_exclusive(vcc, {vhh, vop, vhh_c}, pin, on); }

void all03_set_vhh_pin(int pin, int on) { set_exclusive(vhh, {vcc, vop, vhh_c}, pin, on); }

void all03_set_vhh_c_pin(int pin, int on) { set_exclusive(vhh_c, {vcc, vop, vhh}, pin, on); }

void all03_set_vop_pin(int pin, int on) { set_exclusive(vop, {vhh, vcc, vhh_c}, pin, on); }

// ---- Fixed routings ----

void all03_set_gnd_20() {
    // VHH and VOP are the two supplies that reach pin 20. Clearing the bit for pins 11 and 30 then
    // ends the other ground routing.
    all03_wr_pin(20, 1);
    all03_wr_vhh_pin(20, 0);
    all03_wr_vop_pin(20, 0);
    wr_other_en(other_gnd_11_30, 0);
}

void all03_set_gnd_11_30() {
    all03_wr_pin(11, 1);
    all03_wr_vhh_pin(11, 0);
    all03_wr_vop_pin(11, 0);
    all03_wr_pin(30, 1);
    all03_wr_vhh_pin(30, 0);
    all03_wr_vop_pin(30, 0);
    all03_wr_vcc_pin(30, 0);
    all03_wr_vhh_c_pin(30, 0);
    // Ground comes last, once both pins are free of every supply; the other order could join a
    // supply to ground.
    wr_other_en(other_gnd_11_30, 1);
}

// The pin is freed of its normal supplies for off as well as for on.
void all03_set_vop24_7(int on) {
    all03_wr_pin(7, 1);
    all03_wr_vhh_pin(7, 0);
    all03_wr_vop_pin(7, 0);
    all03_wr_vcc_pin(7, 0);
    wr_other_en(other_vop24_7, on);
}

void all03_set_vop24_25(int on) {
    all03_wr_pin(25, 1);
    all03_wr_vhh_pin(25, 0);
    all03_wr_vop_pin(25, 0);
    wr_other_en(other_vop24_25, on);
}

void all03_set_osc_2_3(int on) {
    all03_wr_pin(2, 1);
    all03_wr_pin(3, 1);
    all03_wr_vhh_pin(2, 0);
    all03_wr_vhh_pin(3, 0);
    wr_other_en(other_osc_2_3, on);
}

void all03_set_osc_18_19(int on) {
    all03_wr_pin(18, 1);
    all03_wr_pin(19, 1);
    all03_wr_vhh_pin(18, 0);
    all03_wr_vhh_pin(19, 0);
    // Pins 18 and 19 can carry VOP, so it is removed here; pins 2 and 3 cannot, which is why the
    // routine above has no such step.
    all03_wr_vop_pin(18, 0);
    all03_wr_vop_pin(19, 0);
    wr_other_en(other_osc_18_19, on);
}

void all03_select_f_osc(int sel) { wr_other_en(other_f_osc, sel); }

// ---- Screens and helpers ----

void all03_edit_base() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT BASE ADDRESS ***\n\n");
        std::printf("BASE ADDRESS: %04x\n\n", all03_base);
        for (int r = 0; r < 4; ++r) {
            std::printf("\n");
            for (int c = 0; c < 4; ++c) {
                int n = 4 * r + c;
                std::printf("%c) %04x   ", all03_dec_to_hex(n), all03_tab_base[n]);
            }
        }
        std::printf("\n");
        std::printf("\n");
        std::printf("Q) Quit\n");
        std::printf("\n");
        std::printf("Enter command: ");
        int key = get_menu_key();
        // Extended keys arrive as 256 plus a code, and all03_hex_to_dec looks at the low byte
        // alone. Without the range test, 256 + 0x44 would count as 'D' and select 0x2d0.
        if (key < 256 && all03_hex_to_dec(key) >= 0) {
            all03_base = all03_tab_base[all03_hex_to_dec(key)];
            // The probe moves the ports to the new base and resets the card there. A base that
            // fails stays selected, and the menu is shown again for another choice.
            if (all03_test_base_address()) {
                print_base_error();
                std::printf("Press <ENTER>\n");
                wait_enter();
            }
        } else if (key == 'Q') {
            break;
        }
    }
    // Probes again on leaving, so the card ends up reset even if no base was chosen.
    if (all03_test_base_address()) {
        print_base_error();
        wait_enter();
    }
}

void all03_dump() {
    clear_screen();
    std::printf("*** DUMP ALL03 REGISTERS ***\n\n");
    for (int i = 0; i < 16; ++i) {
        // Selects and reads without writing data, so the dump leaves register contents alone.
        // Write-only registers do not show their shadow values here.
        all03_wr_id(0xe0 + i);
        int a = all03_rd_data();
        all03_wr_id(0xf0 + i);
        int b = all03_rd_data();
        std::printf("id=%02x  data=%02x  --  id=%02x  data=%02x\n", 0xe0 + i, a, 0xf0 + i, b);
    }
}

char all03_dec_to_hex(int n) {
    // Values beyond one digit are cut to their low four bits: 18 gives '2', 12 gives 'C'.
    n &= 0x0f;
    return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10);
}

// Takes either case, so 'c' and 'C' both give 12; a character that is no hexadecimal digit gives
// -1.
int all03_hex_to_dec(int ch) {
    ch &= 0xff;
    if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

int all03_reverse_bits(int b) {
    int r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= 0x80 >> i;
    // Bit i moves to bit 7 - i, so 0x16 becomes 0x68. Bits above the low eight are ignored.
    return r;
}

void all03_msg(const char* text) {
    std::printf("\n\a%s\n", text);
    std::printf("Press <ENTER>");
    wait_enter();
}

int all03_msg_rv(const char* text, const char* second) {
    std::printf("\n\a%s\n", text);
    std::printf("%s\n", second);
    // Returns the first key of any kind, unlike all03_msg, which holds until Enter. Extended keys
    // come back as 256 or more.
    return key_get();
}
