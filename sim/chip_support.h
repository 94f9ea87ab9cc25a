// What the chip models with a self-timed, serially programmed memory share:
// their fault options, the power check, the absolute-maximum check, the
// self-timed write in progress and the chip-state file.
//
// Options, from ALL03_SIM=<chip>,key=value,...:
//   state=FILE  every memory, lock bit and fuse of the chip lives in FILE
//               (format of chip_state.h). A missing FILE is created in the
//               factory state; a malformed one, or one of another chip, is an
//               error. It is saved, atomically, each time the chip loses
//               power, and when the program ends if something changed while
//               the chip stayed powered. A damaged chip stays damaged.
//   stray=N     N stray rising SCK edges are counted at every power-up: the
//               chip starts N bits out of step (N = 0 or more).
//   wtime=F     every self-timed write, erase and lock or fuse write takes F
//               times its datasheet time (F a decimal number above 0);
//               wtime=never: none of them ever finishes, reads stay busy.
//   dead=1      the chip powers up but never enters programming mode and
//               never drives MISO (dead=0: a working chip, the default).
//
// Power: the chip runs while its VCC pin carries a supply between 4.5 V and
// 5.5 V and its GND pin is grounded. Losing power ends programming mode,
// aborts a self-timed operation (a byte being written is left as old AND new,
// an erase leaves the first part of the memories erased and the rest as it
// was, lock bits unchanged) and saves the state file.
//
// Absolute maximum: VCC above 6.6 V, or any other pin above VCC + 0.5 V
// (high-voltage pins: their own limit), damages the chip for good. Only
// strong sources count: a supply at once, the oscillator when it stays above
// the limit for more than a millisecond (the programmer's reset switches VCC
// off a few register writes before the oscillator). The latch's weak high
// goes through a resistor into the input diodes and harms nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chip.h"
#include "chip_state.h"
#include "chips.h"

namespace sim {

struct FaultOptions {
    std::string state_path;  // empty: nothing kept between runs
    int stray = 0;
    double wtime = 1.0;
    bool never = false;      // wtime=never
    bool dead = false;
};

// Takes state, stray, wtime and dead out of `options`; false with a message
// in `error` when one of their values is malformed.
bool take_fault_options(Options& options, FaultOptions& out, std::string& error);

struct PinRatings {
    int vcc_pin = 0;
    int gnd_pin = 0;
    double vcc_min = 4.5;       // operating range
    double vcc_max = 5.5;
    double vcc_abs_max = 6.6;
    double margin = 0.5;        // other pins: up to VCC + margin
    // Pins with a limit of their own, such as RESET or VPP: pin, volts.
    std::vector<std::pair<int, double>> high_voltage;
};

// Base of the chip models: package pins are seen through `update`, which
// runs the checks of this file and then the model's `run`.
class ModelChip : public Chip {
public:
    const char* name() const override { return state_.chip.c_str(); }
    void update(const PinIn* pins, uint64_t now_ns) final;
    void finish(uint64_t now_ns) override;

protected:
    // `factory` holds the chip's name, every memory and every value as they
    // leave the factory; values are bits, 1 = unprogrammed.
    ModelChip(ChipState factory, PinRatings ratings, FaultOptions faults);

    // Loads the state file, or creates it in the factory state; false with
    // a message in `error`. Called once by the factory function.
    bool open_state(std::string& error);

    // The model's own work at every update, after the checks; also while
    // the chip is off, so that it can keep track of its inputs.
    virtual void run(const PinIn* pins, uint64_t now_ns) = 0;
    // Power has come or gone (never called for a damaged chip coming on).
    virtual void power_on(uint64_t /*now_ns*/) {}
    virtual void power_off() {}

    bool powered() const { return powered_; }
    const FaultOptions& faults() const { return faults_; }

    std::vector<uint8_t>& memory(const std::string& name) { return state_.memories.at(name); }
    long value(const std::string& name) const { return state_.values.at(name); }
    void set_value(const std::string& name, long v);
    void changed() { dirty_ = true; }

    // Self-timed operations. `ns` is the datasheet time; wtime scales it.
    bool busy() const { return op_.kind != OpKind::none; }
    // A byte of `mem` being written: `result` is what it holds when done,
    // `written` the byte the instruction carried.
    void start_byte_write(std::vector<uint8_t>& mem, size_t index, uint8_t result, uint8_t written,
                          double ns, uint64_t now_ns);
    // Chip erase of `mems` to 0xFF, then of the values `locks` to 1.
    void start_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> locks, double ns,
                     uint64_t now_ns);
    // Lock or fuse bits to new values.
    void start_value_write(std::vector<std::pair<std::string, long>> values, double ns, uint64_t now_ns);
    // True while byte `index` of `mem` is being written.
    bool writing(const std::vector<uint8_t>& mem, size_t index) const;
    uint8_t written_byte() const { return op_.written; }
    // True in the first half of the operation's time.
    bool first_half(uint64_t now_ns) const;
    // The byte as stored now, taking an erase in progress into account.
    uint8_t stored(const std::vector<uint8_t>& mem, size_t index, uint64_t now_ns) const;

private:
    enum class OpKind { none, byte, erase, values };
    struct Op {
        OpKind kind = OpKind::none;
        uint64_t start = 0;
        uint64_t end = 0;   // UINT64_MAX: never
        uint64_t half = 0;  // time of the second half
        std::vector<uint8_t>* mem = nullptr;
        size_t index = 0;
        uint8_t result = 0;
        uint8_t written = 0;
        std::vector<std::vector<uint8_t>*> mems;
        std::vector<std::string> locks;
        std::vector<std::pair<std::string, long>> values;
    };

    void begin(OpKind kind, double ns, uint64_t now_ns);
    void complete_op();
    void abort_op(uint64_t now_ns);
    size_t erased_bytes(uint64_t now_ns) const;
    void check_ratings(const PinIn* pins, uint64_t now_ns);
    void damage(const std::string& what);
    bool supply_ok(const PinIn* pins, std::string& why) const;
    void save();

    ChipState state_;
    PinRatings ratings_;
    FaultOptions faults_;
    bool damaged_ = false;  // the value "damaged", looked at on every update
    bool powered_ = false;
    std::string off_why_;
    bool dirty_ = false;
    Op op_;
    std::vector<int64_t> osc_over_since_;  // per package pin; -1: within limits
    std::vector<double> own_limit_;        // per package pin; 0: VCC + margin
    int pins_ = 0;
};

}  // namespace sim
