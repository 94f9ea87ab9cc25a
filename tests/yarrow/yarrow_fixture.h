// In-process runs of yarrow's routines on a simulated card, with a probe in
// the socket that records what the chip would see of every PROG pulse.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "all03.h"
#include "card.h"
#include "card_fixture.h"
#include "in_process.h"
#include "run_program.h"
#include "operations.h"
#include "parallel.h"
#include "shell.h"
#include "sleep.h"

namespace yarrowtest {

inline constexpr uint64_t us = 1000;  // virtual nanoseconds
inline constexpr uint64_t ms = 1000000;

// A 40-pin stand-in with the AT89C5x's programming pins, chip pin n in
// socket pin n. It records each PROG pulse with the levels around it, keeps
// RDY/BSY low for `busy_ns` after each pulse (for ever when `hang` says so)
// and, when `answer` is set, pulls the data port low for the 0 bits of the
// byte it returns while PROG is high (open drain, as P0).
class ProbeChip : public sim::Chip {
public:
    struct Pulse {
        uint64_t fall_ns = 0;
        uint64_t rise_ns = 0;  // 0 while PROG is still low
        int code = -1;         // the mode code at the falling edge
        uint16_t address = 0;  // A0-A12 at the falling edge
        uint8_t data = 0;      // D0-D7 at the falling edge
        double vpp_volts = 0;  // EA/VPP at the falling edge
        bool rst_high = false;
        bool psen_low = false;
        bool oscillator = false;
    };

    std::vector<Pulse> pulses;
    uint64_t busy_ns = 0;
    std::function<bool(const Pulse&)> hang;
    std::function<int(int code, uint16_t address)> answer;  // -1: drive nothing

    // The highest level seen on EA/VPP while powered.
    double max_vpp_volts = 0;
    uint64_t power_on_ns = 0;
    uint64_t rst_rise_ns = 0;  // first RST rising edge after power-on
    int power_ups = 0;

    const char* name() const override { return "probe"; }
    int package_pins() const override { return 40; }
    int socket_pin(int p) const override { return p; }
    void update(const sim::PinIn* pins, uint64_t now_ns, const sim::PinChanges& changed) override;
    sim::Drive drive(int p) const override;

    static int code_of(const sim::PinIn* pins);
    static uint16_t address_of(const sim::PinIn* pins);
    static uint8_t data_of(const sim::PinIn* pins);

private:
    bool powered_ = false;
    bool prog_ = true;
    bool rst_ = false;
    uint64_t busy_until_ = 0;
    bool busy_forever_ = false;
    bool busy_ = false;
    int out_ = -1;  // byte on the data port, -1 none
};

// The module's state as at program start.
inline void reset_module() {
    yarrow::set_model_at89c52();
    yarrow::programming_voltage = 12;
    yarrow::long_delay = 0;
    yarrow::lock_bit_1 = yarrow::lock_bit_2 = yarrow::lock_bit_3 = 1;
    std::memset(yarrow::flash, 0, sizeof yarrow::flash);
    std::memset(yarrow::signature, 0, sizeof yarrow::signature);
    std::strcpy(yarrow::flash_file_name, "flash89.bin");
}

class YarrowTest : public all03test::CardTest {
protected:
    void reset_module() override { yarrowtest::reset_module(); }

    void SetUp() override {
        all03test::CardTest::SetUp();
        // Reads of RDY/BSY's latch register (pins 9-16) are counted as MISO
        // reads; pins 10 and 11 are never driven, so nothing decodes as serial.
        wire.set_pins({10, 11, yarrow::pin_rdy_bsy});
    }

    ProbeChip& insert_probe() {
        auto chip = std::make_unique<ProbeChip>();
        ProbeChip& ref = *chip;
        insert(std::move(chip));
        return ref;
    }

    // Register writes since the wire was cleared that switch VCC onto a pin.
    long vcc_switch_ons() const {
        long n = 0;
        for (const all03test::WireDecoder::Write& w : wire.writes)
            if ((w.id == 0xed || w.id == 0xee) && w.value) ++n;
        return n;
    }
};

using all03test::contains;
using all03test::count;

const std::string clear = "\x1b[2J\x1b[H";
const std::string err = "\n\a* ALL03 Error - ";
const std::string insert_prompt = "Insert ATYARROW and press <ENTER>\n";

}  // namespace yarrowtest
