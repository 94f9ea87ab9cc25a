// Shared pieces of fennel's in-process tests: a simulated card with the
// module's state reset, key scripts, a decoder of the serial instructions
// seen on the card's latch writes, and a scriptable stand-in chip.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card.h"
#include "serial_shift.h"
#include "sim_backend.h"

namespace fenneltest {

// Keys for console_key, one byte each ('\n' counts as Enter). The program
// is ended (exit code 2) if it asks for more than the script holds.
void set_keys(const std::string& keys);
size_t keys_left();

// What the programmer did on the card, decoded from the port accesses.
class Wire {
public:
    struct Write {
        uint8_t id;
        uint8_t value;
        uint64_t ns;
    };
    struct Instruction {
        std::array<uint8_t, 4> bytes;
        uint64_t ns;  // when its last bit was clocked
    };

    explicit Wire(sim::Card& card);
    ~Wire();

    std::vector<Write> writes;               // every register write, in order
    std::vector<Instruction> instructions;   // complete four-byte instructions
    std::vector<uint64_t> resets;            // each programmer reset (its last write)
    int loose_bits() const { return bits_; } // bits clocked after the last whole instruction

    // Index into writes of the first write to `id` whose value has all of
    // `set` set, at or after `from`; -1 when there is none.
    int find_write(uint8_t id, uint8_t set, size_t from = 0) const;
    // The instructions as text, "AC 53 FF FF" each.
    std::vector<std::string> sent() const;

private:
    void on(const sim::PortAccess& a);
    sim::Card& card_;
    uint8_t selected_ = 0;
    uint8_t latch0_ = 0;
    int bits_ = 0;
    uint8_t byte_ = 0;
    std::array<uint8_t, 4> frame_{};
    int frame_bytes_ = 0;
};

std::string hex4(const std::array<uint8_t, 4>& b);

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
    void update(const sim::PinIn* pins, uint64_t now_ns) override;
    sim::Drive drive(int p) const override;

    uint8_t next_out(int n, const std::array<uint8_t, 4>& bytes) override;
    void complete(const std::array<uint8_t, 4>&) override {}

private:
    bool powered_ = false;
    sim::SerialShift shift_;
};

// A backend whose tick jumps by 51 at every read: calibration fails at once
// (1024 steps "take" 51 ticks, a zero count per millisecond).
class RushingClock : public platform::Backend {
public:
    void out(uint16_t, uint8_t) override {}
    uint8_t in(uint16_t) override { return 0xff; }
    int32_t ticks() override { return t_ += 51; }
    void step() override {}

private:
    int32_t t_ = 0;
};

// A card at the default base, installed as the backend, with fennel's state
// as at program start. Calibrated unless told otherwise.
class FennelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts a chip in the socket (nullptr: empty).
    void insert(std::unique_ptr<sim::Chip> chip);
    ScriptedChip& insert_scripted();
    // The delay loop as after -s: not calibrated.
    void uncalibrate();

    // Runs f with stdout captured and returns what it printed.
    std::string output_of(const std::function<void()>& f);

    // True when every latch and switch register is 0 and VCC's code is 0.
    bool programmer_off() const;

    sim::Card card;
    platform::SimBackend backend{card, 0};
    std::unique_ptr<Wire> wire;
};

// Registers that take part in a power-up.
inline constexpr uint8_t reg_latch0 = 0xe0;  // pins 1-8: MOSI 6 bit 5, MISO 7 bit 6, SCK 8 bit 7
inline constexpr uint8_t reg_latch1 = 0xe1;  // pins 9-16: RST 9 bit 0
inline constexpr uint8_t reg_vcc = 0xe7;
inline constexpr uint8_t reg_vcc_en0 = 0xed;  // bit 0: pin 40
inline constexpr uint8_t reg_other = 0xef;    // bit 4: oscillator on 18 and 19

inline constexpr uint64_t ms = 1000000;  // virtual nanoseconds

}  // namespace fenneltest
