// The interface between the simulated socket and a chip model. A chip sees
// the voltage and level of each of its package pins and the virtual time,
// and drives its own outputs; it knows nothing of the card's registers.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Where the level on a pin comes from, strongest first.
enum class Source : uint8_t {
    open,        // not in the socket: nothing reaches the pin
    ground,      // the card's ground routing
    supply,      // VCC, VHH, the second VHH path or VOP switched on
    oscillator,  // the card's oscillator output
    card_low,    // the pin's latch is 0: the TTL driver pulls it low
    weak_high,   // the latch is 1: a weak high that the chip may pull down
    chip,        // the latch is 1 and the chip's own driver sets the level
};

struct PinIn {
    double volts = 0.0;
    bool high = false;  // the logic level the chip sees
    Source source = Source::open;
};

enum class Drive : uint8_t { z, low, high };

// What changed on the chip's pins since its last update.
struct PinChanges {
    uint64_t pins = 0;       // package pins (bit p - 1) whose PinIn changed
    // A supply, the ground or the oscillator came to, left or changed its
    // voltage on some pin: what the power and absolute-maximum checks read.
    // A latch going between low and its weak high changes none of that.
    bool electrics = false;
};

// Every package pin, as a mask of PinChanges::pins or Chip::outputs.
inline constexpr uint64_t every_pin = ~0ull;

// Kinds of event a chip or the socket reports; they land in the trace as
// lines starting with '#'. Damage is also reported at exit; unsaved (the
// chip's state file could not be written: its contents will be lost) is
// reported at once and at exit, and the program exits with a code of its own.
enum class EventKind : uint8_t { fault, damage, power, note, unsaved };

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void event(EventKind kind, const std::string& text) = 0;
};

class Chip {
public:
    virtual ~Chip() = default;
    virtual const char* name() const = 0;
    virtual int package_pins() const = 0;
    // The socket pin (1..40) that package pin p (1..package_pins) reaches,
    // directly or through its adapter; 0 when it reaches none.
    virtual int socket_pin(int p) const = 0;
    // pins[p] for p = 1..package_pins (pins[0] unused); `changed` says which
    // of them changed since the last update. Called after every register
    // write that changes the socket's electrics, and before every read of
    // the pin levels, so that time-driven outputs are current.
    virtual void update(const PinIn* pins, uint64_t now_ns, const PinChanges& changed) = 0;
    // The chip's own driver on package pin p.
    virtual Drive drive(int p) const = 0;
    // The package pins (bit p - 1) whose driver can ever be on: the card
    // asks drive() about no others.
    virtual uint64_t outputs() const { return every_pin; }
    // The program ends; the socket's state stays as it is.
    virtual void finish(uint64_t /*now_ns*/) {}

    void attach(EventSink* sink) { sink_ = sink; }

protected:
    void report(EventKind kind, const std::string& text) {
        if (sink_) sink_->event(kind, text);
    }

private:
    EventSink* sink_ = nullptr;
};

}  // namespace sim
