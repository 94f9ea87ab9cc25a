// Shared pieces of fennel's in-process tests: a simulated card with the
// module's state reset and its port accesses decoded, and a scriptable
// stand-in chip.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>

#include "card.h"
#include "card_fixture.h"
#include "serial_shift.h"

namespace fenneltest {

// A chip with the AT89S52's pins and instruction frame whose answers the
// test chooses. It answers while it has VCC near 5 V, ground, the
// oscillator and RST high.
class ScriptedChip : public sim::Chip, public sim::SerialShift::Handler {
public:
    uint8_t enable_answer = 0x69;
    uint8_t lock_status = 0x00;
    std::array<uint8_t, 3> signature{0x1e, 0x52, 0x06};
    std::function<uint8_t(uint16_t)> read = [](uint16_t) { return uint8_t{0xff}; };

    const char* name() const override { return "scripted"; }
    int package_pins() const override { return 40; }
    int socket_pin(int p) const override { return p; }
    void update(const sim::PinIn* pins, uint64_t now_ns, const sim::PinChanges& changed) override;
    sim::Drive drive(int p) const override;

    uint8_t next_out(int n, const std::array<uint8_t, 4>& bytes) override;
    void complete(const std::array<uint8_t, 4>&) override {}

private:
    bool powered_ = false;
    sim::SerialShift shift_;
};

// The shared card fixture with fennel's state as at program start; no
// command may leave a fault (a short) on the card either.
class FennelTest : public all03test::CardTest {
protected:
    void reset_module() override;
    void TearDown() override;

    ScriptedChip& insert_scripted();
};

// Registers that take part in a power-up.
inline constexpr uint8_t reg_latch0 = 0xe0;  // pins 1-8: MOSI 6 bit 5, MISO 7 bit 6, SCK 8 bit 7
inline constexpr uint8_t reg_latch1 = 0xe1;  // pins 9-16: RST 9 bit 0
inline constexpr uint8_t reg_vcc = 0xe7;
inline constexpr uint8_t reg_vcc_en0 = 0xed;  // bit 0: pin 40
inline constexpr uint8_t reg_other = 0xef;    // bit 4: oscillator on 18 and 19

inline constexpr uint64_t ms = 1000000;  // virtual nanoseconds

}  // namespace fenneltest
