// A simulated chip is a core with one or more programming ports beside it.
//
// The core holds what the chip is whatever mode it is in: its part row (the
// datasheet's facts), its memories and values (lock bits, fuses,
// configuration words) with their widths, the power and absolute-maximum
// checks, the self-timed operations, the chip-state file and the fault
// options every chip has. A port is one programming interface (the SPI
// serial port, a parallel port): it watches the pins, knows from their
// levels when its mode is entered, drives the chip's outputs while it is,
// and works on the core.
//
// The options every chip takes (state=, wtime=, dead= and the pulse-count
// faults) are in options.h, the self-timed operations in operations.h.
//
// Power: the chip runs while its VCC pin carries a supply inside the part's
// operating range and its GND pin is grounded. A port may ask more of its
// own mode. Losing power ends every mode, aborts a self-timed operation (a
// byte being written is left as old AND new, an erase leaves the first part
// of the memories erased and the rest as it was, values unchanged) and
// saves the state file.
//
// Absolute maximum: VCC above its limit, or any other pin above VCC + the
// part's margin (pins with a limit of their own: that limit), damages the
// chip for good. Only strong sources count: a supply at once, the oscillator
// when it stays above the limit for more than a millisecond (the
// programmer's reset switches VCC off a few register writes before the
// oscillator). A supply no higher than the operating VCC + margin that
// outlasts VCC counts the same way: the reset switches VCC off a register
// write before a pin held at the VCC level. The latch's weak high goes through a
// resistor into the input diodes and harms nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chip.h"
#include "chip_state.h"
#include "operations.h"
#include "options.h"
#include "state_lock.h"

namespace sim {

// Units of the times in the part rows, in virtual nanoseconds.
inline constexpr double us = 1e3;
inline constexpr double ms = 1e6;

// Up to N items held in place, with their count: a part row is constant
// data, complete at compile time, and nothing is built before main. A row
// with more than N items does not compile.
template <class T, size_t N>
class ConstList {
public:
    constexpr ConstList() = default;
    constexpr ConstList(std::initializer_list<T> items) {
        if (items.size() > N) throw "ConstList: more items than room";  // not a constant: a compile error
        for (const T& item : items) items_[count_++] = item;
    }
    constexpr size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const T& operator[](size_t i) const { return items_[i]; }
    constexpr const T* begin() const { return items_.data(); }
    constexpr const T* end() const { return items_.data() + count_; }

private:
    std::array<T, N> items_{};
    size_t count_ = 0;
};

struct Range {
    double min = 0.0;
    double max = 0.0;
    bool contains(double v) const { return v >= min && v <= max; }
};

// Package pin to socket pin: pin p reaches socket pin p + offset, or, on an
// adapter, the table's entry (0: not wired).
struct Wiring {
    int package_pins = 0;
    int offset = 0;
    const char* adapter = nullptr;  // the adapter's name, when there is one
    const int* table = nullptr;     // indexed 1..package_pins
    int socket_pin(int p) const;
};

struct PinLimit {
    int pin = 0;
    double volts = 0.0;
};

struct PinRatings {
    int vcc_pin = 0;
    int gnd_pin = 0;
    Range vcc_operating;         // the chip runs inside it
    double vcc_abs_max = 0.0;
    double margin = 0.5;         // other pins: up to VCC + margin
    // Pins with a limit of their own, such as RESET or VPP.
    ConstList<PinLimit, 2> high_voltage;
    // A high-voltage pin at a programming level (above the highest
    // operating VCC + margin) while VCC is off damages the chip (EPROMs:
    // VPP or the 12 V on A9 before VCC). A VPP pin held at the VCC level
    // may lose its supply a register write after VCC does, as may any pin
    // with a supply no higher than the operating VCC + margin.
    bool high_voltage_needs_vcc = false;
};

struct MemorySpec {
    const char* name = nullptr;
    size_t bytes = 0;  // a word memory: two bytes a word, low byte first
};

struct ValueSpec {
    const char* name = nullptr;
    int width = 0;     // bits
    long factory = 0;  // as the chip leaves the factory; a lock bit or fuse: 1 = unprogrammed
};

// What every part row gives, whatever its family.
struct PartFacts {
    const char* name;  // the ALL03_SIM name, also the chip in its state file
    Wiring wiring;
    PinRatings ratings;
    ConstList<MemorySpec, 4> memories;
    ConstList<ValueSpec, 4> values;
    ConstList<uint8_t, 4> signature;
};

// What a read of code memory gives on the Atmel parts (AVR, AT89) while
// lock bit 2 is programmed: 00H.
inline constexpr uint8_t locked_read = 0x00;

// A virtual time for a message: "1.200 ms", "10 us" (rounded to the microsecond).
std::string ms_text(uint64_t ns);
std::string us_text(uint64_t ns);

class Core {
public:
    using Reporter = std::function<void(EventKind, const std::string&)>;

    Core(const PartFacts& facts, FaultOptions faults);

    // Loads the state file, or creates it in the factory state; false with
    // a message in `error`.
    bool open(std::string& error);

    const PartFacts& facts() const { return facts_; }
    const char* name() const { return facts_.name; }
    const FaultOptions& faults() const { return faults_; }
    void set_reporter(Reporter r) { report_ = std::move(r); }
    void report(EventKind kind, const std::string& text) const {
        if (report_) report_(kind, text);
    }

    std::vector<uint8_t>& memory(const std::string& name) { return state_.memories.at(name); }
    long value(const std::string& name) const { return state_.values.at(name); }
    void set_value(const std::string& name, long v);
    // A memory was changed in place: the state file is due for a save.
    void changed() { dirty_ = true; }

    bool powered() const { return powered_; }
    bool damaged() const { return damaged_; }
    // VCC as the chip saw it at the last update.
    double vcc() const { return vcc_; }
    uint64_t now() const { return now_; }

    // Self-timed operations: one at a time; `ns` is the datasheet time,
    // which wtime scales.
    using ByteWrite = sim::ByteWrite;
    bool busy() const { return ops_.busy(); }
    // One or more bytes (a word is two) written together.
    void start_write(std::vector<ByteWrite> bytes, double ns) { ops_.start_write(std::move(bytes), ns, now_); }
    void start_byte_write(std::vector<uint8_t>& mem, size_t index, uint8_t result, uint8_t written, double ns) {
        start_write({{&mem, index, result, written}}, ns);
    }
    // Chip erase of `mems` to 0xFF, then of the values `to_one` to 1.
    void start_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> to_one, double ns) {
        ops_.start_erase(std::move(mems), std::move(to_one), ns, now_);
    }
    // Values (lock or fuse bits) to new values.
    void start_value_write(std::vector<std::pair<std::string, long>> values, double ns) {
        ops_.start_value_write(std::move(values), ns, now_);
    }
    // Operations that last as long as a pulse: they start now and take
    // effect when `release` comes after at least `min_ns` (scaled by wtime);
    // a shorter pulse does nothing.
    void hold_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> to_one, double min_ns) {
        ops_.hold_erase(std::move(mems), std::move(to_one), min_ns, now_);
    }
    void hold_value_write(std::vector<std::pair<std::string, long>> values, double min_ns) {
        ops_.hold_value_write(std::move(values), min_ns, now_);
    }
    // The pulse of a held operation ends now.
    void release() {
        const bool erase = ops_.erasing();
        if (ops_.release(now_, value_setter())) took_effect(erase);
    }
    // The operation is cut off now, as by a power loss (a port whose mode
    // ends while the chip stays powered).
    void abort() {
        if (busy()) abort_op();
    }
    bool holding() const { return ops_.holding(); }

    // True while byte `index` of `mem` is being written.
    bool writing(const std::vector<uint8_t>& mem, size_t index) const { return ops_.writing(mem, index); }
    uint8_t written_byte() const { return ops_.written_byte(); }
    // True in the first half of the operation's time.
    bool first_half() const { return ops_.first_half(now_); }
    // The byte as stored now, taking an erase in progress into account.
    uint8_t stored(const std::vector<uint8_t>& mem, size_t index) const { return ops_.stored(mem, index, now_); }
    // The byte as a read sees it on the parts with data polling: while it
    // is being written, the written byte with bit 7 inverted; else as stored.
    uint8_t polled(const std::vector<uint8_t>& mem, size_t index) const {
        return writing(mem, index) ? static_cast<uint8_t>(written_byte() ^ 0x80) : stored(mem, index);
    }

    // Programming pulses of the chips that program a byte per pulse, as
    // pulses= and never= set them: a pulse on the byte at `address` is
    // counted, and true when with it the byte has had the pulses it needs
    // and takes what was written. The counts start again at every chip
    // erase that is done.
    bool count_pulse(uint32_t address);
    // The last pulse counted on `address` did nothing after all (its
    // programming voltage went too soon).
    void uncount_pulse(uint32_t address);

    // Run by the chip at every update, before its ports: completes what has
    // run out, checks the ratings and the supply. The checks run again only
    // when `electrics` says a supply, ground or the oscillator changed, or
    // while the oscillator sits above a limit and its grace is running out.
    // Returns +1 when power has just come, -1 when it has just gone, 0
    // otherwise.
    int update(const PinIn* pins, uint64_t now_ns, bool electrics = true);
    // The program ends: a powered chip finishes what it does; save.
    void finish(uint64_t now_ns);

private:
    Operations::SetValue value_setter() {
        return [this](const std::string& name, long v) { set_value(name, v); };
    }
    void complete_op() {
        const bool erase = ops_.erasing();
        if (ops_.complete(value_setter())) took_effect(erase);
    }
    // An operation took effect: the state file is due for a save, and after
    // an erase every byte is blank again, with no pulses counted.
    void took_effect(bool erase) {
        dirty_ = true;
        if (erase) pulses_had_.clear();
    }
    void abort_op() {
        if (ops_.abort(now_)) dirty_ = true;
    }
    void check_ratings(const PinIn* pins);
    void damage(const std::string& what);
    bool supply_ok(const PinIn* pins, std::string& why) const;
    void save();

    const PartFacts& facts_;
    ChipState state_;
    std::string real_path_;  // the state file as resolved at open
    StateFileLock lock_;
    FaultOptions faults_;
    Reporter report_;
    bool damaged_ = false;  // the value "damaged", looked at on every update
    bool powered_ = false;
    double vcc_ = 0.0;
    uint64_t now_ = 0;
    std::string off_why_;
    bool dirty_ = false;
    Operations ops_;
    std::map<uint32_t, int> pulses_had_;  // programming pulses per address since the last erase
    std::vector<int64_t> osc_over_since_;  // per package pin; -1: within limits
    std::vector<int64_t> supply_after_vcc_since_;  // per package pin: when its supply outlasted VCC, or a state
    // An oscillator over its limit or a supply outlasting VCC: a grace is
    // running, so the ratings are checked again at every update.
    bool grace_running_ = false;
    std::vector<double> own_limit_;        // per package pin; 0: VCC + margin
};

// One programming interface of a chip.
class Port {
public:
    virtual ~Port() = default;
    // At every update, after the core's checks, also while the chip is off,
    // so that the port can keep track of its inputs.
    virtual void run(Core& core, const PinIn* pins, uint64_t now_ns) = 0;
    // The port's driver on package pin p (z where it drives nothing).
    virtual Drive drive(int p) const = 0;
    // The package pins (bit p - 1) that drive() can ever drive.
    virtual uint64_t outputs() const { return every_pin; }
    // Power has come or gone (never called for a damaged chip coming on).
    virtual void power_on(Core& /*core*/, uint64_t /*now_ns*/) {}
    virtual void power_off(Core& /*core*/) {}
};

// A core and its ports, as the card sees a chip.
class CoreChip : public Chip {
public:
    CoreChip(const PartFacts& facts, FaultOptions faults);

    // Loads the state file; false with a message in `error`.
    bool open(std::string& error) { return core_.open(error); }
    void add_port(std::unique_ptr<Port> port) {
        outputs_ = (ports_.empty() ? 0 : outputs_) | port->outputs();
        ports_.push_back(std::move(port));
    }
    Core& core() { return core_; }

    const char* name() const override { return core_.name(); }
    int package_pins() const override { return core_.facts().wiring.package_pins; }
    int socket_pin(int p) const override { return core_.facts().wiring.socket_pin(p); }
    void update(const PinIn* pins, uint64_t now_ns, const PinChanges& changed) override;
    Drive drive(int p) const override;
    uint64_t outputs() const override { return outputs_; }
    void finish(uint64_t now_ns) override { core_.finish(now_ns); }

private:
    Core core_;
    std::vector<std::unique_ptr<Port>> ports_;
    uint64_t outputs_ = every_pin;  // what the ports can drive; every pin until one is added
};

// Which of the pulse-count options a family's ports carry out.
enum PulseOptions : unsigned {
    no_pulse_options = 0,
    pulse_counts = 1,  // pulses= and never=
    busy_from = 2,     // busy=
};

// Makes the chip of part row `facts`: takes the fault options out of
// `options` (a pulse-count option that `accepted` leaves out is an error),
// lets `add_ports` take its own options and add the ports, then opens the
// state file. nullptr with a message in `error` on any error.
std::unique_ptr<Chip> build_chip(const PartFacts& facts, Options& options, std::string& error,
                                 const std::function<bool(CoreChip&, Options&, std::string&)>& add_ports,
                                 unsigned accepted = no_pulse_options);

}  // namespace sim
