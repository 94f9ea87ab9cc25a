/*
 * Measures how long things take on the socket by searching the writes and serial frames that a
 * WireDecoder has already collected. The small builders make register terms, triggers and events,
 * which are plain data and touch no trace. times() turns an event into a sorted list of moments,
 * replaying the register writes for state triggers, and spans() pairs two such lists and filters
 * the result by group. Nothing is kept between calls, so the same Span can be applied to several
 * decoders.
 */
#include "trace_timing.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace all03test {

namespace {

// Pins count from 1: pin 31 gives (31 - 1) % 8 = 6, so mask 0x40, and byte 3, which pin_high turns
// into register 0xe3.
uint8_t bit_of(int p) { return static_cast<uint8_t>(1u << ((p - 1) % 8)); }
uint8_t byte_of(int p) { return static_cast<uint8_t>((p - 1) / 8); }

// The card's VCC switches: pin, register, bit.
struct VccSwitch {
    int pin;
    uint8_t id;
    int bit;
};
constexpr VccSwitch vcc_switches[] = {{40, 0xed, 0}, {36, 0xed, 1}, {34, 0xed, 2}, {32, 0xed, 3}, {31, 0xed, 4},
                                      {30, 0xed, 5}, {29, 0xed, 6}, {28, 0xed, 7}, {27, 0xee, 0}, {26, 0xee, 1},
                                      {9, 0xee, 2},  {7, 0xee, 3},  {5, 0xee, 4},  {1, 0xee, 5}};

// An empty state holds at once, since it has no term that could fail.
bool holds(const std::array<uint8_t, 256>& regs, const SocketState& s) {
    for (const RegisterBits& t : s)
        if ((regs[t.id] & t.mask) != t.value) return false;
    return true;
}

std::vector<uint64_t> trigger_times(const WireDecoder& wire, const Trigger& t) {
    std::vector<uint64_t> out;
    switch (t.kind) {
        case Trigger::Kind::begins:
        case Trigger::Kind::ends: {
            // The replay starts with all registers at zero. A state that zeros already satisfy
            // counts as held from the start, so it gives no `begins` until it has been broken and
            // met again.
            std::array<uint8_t, 256> regs{};
            bool was = holds(regs, t.state);
            for (const WireDecoder::Write& w : wire.writes) {
                regs[w.id] = w.value;
                const bool now = holds(regs, t.state);
                // Only a change counts, so rewriting a register with the same value does not split
                // a span.
                if (now != was && now == (t.kind == Trigger::Kind::begins)) out.push_back(w.ns);
                was = now;
            }
            break;
        }
        case Trigger::Kind::instruction:
            for (const WireDecoder::Instruction& i : wire.instructions) {
                bool match = true;
                // To ignore a byte, both its mask and its expected value must be zero: under mask
                // 0 the left side is 0 and matches nothing else.
                for (size_t b = 0; b < 4; ++b) match = match && (i.bytes[b] & t.mask[b]) == t.bytes[b];
                if (match) out.push_back(i.ns);
            }
            break;
        case Trigger::Kind::pic_command:
            for (const WireDecoder::PicFrame& f : wire.pic_frames)
                if (f.command == t.code) out.push_back(f.ns);
            break;
        case Trigger::Kind::write_to:
            for (const WireDecoder::Write& w : wire.writes)
                if (w.id == t.code) out.push_back(w.ns);
            break;
    }
    return out;
}

Event one(Trigger t) { return Event{{std::move(t)}}; }

}  // namespace

RegisterBits pin_high(int p) { return {static_cast<uint8_t>(0xe0 + byte_of(p)), bit_of(p), bit_of(p)}; }
RegisterBits pin_low(int p) { return {static_cast<uint8_t>(0xe0 + byte_of(p)), bit_of(p), 0}; }
RegisterBits vhh_on(int p) { return {static_cast<uint8_t>(0xf0 + byte_of(p)), bit_of(p), bit_of(p)}; }
RegisterBits vop_on(int p) { return {static_cast<uint8_t>(0xe8 + byte_of(p)), bit_of(p), bit_of(p)}; }
RegisterBits vop_off(int p) { return {static_cast<uint8_t>(0xe8 + byte_of(p)), bit_of(p), 0}; }
RegisterBits osc_18_19_on() { return {0xef, 0x10, 0x10}; }
RegisterBits bus_1_8(uint8_t value) { return {0xe0, 0xff, value}; }

RegisterBits vcc_on(int p) {
    for (const VccSwitch& s : vcc_switches)
        if (s.pin == p) return {s.id, static_cast<uint8_t>(1u << s.bit), static_cast<uint8_t>(1u << s.bit)};
    // ADD_FAILURE marks the test as failed but lets it run on, so a term must still be returned.
    // Its mask of 0 makes it hold at all times.
    ADD_FAILURE() << "pin " << p << " has no VCC switch";
    return {0, 0, 0};
}

SocketState pins_hold(std::initializer_list<int> pins, unsigned code) {
    SocketState s;
    unsigned bit = 0;
    // For pins {5, 9} and code 2 (binary 10), pin 5 is low and pin 9 is high.
    for (int p : pins) s.push_back((code >> bit++) & 1 ? pin_high(p) : pin_low(p));
    return s;
}

Event begins(SocketState s) { return one({Trigger::Kind::begins, std::move(s)}); }
Event ends(SocketState s) { return one({Trigger::Kind::ends, std::move(s)}); }
Event instruction(std::array<uint8_t, 4> bytes, std::array<uint8_t, 4> mask) {
    Trigger t;
    t.kind = Trigger::Kind::instruction;
    t.bytes = bytes;
    t.mask = mask;
    return one(t);
}
Event pic_command(uint8_t code) {
    Trigger t;
    t.kind = Trigger::Kind::pic_command;
    t.code = code;
    return one(t);
}
Event write_to(uint8_t id) {
    Trigger t;
    t.kind = Trigger::Kind::write_to;
    t.code = id;
    return one(t);
}
Event operator|(Event a, const Event& b) {
    a.any.insert(a.any.end(), b.any.begin(), b.any.end());
    return a;
}

std::vector<uint64_t> times(const WireDecoder& wire, const Event& e) {
    std::vector<uint64_t> out;
    for (const Trigger& t : e.any) {
        std::vector<uint64_t> some = trigger_times(wire, t);
        out.insert(out.end(), some.begin(), some.end());
    }
    // Two triggers can fire on the same write. Merging equal times keeps that moment from counting
    // twice, and the binary searches in spans() rely on the order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Span width(const SocketState& s) { return Span{Pairing::next, begins(s), ends(s)}; }
Span next(Event from, Event to) { return Span{Pairing::next, std::move(from), std::move(to)}; }
Span last(Event from, Event to) { return Span{Pairing::last, std::move(from), std::move(to)}; }

std::vector<uint64_t> spans(const WireDecoder& wire, const Span& s) {
    const std::vector<uint64_t> from = times(wire, s.from), to = times(wire, s.to);
    struct Found {
        uint64_t start, end;
    };
    std::vector<Found> found;
    if (s.pairing == Pairing::next) {
        for (size_t i = 0; i < from.size(); ++i) {
            // upper_bound finds a `to` strictly later than the `from`, so one at the same time is
            // passed over.
            auto t = std::upper_bound(to.begin(), to.end(), from[i]);
            // Later starts have no `to` after them either, as both lists ascend.
            if (t == to.end()) break;
            // With starts at 10 and 20 and an end at 30, the start at 10 is dropped and the span
            // is 20 to 30.
            if (i + 1 < from.size() && *t > from[i + 1]) continue;
            found.push_back({from[i], *t});
        }
    } else {
        for (size_t i = 0; i < to.size(); ++i) {
            // Stepping back from upper_bound gives the last `from` at or before this `to`. Unlike
            // the other pairing, equal times do pair here and give a length of 0.
            auto f = std::upper_bound(from.begin(), from.end(), to[i]);
            if (f == from.begin()) continue;
            --f;
            // This `from` was already available to the previous `to`, so nothing new started in
            // between.
            if (i > 0 && *f <= to[i - 1]) continue;
            found.push_back({*f, to[i]});
        }
    }
    std::vector<uint64_t> out;
    if (s.pick == Pick::all) {
        for (const Found& f : found) out.push_back(f.end - f.start);
        return out;
    }
    // Spans that start between the same two group events form a group.
    const std::vector<uint64_t> bounds = times(wire, s.group);
    // The group number is the count of bounds at or before the start, so a span starting exactly
    // on a bound belongs to the new group. Without bounds, all spans form one group.
    auto group_of = [&](uint64_t ns) { return std::upper_bound(bounds.begin(), bounds.end(), ns) - bounds.begin(); };
    for (size_t i = 0; i < found.size(); ++i) {
        // With bounds at 100 and 200 and spans starting at 110, 150 and 210, the groups are 1, 1
        // and 2. last_of_group then keeps 150 and 210, and all_but_last_of_group keeps 110.
        const bool last_of_group = i + 1 == found.size() || group_of(found[i + 1].start) != group_of(found[i].start);
        if (last_of_group == (s.pick == Pick::last_of_group)) out.push_back(found[i].end - found[i].start);
    }
    return out;
}

}  // namespace all03test
