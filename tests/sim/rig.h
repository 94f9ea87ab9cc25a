// A bench for the chip models: the simulated card driven by raw register
// writes through its two ports, the way a program would, without the
// library. Serial instructions are clocked out bit by bit (MOSI, SCK up,
// sample MISO, SCK down), as the programmers do.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "card.h"
#include "chip_state.h"
#include "chips.h"
#include "run_program.h"

namespace simtest {

inline constexpr uint64_t ms = 1000000;  // virtual nanoseconds
inline constexpr uint64_t us = 1000;

// Register ids.
inline constexpr uint8_t reg_ttl = 0xe0;
inline constexpr uint8_t reg_vop = 0xe5;
inline constexpr uint8_t reg_vhh = 0xe6;
inline constexpr uint8_t reg_vcc = 0xe7;
inline constexpr uint8_t reg_vop_en = 0xe8;  // 0xE8..0xEC
inline constexpr uint8_t reg_vcc_en = 0xed;  // 0xED, 0xEE
inline constexpr uint8_t reg_other = 0xef;   // bit 0 ground on 11/30, bit 4 oscillator on 18/19
inline constexpr uint8_t reg_vhh_en = 0xf0;  // 0xF0..0xF4

// Converter codes: code x step - 0.6 V.
inline uint8_t vcc_code(double volts) { return static_cast<uint8_t>((volts + 0.6) / 0.04 + 0.5); }
inline uint8_t vhh_code(double volts) { return static_cast<uint8_t>((volts + 0.6) / 0.06 + 0.5); }
inline uint8_t vop_code(double volts) { return static_cast<uint8_t>((volts + 0.6) / 0.1 + 0.5); }

// The socket pins of a serial chip.
struct SerialPins {
    int mosi, miso, sck, reset, vcc;
};
inline constexpr SerialPins pins_8515{6, 7, 8, 9, 40};
inline constexpr SerialPins pins_8pin{21, 22, 23, 17, 27};  // adapter A8T14VCC
inline constexpr SerialPins pins_89s52{6, 7, 8, 9, 40};

// The socket pins of a parallel chip's data bus and its VCC: D0 on `d0`,
// Di on d0 + i * step (step -1 where the package numbers the bus
// downwards).
struct ParallelPins {
    int d0, step, vcc;
    int line(int i) const { return d0 + i * step; }
};

// Makes a chip through the registry; fails the test on an error.
std::unique_ptr<sim::Chip> make(const std::string& name, sim::Options options = {});

class Rig {
public:
    Rig(std::unique_ptr<sim::Chip> chip, SerialPins pins);
    Rig(std::unique_ptr<sim::Chip> chip, ParallelPins pins);
    ~Rig();

    sim::Card card;
    SerialPins p{};    // a serial chip's pins (power_up, xfer)
    ParallelPins bus{};  // a parallel chip's (data, data_lines)

    void wr(uint8_t id, uint8_t v);
    uint8_t rd(uint8_t id);
    void pin(int socket_pin, bool level);
    // A whole latch register (n 0..4, socket pins 8n + 1 .. 8n + 8) at once.
    void latch_byte(int n, uint8_t v);
    bool read_pin(int socket_pin);
    void vcc_pin(int socket_pin, bool on);
    void vhh_pin(int socket_pin, bool on);
    void vop_pin(int socket_pin, bool on);
    void osc(bool on);
    void ground_11_30(bool on);
    void wait(uint64_t ns) { card.advance(ns); }

    // VCC set (4.96 V, code 139, as the programs set 5.0 V) and switched on, RESET as given, SCK low, MISO released,
    // oscillator on; then `settle` of waiting.
    void power_up(bool reset_level, bool oscillator = true, double volts = 4.96, uint64_t settle = 30 * ms);
    // The programmer's reset order: supply switches off, then 0xEF, the
    // latches and the converters.
    void all_off();

    // The latch on the eight data lines, D0 first (0xFF releases them).
    void data(uint8_t d);
    // The data lines as they read now, one register read per latch
    // register they span.
    uint8_t data_lines();

    uint8_t xfer(uint8_t out);
    std::array<uint8_t, 4> instr(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
    // Programming enable as sorrel does it: up to 32 tries with one extra
    // SCK pulse after each miss; the try that was echoed, 0 for none.
    int sync_avr();

    // Trace lines written so far (events start with '#').
    std::string trace();

private:
    uint8_t latch_[5] = {};
    uint8_t vcc_en_[2] = {};
    uint8_t vhh_en_[5] = {};
    uint8_t vop_en_[5] = {};
    uint8_t other_ = 0;
    std::FILE* trace_ = nullptr;
    char* trace_buf_ = nullptr;
    size_t trace_len_ = 0;
};

// The check of a chip with pulses=A:3 (three pulses before byte A takes),
// which a chip erase sets back to none: two pulses, an erase (`erase` of a
// PROG pulse 10 ms long), two more pulses leave the byte blank; after an
// erase pulse of 5 ms, too short to erase anything, the third takes.
// `pulse` gives byte A one programming pulse with `written` and returns
// what the byte reads.
void expect_pulse_counts_start_again_at_erase(const std::function<uint8_t()>& pulse,
                                              const std::function<void(uint64_t)>& erase, uint8_t written);

// A state file's contents; fails the test when it cannot be read.
using all03test::load_state;
// A fresh path for a state file of the running test (the file does not
// exist); `tag` tells several apart.
std::string state_path(const std::string& tag = "chip");

}  // namespace simtest
