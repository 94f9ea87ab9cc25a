// In-process runs of chervil's routines on a simulated card, with the
// module's state as at program start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "all03.h"
#include "bus.h"
#include "card_fixture.h"
#include "operations.h"
#include "shell.h"

namespace chervilfixture {

inline void reset_module() {
    std::strcpy(chervil::eprom_model, "27C512A");
    chervil::max_address = 0x10000;
    std::memset(chervil::eprom, 0, sizeof chervil::eprom);
    std::memset(chervil::signature, 0, sizeof chervil::signature);
    std::strcpy(chervil::file_name, "ep512.bin");
}

inline void select_27256() {
    std::strcpy(chervil::eprom_model, "27256");
    chervil::max_address = 0x8000;
}

// Card registers.
inline constexpr uint8_t reg_vop = 0xe5;
inline constexpr uint8_t reg_vcc = 0xe7;
inline constexpr uint8_t reg_vop_en = 0xe8;  // 0xE8..0xEC, pin p at bit (p - 1) % 8
inline constexpr uint8_t reg_vcc_en0 = 0xed;  // bit 2: pin 34
inline constexpr uint8_t reg_vcc_en1 = 0xee;  // bit 3: pin 7
inline constexpr uint8_t reg_other = 0xef;    // bit 0: ground on 11 and 30 instead of 20

// Converter codes of the voltages the program sets: code x step - 0.6 V.
inline constexpr uint8_t vcc_5v0 = 139, vcc_6v0 = 164, vcc_6v5 = 177;
inline constexpr uint8_t vop_12v0 = 126, vop_12v5 = 131, vop_13v0 = 136;

inline constexpr uint64_t us = 1000, ms = 1000000;  // virtual nanoseconds

// Register writes of the programmer's reset: the 5 + 5 + 2 + 2 supply
// switches, 0xEF, the 5 latches, 0xF7 and the 3 converters.
constexpr size_t reset_writes = 24;

// A pulse on one register bit: from the write that set it to `active`
// to the write that took it back.
struct Pulse {
    uint64_t start, end;
};

class ChervilTest : public all03test::CardTest {
protected:
    void reset_module() override { chervilfixture::reset_module(); }

    // The latch of socket pin p as the card holds it.
    int latch(int p) const { return (card->reg(static_cast<uint8_t>(0xe0 + (p - 1) / 8)) >> ((p - 1) % 8)) & 1; }
    // Whether VOP is switched onto socket pin p.
    bool vop_on(int p) const {
        return (card->reg(static_cast<uint8_t>(reg_vop_en + (p - 1) / 8)) >> ((p - 1) % 8)) & 1;
    }
    // Pulses of bit `bit` of register `id` at level `active`, from the
    // writes of the last command up to its closing reset (every register
    // starts at 0 after the previous reset).
    std::vector<Pulse> pulses(uint8_t id, int bit, int active) const {
        std::vector<Pulse> out;
        EXPECT_FALSE(wire.resets.empty());
        if (wire.resets.empty() || wire.writes.size() < reset_writes) return out;
        EXPECT_EQ(wire.resets.back(), wire.writes.back().ns) << "the command ends with the reset";
        int level = 0;
        for (size_t i = 0; i + reset_writes < wire.writes.size(); ++i) {
            const auto& w = wire.writes[i];
            if (w.id != id) continue;
            int now = (w.value >> bit) & 1;
            if (now == level) continue;
            if (now == active)
                out.push_back({w.ns, 0});
            else if (!out.empty())
                out.back().end = w.ns;
            level = now;
        }
        return out;
    }
    // Writes recorded to register id since the wire was cleared.
    std::vector<all03test::WireDecoder::Write> writes_to(uint8_t id) const {
        std::vector<all03test::WireDecoder::Write> w;
        for (const auto& x : wire.writes)
            if (x.id == id) w.push_back(x);
        return w;
    }
};

using all03test::contains;

}  // namespace chervilfixture

namespace chervilfixture {

// Socket pins of A0..A15 and D0..D7: EPROM pin n in socket pin n + 6, with
// A0-A7 on EPROM pins 10 down to 3, A8 25, A9 24, A10 21, A11 23, A12 2,
// A13 26, A14 27, A15 1 (27C512A), D0-D2 11-13, D3-D7 15-19.
inline constexpr int address_pin[16] = {16, 15, 14, 13, 12, 11, 10, 9, 31, 30, 27, 29, 8, 32, 33, 7};
inline constexpr int data_pin[8] = {17, 18, 19, 21, 22, 23, 24, 25};

// What the socket looked like at one read of the data lines.
struct Sample {
    uint64_t ns;
    unsigned address;  // A0-A15 from the latches
    int ce, oe;        // latches of CE# (26) and OE# (28)
    int a0;            // latch of socket pin 16
    bool vop_on_7, vop_on_28, vop_on_30;
    bool vcc_on_7;
    uint8_t vcc_code, vop_code;
};

// Records a Sample at every read of latch register 0xE2 (the low data
// lines), from the card's registers as they stand at that moment.
class Sampler {
public:
    void watch(const sim::Card& card) { card_ = &card; }
    void on_access(const sim::PortAccess& a) {
        if (a.out && a.port == card_->base()) selected_ = a.value;
        if (!a.out && a.port == card_->base() + 2 && selected_ == 0xe2) samples.push_back(sample(a.ns));
    }
    std::vector<Sample> samples;

private:
    int latch(int p) const { return (card_->reg(static_cast<uint8_t>(0xe0 + (p - 1) / 8)) >> ((p - 1) % 8)) & 1; }
    bool vop(int p) const { return (card_->reg(static_cast<uint8_t>(reg_vop_en + (p - 1) / 8)) >> ((p - 1) % 8)) & 1; }
    Sample sample(uint64_t ns) const {
        Sample s{};
        s.ns = ns;
        for (int b = 0; b < 16; ++b)
            if (latch(address_pin[b])) s.address |= 1u << b;
        s.ce = latch(26);
        s.oe = latch(28);
        s.a0 = latch(16);
        s.vop_on_7 = vop(7);
        s.vop_on_28 = vop(28);
        s.vop_on_30 = vop(30);
        s.vcc_on_7 = (card_->reg(reg_vcc_en1) >> 3) & 1;
        s.vcc_code = card_->reg(reg_vcc);
        s.vop_code = card_->reg(reg_vop);
        return s;
    }
    const sim::Card* card_ = nullptr;
    uint8_t selected_ = 0;
};

}  // namespace chervilfixture
