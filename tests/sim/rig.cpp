/*
 * Drives a simulated card through its two ports, turning pin-level requests into register writes.
 * Since one register covers several socket pins, the rig keeps a copy of the latches and switches
 * it sets, changes one bit there and writes the whole byte back. Serial transfers are built from
 * single pin changes, while parallel data uses the bus lines given to the constructor. The card's
 * trace goes to a memory buffer that tests can read at any time.
 */
#include "rig.h"
#include "test_tmp.h"
#include "trace_timing.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace simtest {

// The byte must be blank at the start and `written` must differ from 0xff. Had the long erase left
// the count alone, the next pulse would be the third and would already read `written`; had the
// short one cleared it, the last pulse would still read 0xff.
void expect_pulse_counts_start_again_at_erase(const std::function<uint8_t()>& pulse,
                                              const std::function<void(uint64_t)>& erase, uint8_t written) {
    EXPECT_EQ(pulse(), 0xff) << "the first pulse";
    EXPECT_EQ(pulse(), 0xff) << "the second";
    erase(10 * ms);
    EXPECT_EQ(pulse(), 0xff) << "the first pulse after the erase";
    EXPECT_EQ(pulse(), 0xff) << "the second";
    erase(5 * ms);  // too short: nothing erased, the count stays
    EXPECT_EQ(pulse(), written) << "the third";
}

// An option left over after making the chip fails the test, which exposes misspelt names. These
// checks do not stop the test, so a null chip can still be returned.
std::unique_ptr<sim::Chip> make(const std::string& name, sim::Options options) {
    std::string error;
    auto chip = sim::make_chip(name, options, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(options.empty());
    EXPECT_NE(chip, nullptr);
    return chip;
}

// The trace is attached before the chip goes in, so it covers the insertion too. Only `p` is
// filled here; `bus` stays zero, so data and data_lines are not for a rig built this way.
Rig::Rig(std::unique_ptr<sim::Chip> chip, SerialPins pins) : p(pins) {
    trace_ = open_memstream(&trace_buf_, &trace_len_);
    card.set_trace(trace_);
    card.insert(std::move(chip));
}

Rig::Rig(std::unique_ptr<sim::Chip> chip, ParallelPins pins) : bus(pins) {
    trace_ = open_memstream(&trace_buf_, &trace_len_);
    card.set_trace(trace_);
    card.insert(std::move(chip));
}

void Rig::data(uint8_t d) {
    for (int i = 0; i < 8; ++i) pin(bus.line(i), (d >> i) & 1);
}

uint8_t Rig::data_lines() {
    const int first = std::min(bus.line(0), bus.line(7)), last = std::max(bus.line(0), bus.line(7));
    uint64_t levels = 0;  // bit s - 1: socket pin s
    for (int n = (first - 1) / 8; n <= (last - 1) / 8; ++n)
        levels |= static_cast<uint64_t>(rd(static_cast<uint8_t>(reg_ttl + n))) << (8 * n);
    uint8_t d = 0;
    for (int i = 0; i < 8; ++i)
        if ((levels >> (bus.line(i) - 1)) & 1) d = static_cast<uint8_t>(d | (1u << i));
    return d;
}

// The card is a member and outlives this body, so it must let go of the stream first. The buffer
// is freed only after fclose, which may still write to it.
Rig::~Rig() {
    card.set_trace(nullptr);
    std::fclose(trace_);
    std::free(trace_buf_);
}

// The buffer pointer and length are valid only after a flush, and later output may move the
// buffer, hence the copy.
std::string Rig::trace() {
    std::fflush(trace_);
    return std::string(trace_buf_, trace_len_);
}

void Rig::wr(uint8_t id, uint8_t v) {
    card.out(card.base(), id);
    card.out(static_cast<uint16_t>(card.base() + 2), v);
}

uint8_t Rig::rd(uint8_t id) {
    card.out(card.base(), id);
    return card.in(static_cast<uint16_t>(card.base() + 2));
}

// Socket pins count from 1: pin 13 is bit 4 of latch 1, so 0x10 changes in register 0xe1 and the
// other seven pins keep their levels.
void Rig::pin(int socket_pin, bool level) {
    int n = (socket_pin - 1) / 8;
    uint8_t bit = static_cast<uint8_t>(1u << ((socket_pin - 1) % 8));
    latch_[n] = static_cast<uint8_t>(level ? latch_[n] | bit : latch_[n] & ~bit);
    wr(static_cast<uint8_t>(reg_ttl + n), latch_[n]);
}

void Rig::latch_byte(int n, uint8_t v) {
    latch_[n] = v;
    wr(static_cast<uint8_t>(reg_ttl + n), v);
}

// Setting the latch high releases the pin so the chip can drive it. The pin stays released
// afterwards, whatever level it had before.
bool Rig::read_pin(int socket_pin) {
    pin(socket_pin, true);
    return (rd(static_cast<uint8_t>(reg_ttl + (socket_pin - 1) / 8)) >> ((socket_pin - 1) % 8)) & 1;
}

// The enable bit comes from a lookup, not from the pin number as for the other supplies.
void Rig::vcc_pin(int socket_pin, bool on) {
    const all03test::RegisterBits sw = all03test::vcc_on(socket_pin);  // fails the test for a pin without one
    if (sw.mask == 0) return;
    uint8_t& en = vcc_en_[sw.id - reg_vcc_en];
    en = static_cast<uint8_t>(on ? en | sw.mask : en & ~sw.mask);
    wr(reg_vcc_en, vcc_en_[0]);
    wr(reg_vcc_en + 1, vcc_en_[1]);
}

void Rig::vhh_pin(int socket_pin, bool on) {
    int n = (socket_pin - 1) / 8;
    uint8_t bit = static_cast<uint8_t>(1u << ((socket_pin - 1) % 8));
    vhh_en_[n] = static_cast<uint8_t>(on ? vhh_en_[n] | bit : vhh_en_[n] & ~bit);
    wr(static_cast<uint8_t>(reg_vhh_en + n), vhh_en_[n]);
}

void Rig::vop_pin(int socket_pin, bool on) {
    int n = (socket_pin - 1) / 8;
    uint8_t bit = static_cast<uint8_t>(1u << ((socket_pin - 1) % 8));
    vop_en_[n] = static_cast<uint8_t>(on ? vop_en_[n] | bit : vop_en_[n] & ~bit);
    wr(static_cast<uint8_t>(reg_vop_en + n), vop_en_[n]);
}

// Shares its register with ground_11_30, so both go through other_ to keep each other's bit.
void Rig::osc(bool on) {
    other_ = static_cast<uint8_t>(on ? other_ | 0x10 : other_ & ~0x10);
    wr(reg_other, other_);
}

void Rig::ground_11_30(bool on) {
    other_ = static_cast<uint8_t>(on ? other_ | 0x01 : other_ & ~0x01);
    wr(reg_other, other_);
}

// The voltage is set before the switch closes, so the chip never sees a stale level. Passing false
// for `oscillator` leaves it as it was rather than turning it off.
void Rig::power_up(bool reset_level, bool oscillator, double volts, uint64_t settle) {
    wr(reg_vcc, vcc_code(volts));
    pin(p.vcc, true);
    vcc_pin(p.vcc, true);
    pin(p.reset, reset_level);
    pin(p.sck, false);
    pin(p.miso, true);
    if (oscillator) osc(true);
    wait(settle);
}

// Each kept copy is cleared along with its register; otherwise the next single-pin call would
// bring old bits back.
void Rig::all_off() {
    for (int n = 0; n < 5; ++n) wr(static_cast<uint8_t>(reg_vop_en + n), vop_en_[n] = 0);
    for (int n = 0; n < 5; ++n) wr(static_cast<uint8_t>(reg_vhh_en + n), vhh_en_[n] = 0);
    wr(0xf5, 0);
    wr(0xf6, 0);
    wr(reg_vcc_en, vcc_en_[0] = 0);
    wr(reg_vcc_en + 1, vcc_en_[1] = 0);
    wr(reg_other, other_ = 0);
    for (int n = 0; n < 5; ++n) wr(static_cast<uint8_t>(reg_ttl + n), latch_[n] = 0);
    wr(0xf7, 0);
    wr(reg_vcc, 0);
    wr(reg_vhh, 0x55);
    wr(reg_vop, 0x66);
}

// Most significant bit first, sampling while SCK is high. SCK must be low on entry, and is left
// low for the next byte.
uint8_t Rig::xfer(uint8_t out) {
    uint8_t in = 0;
    for (int i = 7; i >= 0; --i) {
        pin(p.mosi, (out >> i) & 1);
        pin(p.sck, true);
        if (read_pin(p.miso)) in = static_cast<uint8_t>(in | (1u << i));
        pin(p.sck, false);
    }
    return in;
}

// Each result byte is what arrived while the byte of the same position went out, so an answer to
// b2 can show up in in[2] at the earliest.
std::array<uint8_t, 4> Rig::instr(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    std::array<uint8_t, 4> in{};
    in[0] = xfer(b1);
    in[1] = xfer(b2);
    in[2] = xfer(b3);
    in[3] = xfer(b4);
    return in;
}

// In step, the chip echoes the second byte, 0x53, during the third. An instruction is 32 bits and
// each miss adds one clock, so 32 tries cover every possible bit offset.
int Rig::sync_avr() {
    for (int t = 1; t <= 32; ++t) {
        if (instr(0xac, 0x53, 0x00, 0x00)[2] == 0x53) return t;
        pin(p.sck, true);
        pin(p.sck, true);
        pin(p.sck, false);
    }
    return 0;
}


// Must be called while a test is running. A second call with the same tag in one test deletes the
// earlier file, so keep the returned path when a chip is to be reopened.
std::string state_path(const std::string& tag) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    // Parameterized tests have slashes in their names, which would otherwise create nested
    // directories.
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path dir = all03test::test_tmp_root() / "sim" / name;
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / (tag + ".state");
    std::filesystem::remove(file);
    return file.string();
}

}  // namespace simtest
