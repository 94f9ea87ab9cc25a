/*
 * Parses the fault options and runs what the chip models have in common: the state file, the power
 * supply, the damage checks and the self-timed operations. Each update first completes an
 * operation whose time is up, then checks the ratings, then follows power on or off, and last
 * calls the model's run. Models start an operation with one of the start functions; the contents
 * change only when complete_op or abort_op ends it. Changes set dirty_, and save writes the file
 * only then.
 */
#include "chip_support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace sim {

namespace {

// As an operation's end this stands for one that does not finish by itself; erased_bytes and
// finish test for it explicitly.
constexpr uint64_t never_ns = std::numeric_limits<uint64_t>::max();
// How long the oscillator may sit above a pin's limit before it harms it.
constexpr uint64_t oscillator_grace_ns = 1000000;

std::string volts_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f V", v);
    return buf;
}

// Only these two sources are measured against a pin's voltage limits; latch levels and ground are
// not.
bool strong(Source s) { return s == Source::supply || s == Source::oscillator; }

}  // namespace

// Each option found is erased from the map, so the caller is left with those not handled here. An
// error returns at once, with the keys already taken gone.
bool take_fault_options(Options& options, FaultOptions& out, std::string& error) {
    out = FaultOptions{};
    auto take = [&](const char* key, std::string& val) {
        auto it = options.find(key);
        if (it == options.end()) return false;
        val = it->second;
        options.erase(it);
        return true;
    };
    std::string v;
    if (take("state", v)) {
        if (v.empty()) {
            error = "ALL03_SIM: state= needs a file name";
            return false;
        }
        out.state_path = v;
    }
    if (take("stray", v)) {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(v.c_str(), &end, 10);
        // strtol accepts a leading plus or space, so both are refused by hand. "12x" fails on
        // *end, and a number too big for long fails on errno.
        if (v.empty() || *end || errno || n < 0 || n > 1000000 || v[0] == '+' || v[0] == ' ') {
            error = "ALL03_SIM: stray=" + v + " is not a number of SCK edges (0 or more)";
            return false;
        }
        out.stray = static_cast<int>(n);
    }
    if (take("wtime", v)) {
        if (v == "never") {
            out.never = true;
        } else {
            char* end = nullptr;
            errno = 0;
            double f = std::strtod(v.c_str(), &end);
            // strtod alone would also take "1e3", "0x10" and "inf"; the character test keeps them
            // out. "1.2.3" passes it but stops strtod at the second point, so *end refuses it.
            bool digits = !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
            if (!digits || *end || errno || !std::isfinite(f) || f <= 0.0) {
                error = "ALL03_SIM: wtime=" + v + " is not a decimal factor above 0 or 'never'";
                return false;
            }
            out.wtime = f;
        }
    }
    if (take("dead", v)) {
        if (v != "0" && v != "1") {
            error = "ALL03_SIM: dead=" + v + " must be 0 or 1";
            return false;
        }
        out.dead = v == "1";
    }
    return true;
}

ModelChip::ModelChip(ChipState factory, PinRatings ratings, FaultOptions faults)
    : state_(std::move(factory)), ratings_(std::move(ratings)), faults_(std::move(faults)) {
    // Every model gets this entry. It must exist before damage() runs, since set_value does not
    // create names, and open_state refuses a file without it.
    state_.values["damaged"] = 0;
}

// Without a path the contents live in memory only. A missing file is created from the factory
// state, so a path that cannot be written shows up at the start. An existing file must match the
// model exactly in chip name, memories, sizes and value names, and state_ is untouched until all
// checks have passed.
bool ModelChip::open_state(std::string& error) {
    const std::string& path = faults_.state_path;
    if (path.empty()) return true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "ALL03_SIM: state file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!state_.save(path, error)) {
            error = "ALL03_SIM: cannot create the state file: " + error;
            return false;
        }
        return true;
    }
    ChipState loaded;
    if (!loaded.load(path, error)) {
        error = "ALL03_SIM: state file " + error;
        return false;
    }
    auto bad = [&](const std::string& why) {
        error = "ALL03_SIM: state file " + path + ": " + why;
        return false;
    };
    if (loaded.chip != state_.chip) return bad("holds chip " + loaded.chip + ", not " + state_.chip);
    for (const auto& [name, bytes] : state_.memories) {
        auto it = loaded.memories.find(name);
        if (it == loaded.memories.end()) return bad("memory " + name + " is missing");
        if (it->second.size() != bytes.size())
            return bad("memory " + name + " has " + std::to_string(it->second.size()) + " bytes, not " +
                       std::to_string(bytes.size()));
    }
    for (const auto& [name, bytes] : loaded.memories)
        if (!state_.memories.count(name)) return bad("unknown memory " + name);
    for (const auto& [name, v] : state_.values) {
        auto it = loaded.values.find(name);
        if (it == loaded.values.end()) return bad("value " + name + " is missing");
        if (it->second != 0 && it->second != 1) return bad("value " + name + " is not 0 or 1");
    }
    for (const auto& [name, v] : loaded.values)
        if (!state_.values.count(name)) return bad("unknown value " + name);
    // Into the existing entries: the models hold references to them.
    for (auto& [name, bytes] : state_.memories) bytes = std::move(loaded.memories[name]);
    for (auto& [name, v] : state_.values) v = loaded.values[name];
    // Damage outlives the run: supply_ok refuses power to a chip whose file says 1.
    damaged_ = value("damaged") != 0;
    return true;
}

void ModelChip::set_value(const std::string& name, long v) {
    // at() throws for a name the factory state lacks, so a misspelt name cannot add an entry that
    // open_state would later reject.
    long& slot = state_.values.at(name);
    if (slot != v) {
        slot = v;
        dirty_ = true;
    }
}

void ModelChip::save() {
    // dirty_ stays set when saving fails, so the next call tries again.
    if (faults_.state_path.empty() || !dirty_) return;
    std::string error;
    if (state_.save(faults_.state_path, error))
        dirty_ = false;
    else
        report(EventKind::fault, std::string(name()) + ": state file not saved: " + error);
}

void ModelChip::update(const PinIn* pins, uint64_t now_ns) {
    // Done at the first update because package_pins() is virtual and the derived model does not
    // exist yet in the constructor. The arrays have one entry more than the pins, as pins count
    // from 1; -1 means not over the limit, and 0.0 means no limit of its own.
    if (pins_ == 0) {
        pins_ = package_pins();
        osc_over_since_.assign(static_cast<size_t>(pins_) + 1, -1);
        own_limit_.assign(static_cast<size_t>(pins_) + 1, 0.0);
        for (const auto& [p, max] : ratings_.high_voltage)
            if (p >= 1 && p <= pins_) own_limit_[p] = max;
    }
    // A self-timed operation that ended since the last look ended with power.
    if (busy() && op_.end <= now_ns) complete_op();
    // Comes before supply_ok so that a voltage that damages the chip also switches it off in this
    // same update.
    check_ratings(pins, now_ns);

    std::string why;
    bool on = supply_ok(pins, why);
    if (on && !powered_) {
        powered_ = true;
        off_why_.clear();
        report(EventKind::power, std::string(name()) + " on, VCC " + volts_text(pins[ratings_.vcc_pin].volts));
        power_on(now_ns);
    } else if (!on && powered_) {
        // The order matters: abort_op settles the half-done contents while op_ still describes
        // them, and save comes last so that the file receives them.
        powered_ = false;
        if (busy()) abort_op(now_ns);
        power_off();
        off_why_ = why;
        report(EventKind::power, std::string(name()) + " off: " + why);
        save();
    } else if (!on && why != off_why_) {
        // Not running for a new reason worth a line: a supply outside the
        // operating range or a missing ground.
        if (pins[ratings_.vcc_pin].source == Source::supply && !damaged_)
            report(EventKind::note, std::string(name()) + " not running: " + why);
        // Remembering the reason keeps the same note from being repeated at each update. The text
        // includes the voltage, so a changed VCC counts as a new reason.
        off_why_ = why;
    }
    // Called whether or not the chip is powered, so a model's run has to allow for both.
    run(pins, now_ns);
}

bool ModelChip::supply_ok(const PinIn* pins, std::string& why) const {
    if (damaged_) {
        why = "damaged";
        return false;
    }
    const PinIn& vcc = pins[ratings_.vcc_pin];
    // The level alone is not enough: a pin held high by its latch or by the oscillator does not
    // power the chip.
    if (vcc.source != Source::supply) {
        why = "no VCC";
        return false;
    }
    // Both limits are inclusive.
    if (vcc.volts < ratings_.vcc_min || vcc.volts > ratings_.vcc_max) {
        why = "VCC " + volts_text(vcc.volts) + " outside " + volts_text(ratings_.vcc_min) + " to " +
              volts_text(ratings_.vcc_max);
        return false;
    }
    if (pins[ratings_.gnd_pin].source != Source::ground) {
        why = "GND pin not grounded";
        return false;
    }
    return true;
}

void ModelChip::check_ratings(const PinIn* pins, uint64_t now_ns) {
    if (damaged_) return;
    const PinIn& vcc = pins[ratings_.vcc_pin];
    const bool vcc_strong = strong(vcc.source);
    if (vcc_strong && vcc.volts > ratings_.vcc_abs_max) {
        damage("VCC " + volts_text(vcc.volts) + " above its absolute maximum of " +
               volts_text(ratings_.vcc_abs_max));
        return;
    }
    // Limits follow the rail: with a margin of 0.5 V, a VCC of 5.0 V allows 5.5 V on a pin, but
    // without VCC only 0.5 V is allowed.
    const double rail_limit = (vcc_strong ? vcc.volts : 0.0) + ratings_.margin;
    for (int p = 1; p <= pins_; ++p) {
        // An oscillator that stayed above the limit from the last look until now.
        const int64_t since = osc_over_since_[p];
        // Tested before the pin's present state, because the level seen at the last look held
        // until now. With a start at 2,000,000 ns, 3,000,000 is still within the grace time and
        // 3,000,001 is damage.
        if (since >= 0 && now_ns - static_cast<uint64_t>(since) > oscillator_grace_ns) {
            damage("pin " + std::to_string(p) + ": the oscillator above its limit for " +
                   std::to_string((now_ns - static_cast<uint64_t>(since)) / 1000) + " us");
            return;
        }
        const PinIn& in = pins[p];
        if (p == ratings_.vcc_pin || !strong(in.source)) {
            osc_over_since_[p] = -1;
            continue;
        }
        // A pin's own limit replaces the rail limit and does not depend on VCC.
        const double limit = own_limit_[p] > 0 ? own_limit_[p] : rail_limit;
        if (in.volts <= limit) {
            osc_over_since_[p] = -1;
        } else if (in.source == Source::supply) {
            damage("pin " + std::to_string(p) + ": a supply of " + volts_text(in.volts) + " above its limit of " +
                   volts_text(limit));
            return;
        } else if (since < 0) {
            // Only the first look above the limit stores the time, so the period keeps growing
            // over later updates until the pin drops back.
            osc_over_since_[p] = static_cast<int64_t>(now_ns);
        }
    }
}

// Sets the flag that is tested during the run and the value that goes into the file; the two must
// stay in step.
void ModelChip::damage(const std::string& what) {
    damaged_ = true;
    set_value("damaged", 1);
    report(EventKind::damage, std::string(name()) + " damaged: " + what);
    save();  // also when it never ran: no power loss will save it
}

// An operation that never ends is neither completed nor aborted, so its cells keep their old
// contents in the file.
void ModelChip::finish(uint64_t now_ns) {
    // The socket stays as it is: a powered chip finishes what it does.
    if (busy() && (op_.end <= now_ns || (powered_ && op_.end != never_ns))) complete_op();
    save();
}

// Replaces whatever op_ held, so an operation still running would be lost without effect. With ns
// at 4,000,000 and a factor of 0.5 the end lies 2,000,000 ns ahead and the half 1,000,000. The
// length is at least 1 ns, which keeps the division in erased_bytes away from zero.
void ModelChip::begin(OpKind kind, double ns, uint64_t now_ns) {
    op_ = Op{};
    op_.kind = kind;
    op_.start = now_ns;
    double scaled = ns * faults_.wtime;
    uint64_t d = static_cast<uint64_t>(std::llround(std::max(1.0, scaled)));
    op_.end = faults_.never ? never_ns : now_ns + d;
    op_.half = now_ns + static_cast<uint64_t>(std::llround(faults_.never ? ns / 2 : scaled / 2));
}

void ModelChip::start_byte_write(std::vector<uint8_t>& mem, size_t index, uint8_t result, uint8_t written,
                                 double ns, uint64_t now_ns) {
    begin(OpKind::byte, ns, now_ns);
    // The address is kept, not a copy, so the vector object must stay where it is until the
    // operation ends.
    op_.mem = &mem;
    op_.index = index;
    op_.result = result;
    op_.written = written;
}

void ModelChip::start_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> locks, double ns,
                            uint64_t now_ns) {
    begin(OpKind::erase, ns, now_ns);
    // The order of the list is the order in which the memories are erased.
    op_.mems = std::move(mems);
    op_.locks = std::move(locks);
}

void ModelChip::start_value_write(std::vector<std::pair<std::string, long>> values, double ns, uint64_t now_ns) {
    begin(OpKind::values, ns, now_ns);
    op_.values = std::move(values);
}

bool ModelChip::writing(const std::vector<uint8_t>& mem, size_t index) const {
    // Memories are told apart by address, so the caller must pass the stored vector itself.
    return op_.kind == OpKind::byte && op_.mem == &mem && op_.index == index;
}

bool ModelChip::first_half(uint64_t now_ns) const { return now_ns < op_.half; }

size_t ModelChip::erased_bytes(uint64_t now_ns) const {
    size_t total = 0;
    for (const auto* m : op_.mems) total += m->size();
    // An erase that never ends shows no progress. The second test also keeps the unsigned
    // subtraction below from wrapping.
    if (op_.end == never_ns || now_ns <= op_.start) return 0;
    // The array is erased from its first byte on at an even pace.
    long double f = static_cast<long double>(now_ns - op_.start) / static_cast<long double>(op_.end - op_.start);
    size_t n = static_cast<size_t>(f * static_cast<long double>(total));
    return std::min(n, total);
}

// What the array holds at this moment, including an erase under way. With memories of 100 and 50
// bytes and 120 erased, index 19 of the second reads 0xff and index 20 its old byte. A byte write
// under way still gives the old value.
uint8_t ModelChip::stored(const std::vector<uint8_t>& mem, size_t index, uint64_t now_ns) const {
    if (op_.kind == OpKind::erase) {
        size_t erased = erased_bytes(now_ns), offset = 0;
        for (const auto* m : op_.mems) {
            if (m == &mem) return offset + index < erased ? 0xff : mem[index];
            offset += m->size();
        }
    }
    return mem[index];
}

void ModelChip::complete_op() {
    switch (op_.kind) {
    case OpKind::none:
        break;
    case OpKind::byte:
        (*op_.mem)[op_.index] = op_.result;
        dirty_ = true;
        break;
    case OpKind::erase:
        for (auto* m : op_.mems) std::fill(m->begin(), m->end(), 0xff);
        // Locks return to 1 only when the erase completes; abort_op leaves them as they were.
        for (const std::string& l : op_.locks) set_value(l, 1);
        dirty_ = true;
        break;
    case OpKind::values:
        for (const auto& [n, v] : op_.values) set_value(n, v);
        break;
    }
    op_ = Op{};
}

void ModelChip::abort_op(uint64_t now_ns) {
    switch (op_.kind) {
    case OpKind::none:
        break;
    case OpKind::byte: {
        uint8_t& b = (*op_.mem)[op_.index];
        // An interrupted write can clear bits but not set them: 0xf0 overwritten with 0x3c becomes
        // 0x30.
        b = static_cast<uint8_t>(b & op_.written);
        dirty_ = true;
        break;
    }
    case OpKind::erase: {
        // The count is spent across the memories in order: 120 bytes fill a first memory of 100
        // and 20 bytes of the next. This matches what stored() showed up to this moment.
        size_t left = erased_bytes(now_ns);
        for (auto* m : op_.mems) {
            size_t n = std::min(left, m->size());
            std::fill(m->begin(), m->begin() + static_cast<std::ptrdiff_t>(n), 0xff);
            left -= n;
        }
        dirty_ = true;
        break;
    }
    case OpKind::values:
        // As with bytes, a value can fall from 1 to 0 but an interrupted write does not bring a 0
        // back to 1.
        for (const auto& [n, v] : op_.values) set_value(n, value(n) & v);
        break;
    }
    op_ = Op{};
}

}  // namespace sim
