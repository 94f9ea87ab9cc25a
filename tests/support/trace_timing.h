// Times between what a program does on the socket, read from a port trace:
// "from the write that switches VHH onto pin 31 to the write that lowers
// PROG", "from the end of an erase instruction to VCC off". A measure is
// data: two events and how they pair up.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "wire_decoder.h"

namespace all03test {

// Bits of a register under a mask hold a value.
struct RegisterBits {
    uint8_t id;
    uint8_t mask;
    uint8_t value;
};
// A state of the socket: every one of its terms holds.
using SocketState = std::vector<RegisterBits>;

// Terms for socket pin p (1..40): its latch, and each supply switched on
// or off it. A pin without a VCC switch has no VCC term.
RegisterBits pin_high(int p);
RegisterBits pin_low(int p);
RegisterBits vcc_on(int p);
RegisterBits vhh_on(int p);
RegisterBits vop_on(int p);
RegisterBits vop_off(int p);
// The oscillator on pins 18 and 19.
RegisterBits osc_18_19_on();
// The latch register of pins 1-8 holds `value` (a byte-wide bus).
RegisterBits bus_1_8(uint8_t value);
// Pins take the bits of `code`, lowest bit on the first pin.
SocketState pins_hold(std::initializer_list<int> pins, unsigned code);

// A moment in the trace. An event of several triggers is each of them.
struct Trigger {
    enum class Kind { begins, ends, instruction, pic_command, write_to };
    Kind kind = Kind::begins;
    SocketState state;                 // begins, ends: the write after which the state holds / stops holding
    std::array<uint8_t, 4> bytes{};    // instruction: a serial instruction whose bytes under mask are these,
    std::array<uint8_t, 4> mask{};     //   at its last clock
    uint8_t code = 0;                  // pic_command: a PIC command (with its data frame), at its last clock;
                                       // write_to: any write to this register
};
struct Event {
    std::vector<Trigger> any;
};
Event begins(SocketState s);
Event ends(SocketState s);
Event instruction(std::array<uint8_t, 4> bytes, std::array<uint8_t, 4> mask);
Event pic_command(uint8_t code);
Event write_to(uint8_t id);
Event operator|(Event a, const Event& b);

// Times of an event, in virtual ns, ascending.
std::vector<uint64_t> times(const WireDecoder& wire, const Event& e);

// How the two events of a measure pair up.
enum class Pairing {
    next,  // from each `from` to the first `to` after it, if that comes before the next `from`
    last,  // to each `to` from the last `from` before it, if that comes after the previous `to`
};
// Which spans count, where `group` events split the trace into groups.
enum class Pick { all, all_but_last_of_group, last_of_group };

struct Span {
    Pairing pairing;
    Event from;
    Event to;
    Pick pick = Pick::all;
    Event group = {};
};

// How long a state holds, each time it comes to hold.
Span width(const SocketState& s);
// From each `from` to the first `to` after it.
Span next(Event from, Event to);
// To each `to` from the last `from` before it.
Span last(Event from, Event to);

// The span lengths in ns, in the order they end.
std::vector<uint64_t> spans(const WireDecoder& wire, const Span& s);

}  // namespace all03test
