/*
 * Keeps the single pending operation in op_ and leaves the memories untouched until it completes
 * or is aborted. Each start function goes through begin, which sets the times, and then attaches
 * its payload; the hold variants turn the finished record into one that waits for release. Nothing
 * here watches the clock: the caller passes the time in and decides when to call complete, release
 * or abort. Those three finish by resetting op_ to idle, while stored shows a partly done erase
 * without writing it.
 */
#include "operations.h"

#include <algorithm>
#include <cmath>

namespace sim {

// Replaces whatever op_ held without applying it. With ns 1000, wtime 0.5 and now 200, end is 700
// and half is 450. The floor of 1 ns keeps end after start, so erased_bytes never divides by zero.
// Under never, half is still finite, so first_half turns false even though the operation does not
// end.
void Operations::begin(Kind kind, double ns, uint64_t now) {
    op_ = Op{};
    op_.kind = kind;
    op_.start = now;
    const double scaled = ns * wtime_;
    const uint64_t d = static_cast<uint64_t>(std::llround(std::max(1.0, scaled)));
    op_.end = never_ ? never_ns : now + d;
    op_.half = now + static_cast<uint64_t>(std::llround(never_ ? ns / 2 : scaled / 2));
}

void Operations::start_write(std::vector<ByteWrite> bytes, double ns, uint64_t now) {
    begin(Kind::bytes, ns, now);
    op_.bytes = std::move(bytes);
}

void Operations::start_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> to_one, double ns,
                             uint64_t now) {
    begin(Kind::erase, ns, now);
    op_.mems = std::move(mems);
    op_.to_one = std::move(to_one);
}

void Operations::start_value_write(std::vector<std::pair<std::string, long>> values, double ns, uint64_t now) {
    begin(Kind::values, ns, now);
    op_.values = std::move(values);
}

// The operation just begun lasts until released; its time is the shortest
// pulse that works.
void Operations::hold() {
    op_.held = true;
    // Must be read before end is overwritten. A never operation keeps never_ns as its minimum, so
    // no release can complete it.
    op_.min = op_.end == never_ns ? never_ns : op_.end - op_.start;
    op_.end = never_ns;
}

void Operations::hold_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> to_one, double min_ns,
                            uint64_t now) {
    start_erase(std::move(mems), std::move(to_one), min_ns, now);
    hold();
}

void Operations::hold_value_write(std::vector<std::pair<std::string, long>> values, double min_ns, uint64_t now) {
    start_value_write(std::move(values), min_ns, now);
    hold();
}

bool Operations::release(uint64_t now, const SetValue& set_value) {
    if (!busy() || !op_.held) return false;
    // With start 500 and min 1000, a release at 1499 discards the operation and one at 1500
    // completes it.
    if (op_.min != never_ns && now - op_.start >= op_.min) return complete(set_value);
    op_ = Op{};  // too short a pulse: nothing happens
    return false;
}

bool Operations::writing(const std::vector<uint8_t>& mem, size_t index) const {
    if (op_.kind != Kind::bytes) return false;
    for (const ByteWrite& b : op_.bytes)
        if (b.mem == &mem && b.index == index) return true;
    return false;
}

size_t Operations::erased_bytes(uint64_t now) const {
    size_t total = 0;
    for (const auto* m : op_.mems) total += m->size();
    // Returning early at or before start also keeps the unsigned subtraction below from wrapping.
    if (op_.held || op_.end == never_ns || now <= op_.start) return 0;
    // The array is erased from its first byte on at an even pace.
    long double f = static_cast<long double>(now - op_.start) / static_cast<long double>(op_.end - op_.start);
    size_t n = static_cast<size_t>(f * static_cast<long double>(total));
    return std::min(n, total);
}

uint8_t Operations::stored(const std::vector<uint8_t>& mem, size_t index, uint64_t now) const {
    if (op_.kind == Kind::erase) {
        // The memories count as one run in list order: with 8192 and 2048 bytes, halfway through
        // 5120 are erased, all in the first.
        size_t erased = erased_bytes(now), offset = 0;
        for (const auto* m : op_.mems) {
            if (m == &mem) return offset + index < erased ? 0xff : mem[index];
            offset += m->size();
        }
    }
    return mem[index];
}

bool Operations::complete(const SetValue& set_value) {
    bool changed = false;
    switch (op_.kind) {
    case Kind::none:
        break;
    case Kind::bytes:
        for (const ByteWrite& b : op_.bytes) (*b.mem)[b.index] = b.result;
        changed = true;
        break;
    case Kind::erase:
        for (auto* m : op_.mems) std::fill(m->begin(), m->end(), 0xff);
        for (const std::string& l : op_.to_one) set_value(l, 1);
        changed = true;
        break;
    case Kind::values:
        for (const auto& [n, v] : op_.values) set_value(n, v);
        break;
    }
    op_ = Op{};
    return changed;
}

bool Operations::abort(uint64_t now) {
    bool changed = false;
    switch (op_.kind) {
    case Kind::none:
        break;
    case Kind::bytes:
        for (const ByteWrite& b : op_.bytes) {
            uint8_t& cell = (*b.mem)[b.index];
            // Old 0xF0 with 0x3C written leaves 0x30.
            cell = static_cast<uint8_t>(cell & b.written);
        }
        changed = true;
        break;
    case Kind::erase: {
        // Needs the times in op_, so it comes before the reset.
        size_t left = erased_bytes(now);
        for (auto* m : op_.mems) {
            size_t n = std::min(left, m->size());
            std::fill(m->begin(), m->begin() + static_cast<std::ptrdiff_t>(n), 0xff);
            left -= n;
        }
        changed = true;
        break;
    }
    case Kind::values:
        // Cut off before its time: the bits stay as they were.
        break;
    }
    op_ = Op{};
    return changed;
}

}  // namespace sim
