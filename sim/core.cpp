#include "core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace sim {

namespace {

// How long the oscillator may sit above a pin's limit before it harms it;
// also how long a supply at a level the chip runs on may outlast VCC.
constexpr uint64_t oscillator_grace_ns = 1000000;

std::string volts_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f V", v);
    return buf;
}

bool strong(Source s) { return s == Source::supply || s == Source::oscillator; }

// States of a pin's supply besides a time it has outlasted VCC since.
constexpr int64_t supply_none = -1;         // none, or one that did not start beside VCC
constexpr int64_t supply_beside_vcc = -2;  // on, within its limit, with VCC on

}  // namespace

int Wiring::socket_pin(int p) const {
    if (p < 1 || p > package_pins) return 0;
    if (table) return table[p];
    const int s = p + offset;
    return s >= 1 && s <= 40 ? s : 0;
}

std::string ms_text(uint64_t ns) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3f ms", static_cast<double>(ns) / ms);
    return s;
}

std::string us_text(uint64_t ns) {
    char s[32];
    std::snprintf(s, sizeof s, "%.0f us", static_cast<double>(ns) / us);
    return s;
}

Core::Core(const PartFacts& facts, FaultOptions faults)
    : facts_(facts), faults_(std::move(faults)), ops_(faults_.wtime, faults_.never) {
    state_.chip = facts_.name;
    for (const MemorySpec& m : facts_.memories) state_.memories[m.name].assign(m.bytes, 0xff);
    for (const ValueSpec& v : facts_.values) state_.values[v.name] = v.factory;
    state_.values["damaged"] = 0;
    const int pins = facts_.wiring.package_pins;
    osc_over_since_.assign(static_cast<size_t>(pins) + 1, -1);
    supply_after_vcc_since_.assign(static_cast<size_t>(pins) + 1, -1);
    own_limit_.assign(static_cast<size_t>(pins) + 1, 0.0);
    for (const auto& [p, max] : facts_.ratings.high_voltage)
        if (p >= 1 && p <= pins) own_limit_[static_cast<size_t>(p)] = max;
}

bool Core::open(std::string& error) {
    const std::string& path = faults_.state_path;
    if (path.empty()) return true;
    // Resolved once: the lock, the load and every save work on the file a
    // symbolic link or ".." names, so a save reaches the user's file and two
    // spellings of one file share its lock.
    if (!resolve_state_path(path, real_path_, error)) {
        error = "ALL03_SIM: state file " + error;
        return false;
    }
    const std::string& real = real_path_;
    // Only a regular file is a state file: a device or a pipe would be read
    // without end (/dev/zero, /dev/full) or block the start (a FIFO), and no
    // lock file is made beside one.
    if (not_regular_file(real)) {
        error = "ALL03_SIM: state file " + path + ": not a regular file";
        return false;
    }
    // Held while the chip lives: a second program on the file would take
    // turns with this one at overwriting it. Taken before the file is read,
    // so that what is read is the last holder's final save. A file that is
    // wrong in itself is told as such, in use or not.
    std::string in_use;
    if (!lock_.acquire(real, in_use, path))
        in_use = "ALL03_SIM: " + in_use;
    else
        in_use.clear();
    struct stat st;
    if (stat(real.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "ALL03_SIM: state file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!in_use.empty()) {
            error = in_use;
            return false;
        }
        if (!state_.save(real, error)) {
            error = "ALL03_SIM: cannot create the state file: " + error;
            return false;
        }
        lock_.follow_save(real);
        return true;
    }
    ChipState loaded;
    if (!loaded.load(real, error)) {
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
    auto width_of = [&](const std::string& name) {
        for (const ValueSpec& v : facts_.values)
            if (name == v.name) return v.width;
        return 1;  // "damaged"
    };
    for (const auto& [name, v] : state_.values) {
        auto it = loaded.values.find(name);
        if (it == loaded.values.end()) return bad("value " + name + " is missing");
        const int width = width_of(name);
        if (it->second < 0 || it->second >= (1L << width))
            return bad("value " + name + " does not fit in " + std::to_string(width) + (width == 1 ? " bit" : " bits"));
    }
    for (const auto& [name, v] : loaded.values)
        if (!state_.values.count(name)) return bad("unknown value " + name);
    if (!in_use.empty()) {
        error = in_use;
        return false;
    }
    // Into the existing entries: the ports hold references to them.
    for (auto& [name, bytes] : state_.memories) bytes = std::move(loaded.memories[name]);
    for (auto& [name, v] : state_.values) v = loaded.values[name];
    damaged_ = value("damaged") != 0;
    // Such a chip does nothing at all: without a word the program would see
    // an empty or blank chip.
    if (damaged_)
        std::fprintf(stderr, "all03 simulator: the chip in %s is damaged (from an earlier run); delete %s for a new chip\n",
                     path.c_str(), path.c_str());
    return true;
}

void Core::set_value(const std::string& name, long v) {
    long& slot = state_.values.at(name);
    if (slot != v) {
        slot = v;
        dirty_ = true;
    }
}

void Core::save() {
    if (faults_.state_path.empty() || !dirty_) return;
    std::string error;
    const std::string& file = real_path_.empty() ? faults_.state_path : real_path_;
    if (state_.save(file, error)) {
        dirty_ = false;
        lock_.follow_save(file);
    } else {
        report(EventKind::unsaved, std::string(name()) + ": state file not saved: " + error);
    }
}

int Core::update(const PinIn* pins, uint64_t now_ns, bool electrics) {
    now_ = now_ns;
    const PinRatings& r = facts_.ratings;
    vcc_ = pins[r.vcc_pin].source == Source::supply ? pins[r.vcc_pin].volts : 0.0;
    // A self-timed operation that ended since the last look ended with power.
    if (ops_.ran_out(now_ns)) complete_op();
    // On the same supplies, ground and oscillator both checks find what
    // they found last time, unless a grace (an oscillator over its limit, a
    // supply outlasting VCC) is running.
    const bool was_damaged = damaged_;
    if (electrics || grace_running_) check_ratings(pins);
    if (!electrics && damaged_ == was_damaged) return 0;

    std::string why;
    const bool on = supply_ok(pins, why);
    if (on && !powered_) {
        powered_ = true;
        off_why_.clear();
        report(EventKind::power, std::string(name()) + " on, VCC " + volts_text(pins[r.vcc_pin].volts));
        return +1;
    }
    if (!on && powered_) {
        powered_ = false;
        if (busy()) abort_op();
        off_why_ = why;
        report(EventKind::power, std::string(name()) + " off: " + why);
        save();
        return -1;
    }
    if (!on && why != off_why_) {
        // Not running for a new reason worth a line: a supply outside the
        // operating range or a missing ground.
        if (pins[r.vcc_pin].source == Source::supply && !damaged_)
            report(EventKind::note, std::string(name()) + " not running: " + why);
        off_why_ = why;
    }
    return 0;
}

bool Core::supply_ok(const PinIn* pins, std::string& why) const {
    if (damaged_) {
        why = "damaged";
        return false;
    }
    const PinRatings& r = facts_.ratings;
    const PinIn& vcc = pins[r.vcc_pin];
    if (vcc.source != Source::supply) {
        why = "no VCC";
        return false;
    }
    if (!r.vcc_operating.contains(vcc.volts)) {
        why = "VCC " + volts_text(vcc.volts) + " outside " + volts_text(r.vcc_operating.min) + " to " +
              volts_text(r.vcc_operating.max);
        return false;
    }
    if (pins[r.gnd_pin].source != Source::ground) {
        why = "GND pin not grounded";
        return false;
    }
    return true;
}

void Core::check_ratings(const PinIn* pins) {
    grace_running_ = false;
    if (damaged_) return;
    const PinRatings& r = facts_.ratings;
    const PinIn& vcc = pins[r.vcc_pin];
    const bool vcc_strong = strong(vcc.source);
    if (vcc_strong && vcc.volts > r.vcc_abs_max) {
        damage("VCC " + volts_text(vcc.volts) + " above its absolute maximum of " + volts_text(r.vcc_abs_max));
        return;
    }
    const double rail_limit = (vcc_strong ? vcc.volts : 0.0) + r.margin;
    const int pins_n = facts_.wiring.package_pins;
    for (int p = 1; p <= pins_n; ++p) {
        // An oscillator that stayed above the limit from the last look until now.
        const int64_t since = osc_over_since_[static_cast<size_t>(p)];
        if (since >= 0 && now_ - static_cast<uint64_t>(since) > oscillator_grace_ns) {
            damage("pin " + std::to_string(p) + ": the oscillator above its limit for " +
                   std::to_string((now_ - static_cast<uint64_t>(since)) / 1000) + " us");
            return;
        }
        // A supply no higher than the chip's operating VCC + margin that
        // stayed on since VCC went.
        int64_t& after = supply_after_vcc_since_[static_cast<size_t>(p)];
        if (after >= 0 && now_ - static_cast<uint64_t>(after) > oscillator_grace_ns) {
            damage("pin " + std::to_string(p) + ": a supply " + std::to_string((now_ - static_cast<uint64_t>(after)) / 1000) +
                   " us on after VCC went");
            return;
        }
        const PinIn& in = pins[p];
        if (p == r.vcc_pin || !strong(in.source)) {
            osc_over_since_[static_cast<size_t>(p)] = -1;
            after = supply_none;
            continue;
        }
        const double own = own_limit_[static_cast<size_t>(p)];
        if (own > 0 && r.high_voltage_needs_vcc && in.source == Source::supply && !vcc_strong &&
            in.volts > r.vcc_operating.max + r.margin) {
            damage("pin " + std::to_string(p) + ": " + volts_text(in.volts) + " while VCC is off");
            return;
        }
        const double limit = own > 0 ? own : rail_limit;
        // A supply within the limit beside VCC may outlast VCC by a few
        // register writes, as when the programmer's reset switches VCC off
        // before it, as long as it is one the chip could run on; only a
        // higher one harms at once (on a pin of its own limit, see above).
        bool after_vcc = false;
        if (vcc_strong) {
            after = in.source == Source::supply && in.volts <= limit ? supply_beside_vcc : supply_none;
        } else {
            after_vcc = after != supply_none && in.source == Source::supply && in.volts > limit &&
                        in.volts <= r.vcc_operating.max + r.margin;
            if (!after_vcc)
                after = supply_none;
            else if (after == supply_beside_vcc)
                after = static_cast<int64_t>(now_);
        }
        if (in.volts <= limit || after_vcc) {
            osc_over_since_[static_cast<size_t>(p)] = -1;
        } else if (in.source == Source::supply) {
            damage("pin " + std::to_string(p) + ": a supply of " + volts_text(in.volts) + " above its limit of " +
                   volts_text(limit));
            return;
        } else if (since < 0) {
            osc_over_since_[static_cast<size_t>(p)] = static_cast<int64_t>(now_);
        }
        if (osc_over_since_[static_cast<size_t>(p)] >= 0 || after >= 0) grace_running_ = true;
    }
}

void Core::damage(const std::string& what) {
    damaged_ = true;
    set_value("damaged", 1);
    report(EventKind::damage, std::string(name()) + " damaged: " + what);
    save();  // also when it never ran: no power loss will save it
}

bool Core::count_pulse(uint32_t address) {
    const int needs = faults_.pulses.pulses(address);
    const int had = ++pulses_had_[address];
    return needs != 0 && had >= needs;
}

void Core::uncount_pulse(uint32_t address) {
    auto it = pulses_had_.find(address);
    if (it != pulses_had_.end() && it->second > 0) --it->second;
}

void Core::finish(uint64_t now_ns) {
    now_ = now_ns;
    // The socket stays as it is: a powered chip finishes what it does; a
    // pulse still held ends with the program.
    if (holding())
        release();
    else if (ops_.ran_out(now_ns) || (powered_ && busy() && ops_.ends()))
        complete_op();
    save();
}

CoreChip::CoreChip(const PartFacts& facts, FaultOptions faults) : core_(facts, std::move(faults)) {
    core_.set_reporter([this](EventKind kind, const std::string& text) { report(kind, text); });
}

void CoreChip::update(const PinIn* pins, uint64_t now_ns, const PinChanges& changed) {
    const int change = core_.update(pins, now_ns, changed.electrics);
    if (change > 0)
        for (auto& p : ports_) p->power_on(core_, now_ns);
    else if (change < 0)
        for (auto& p : ports_) p->power_off(core_);
    for (auto& p : ports_) p->run(core_, pins, now_ns);
}

Drive CoreChip::drive(int p) const {
    if (core_.faults().dead) return Drive::z;
    for (const auto& port : ports_) {
        Drive d = port->drive(p);
        if (d != Drive::z) return d;
    }
    return Drive::z;
}

std::unique_ptr<Chip> build_chip(const PartFacts& facts, Options& options, std::string& error,
                                 const std::function<bool(CoreChip&, Options&, std::string&)>& add_ports,
                                 unsigned accepted) {
    FaultOptions faults;
    if (!take_fault_options(options, faults, error)) return nullptr;
    if (!faults.pulses.needs.empty() && !(accepted & pulse_counts)) {
        error = std::string("ALL03_SIM: pulses= and never= do not apply to ") + facts.name;
        return nullptr;
    }
    if (faults.pulses.busy_from >= 0 && !(accepted & busy_from)) {
        error = std::string("ALL03_SIM: busy= does not apply to ") + facts.name;
        return nullptr;
    }
    // An address past the memory would never be reached: the fault could
    // never show. The chips that take these options have one memory.
    if (!facts.memories.empty()) {
        const size_t bytes = facts.memories[0].bytes;
        auto past = [&](const std::string& option, uint64_t a) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(a));
            char last[32];
            std::snprintf(last, sizeof last, "%zx", bytes - 1);
            error = "ALL03_SIM: " + option + "= address " + hex + " is past the memory: the " + facts.name + " has " +
                    std::to_string(bytes) + " bytes (addresses 0 to " + last + ")";
            return nullptr;
        };
        for (const auto& [a, n] : faults.pulses.needs)
            if (a >= bytes) return past(n == 0 ? "never" : "pulses", a);
        if (faults.pulses.busy_from >= 0 && static_cast<uint64_t>(faults.pulses.busy_from) >= bytes)
            return past("busy", static_cast<uint64_t>(faults.pulses.busy_from));
    }
    auto chip = std::make_unique<CoreChip>(facts, std::move(faults));
    if (!add_ports(*chip, options, error)) return nullptr;
    if (!chip->open(error)) return nullptr;
    return chip;
}

}  // namespace sim
