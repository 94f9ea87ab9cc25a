#include "card.h"

#include <algorithm>

namespace sim {

namespace {

// Register ids of the card.
constexpr uint8_t id_ttl = 0xe0;       // 0xE0..0xE4: latches, read: pin levels
constexpr uint8_t id_vop = 0xe5;       // converter codes
constexpr uint8_t id_vhh = 0xe6;
constexpr uint8_t id_vcc = 0xe7;
constexpr uint8_t id_vop_en = 0xe8;    // 0xE8..0xEC
constexpr uint8_t id_vcc_en = 0xed;    // 0xED, 0xEE
constexpr uint8_t id_other_en = 0xef;
constexpr uint8_t id_vhh_en = 0xf0;    // 0xF0..0xF4
constexpr uint8_t id_vhh_en_c = 0xf5;  // 0xF5, 0xF6
constexpr uint8_t id_f7 = 0xf7;

// Converter steps in volts per code; a code c gives c x step - 0.6 V.
constexpr double vcc_step = 0.04;
constexpr double vhh_step = 0.06;
constexpr double vop_step = 0.1;
constexpr double converter_offset = 0.6;

constexpr double ttl_high_volts = 5.0;   // the latch's weak high and the oscillator
constexpr double ttl_threshold = 2.0;    // a TTL input reads 1 from here up

// What a register bit does to the socket pin it reaches.
enum class Role : uint8_t {
    latch,              // 1: the TTL latch's weak high, 0: its driver low
    vcc,                // 1: VCC switched on
    vhh,                // 1: VHH switched on (either of its two paths)
    vop,                // 1: VOP switched on
    ground_when_set,    // 1: the pin is the ground
    ground_when_clear,  // 0: the pin is the ground
    oscillator,         // 1: the oscillator output
};

struct Route {
    uint8_t reg;
    uint8_t bit;
    uint8_t pin;
    Role role;
};

// The pins with a VCC switch, in the order of their bits: bits 0..7 of 0xED,
// then bits 0..5 of 0xEE.
constexpr int vcc_switch_pins[14] = {40, 36, 34, 32, 31, 30, 29, 28, 27, 26, 9, 7, 5, 1};

constexpr size_t route_count = 3 * 40 + 14 + 3 + 2 + 4 + 5;

// The card's routing of register bits to socket pins, the one table that
// both the pin levels and the levels a read returns come from.
constexpr std::array<Route, route_count> make_routes() {
    std::array<Route, route_count> r{};
    size_t n = 0;
    auto add = [&](int reg, int bit, int pin, Role role) {
        r[n++] = Route{static_cast<uint8_t>(reg), static_cast<uint8_t>(bit), static_cast<uint8_t>(pin), role};
    };
    // Three banks of five bytes, pin p at bit (p - 1) % 8 of byte (p - 1) / 8.
    for (int p = 1; p <= 40; ++p) {
        add(id_ttl + (p - 1) / 8, (p - 1) % 8, p, Role::latch);
        add(id_vop_en + (p - 1) / 8, (p - 1) % 8, p, Role::vop);
        add(id_vhh_en + (p - 1) / 8, (p - 1) % 8, p, Role::vhh);
    }
    for (int i = 0; i < 14; ++i) add(id_vcc_en + i / 8, i % 8, vcc_switch_pins[i], Role::vcc);
    // 0xEF: bit 0 moves the ground from pin 20 to pins 11 and 30; bits 1
    // and 2 are VOP on pins 7 and 25; bits 3 and 4 the oscillator on pins 2
    // and 3, 18 and 19.
    add(id_other_en, 0, 11, Role::ground_when_set);
    add(id_other_en, 0, 30, Role::ground_when_set);
    add(id_other_en, 0, 20, Role::ground_when_clear);
    add(id_other_en, 1, 7, Role::vop);
    add(id_other_en, 2, 25, Role::vop);
    add(id_other_en, 3, 2, Role::oscillator);
    add(id_other_en, 3, 3, Role::oscillator);
    add(id_other_en, 4, 18, Role::oscillator);
    add(id_other_en, 4, 19, Role::oscillator);
    // 0xF5: the second VHH path, bit 7 to pin 28 down to bit 3 to pin 32.
    for (int pin = 28; pin <= 32; ++pin) add(id_vhh_en_c, 7 - (pin - 28), pin, Role::vhh);
    return r;
}

constexpr std::array<Route, route_count> routes = make_routes();

// A register bit; reg 0: none.
struct Bit {
    uint8_t reg = 0;
    uint8_t bit = 0;
};

// The routes of one socket pin, by what they do.
struct PinRoutes {
    static constexpr int max_supplies = 4;
    Bit latch;
    Bit supply[max_supplies];
    uint8_t supply_kind[max_supplies] = {};  // 0 VCC, 1 VHH, 2 VOP
    uint8_t supplies = 0;
    Bit ground;
    bool ground_when_set = true;
    Bit oscillator;
};

// The table by register bit and by pin, as the card looks it up.
struct RouteIndex {
    std::array<std::array<uint64_t, 8>, 0x18> reach{};  // [reg - 0xE0][bit]: socket pins (bit p - 1)
    std::array<std::array<uint8_t, 8>, 5> latch_pin{};  // [reg - 0xE0][bit]: the pin a level read returns
    std::array<PinRoutes, 41> of_pin{};
};

constexpr RouteIndex make_index() {
    RouteIndex x{};
    for (const Route& r : routes) {
        x.reach[r.reg - id_ttl][r.bit] |= 1ull << (r.pin - 1);
        PinRoutes& p = x.of_pin[r.pin];
        const Bit b{r.reg, r.bit};
        switch (r.role) {
        case Role::latch:
            x.latch_pin[r.reg - id_ttl][r.bit] = r.pin;
            p.latch = b;
            break;
        case Role::vcc:
        case Role::vhh:
        case Role::vop:
            p.supply_kind[p.supplies] = r.role == Role::vcc ? 0 : r.role == Role::vhh ? 1 : 2;
            p.supply[p.supplies++] = b;
            break;
        case Role::ground_when_set:
        case Role::ground_when_clear:
            p.ground = b;
            p.ground_when_set = r.role == Role::ground_when_set;
            break;
        case Role::oscillator:
            p.oscillator = b;
            break;
        }
    }
    return x;
}

constexpr RouteIndex route_index = make_index();

// Prints each distinct line once on stderr, with how often it came when
// `counted`: a short or a failed save repeated by every command is one line.
void tell_once(const std::vector<std::string>& lines, const char* prefix, bool counted) {
    std::vector<std::pair<std::string, int>> told;
    for (const std::string& l : lines) {
        auto it = std::find_if(told.begin(), told.end(), [&](const auto& t) { return t.first == l; });
        if (it == told.end())
            told.emplace_back(l, 1);
        else
            ++it->second;
    }
    for (const auto& [l, n] : told) {
        std::string times = counted && n > 1 ? " (" + std::to_string(n) + " times)" : "";
        std::fprintf(stderr, "all03 simulator: %s%s%s\n", prefix, l.c_str(), times.c_str());
    }
}

}  // namespace

Card::Card(uint16_t base) : base_(base) {
    stuck_.fill(-1);
    converter_volts();
    recompute(all_pins);
}

Card::~Card() = default;

void Card::insert(std::unique_ptr<Chip> chip) {
    chip_ = std::move(chip);
    chip_pin_of_.fill(0);
    package_pins_at_.fill(0);
    driven_sockets_ = 0;
    chip_in_.clear();
    if (chip_) {
        chip_->attach(this);
        chip_in_.resize(static_cast<size_t>(chip_->package_pins()) + 1);
        for (int p = 1; p <= chip_->package_pins(); ++p) {
            int s = chip_->socket_pin(p);
            if (s >= 1 && s <= 40) {
                chip_pin_of_[s] = p;
                package_pins_at_[s] |= 1ull << (p - 1);
            }
        }
        const uint64_t outputs = chip_->outputs();
        for (int s = 1; s <= 40; ++s)
            if (chip_pin_of_[s] && ((outputs >> (chip_pin_of_[s] - 1)) & 1)) driven_sockets_ |= 1ull << (s - 1);
        chip_fresh_ = true;
    }
    recompute(all_pins);
}

void Card::converter_volts() {
    vcc_volts_ = regs_[id_vcc] * vcc_step - converter_offset;
    vhh_volts_ = regs_[id_vhh] * vhh_step - converter_offset;
    vop_volts_ = regs_[id_vop] * vop_step - converter_offset;
}

void Card::stick_pin(int socket_pin, int level) {
    if (socket_pin >= 1 && socket_pin <= 40) stuck_[socket_pin] = static_cast<int8_t>(level < 0 ? -1 : level != 0);
}

void Card::record(bool out, uint16_t port, uint8_t value) {
    if (trace_) std::fprintf(trace_, "%llu %c %x %x\n", static_cast<unsigned long long>(clock_.ns), out ? 'o' : 'i', port, value);
    if (observer_) observer_(PortAccess{clock_.ns, out, port, value});
}

void Card::out(uint16_t port, uint8_t value) {
    clock_.advance(isa_cycle_ns);
    record(true, port, value);
    if (port == base_) {
        selected_ = value;
    } else if (port == static_cast<uint16_t>(base_ + 2)) {
        write_register(selected_, value);
    }
}

uint8_t Card::in(uint16_t port) {
    clock_.advance(isa_cycle_ns);
    uint8_t v = 0xff;  // an undecoded port floats
    if (port == static_cast<uint16_t>(base_ + 2)) v = read_register(selected_);
    record(false, port, v);
    return v;
}

void Card::write_register(uint8_t id, uint8_t value) {
    if (id < id_ttl || id > id_f7) return;  // no such register
    if (id == id_vcc_en + 1) value &= 0x3f;      // bits 6 and 7 do not exist
    if (id == id_other_en) value &= 0x3f;
    if (id == id_vhh_en_c) value &= 0xf8;
    if (id == id_vhh_en_c + 1) value = 0;
    if (id == id_f7) value &= 0x08;
    const uint8_t changed = static_cast<uint8_t>(regs_[id] ^ value);
    if (!changed) return;
    regs_[id] = value;
    if (id <= id_ttl + 4)
        relatch(id, changed);
    else if (id != id_f7) {
        if (id <= id_vcc) converter_volts();
        recompute(pins_of(id, changed));
    }
}

uint8_t Card::read_register(uint8_t id) {
    if (id < id_ttl || id > id_ttl + 4) return 0xff;  // write-only or absent: floats
    if (chip_) feed_chip(PinChanges{});
    uint8_t v = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int pin = route_index.latch_pin[id - id_ttl][bit];
        bool high = stuck_[pin] >= 0 ? stuck_[pin] != 0 : pins_[pin].high;
        if (high) v = static_cast<uint8_t>(v | (1u << bit));
    }
    return v;
}

uint64_t Card::pins_of(uint8_t id, uint8_t changed) {
    if (id >= id_vop && id <= id_vcc) return all_pins;  // a converter code
    uint64_t m = 0;
    for (uint8_t c = changed; c; c &= static_cast<uint8_t>(c - 1))
        m |= route_index.reach[id - id_ttl][__builtin_ctz(c)];
    return m;
}

namespace {

// A source whose coming or going, or whose voltage, the chip's power and
// absolute-maximum checks look at.
bool electric(Source s) { return s == Source::ground || s == Source::supply || s == Source::oscillator; }

}  // namespace

void Card::recompute(uint64_t which) {
    PinChanges changed;
    if (chip_fresh_) {
        changed.electrics = true;
        chip_fresh_ = false;
    }
    for (uint64_t m = which; m; m &= m - 1) {
        const int p = __builtin_ctzll(m) + 1;
        SocketPin s;
        double volts = 0.0;
        int supplies = 0;
        const PinRoutes& r = route_index.of_pin[p];
        auto on = [&](Bit b) { return b.reg && ((regs_[b.reg] >> b.bit) & 1); };
        const double supply_volts[3] = {vcc_volts_, vhh_volts_, vop_volts_};
        for (int i = 0; i < r.supplies; ++i) {
            if (!on(r.supply[i])) continue;
            const double v = supply_volts[r.supply_kind[i]];
            ++supplies;
            volts = supplies == 1 ? v : std::max(volts, v);
        }
        const bool ground = r.ground.reg && on(r.ground) == r.ground_when_set;
        const bool osc = on(r.oscillator);
        const bool latch = on(r.latch);
        s.supplies = supplies;
        if (ground) {
            s.source = Source::ground;
            s.volts = 0.0;
        } else if (supplies > 0) {
            s.source = Source::supply;
            s.volts = volts;
        } else if (osc) {
            s.source = Source::oscillator;
            s.volts = ttl_high_volts;
        } else if (latch) {
            s.source = Source::weak_high;
            s.volts = ttl_high_volts;
        } else {
            s.source = Source::card_low;
            s.volts = 0.0;
        }
        s.high = s.volts >= ttl_threshold;
        const SocketPin& was = pins_[p];
        bool was_fault = was.supplies > 1 || (was.source == Source::ground && was.supplies > 0);
        bool is_fault = supplies > 1 || (ground && supplies > 0);
        if (is_fault && !was_fault) {
            std::string what = ground ? "supply switched onto ground pin " + std::to_string(p)
                                      : std::to_string(supplies) + " supplies on pin " + std::to_string(p);
            shorts_.push_back(what);
            event(EventKind::fault, what);
        }
        pins_[p] = s;
        const uint64_t bit = 1ull << (p - 1);
        weak_sockets_ = s.source == Source::weak_high ? weak_sockets_ | bit : weak_sockets_ & ~bit;
        show_chip(p, s, changed);
    }
    feed_chip(changed);
}

void Card::relatch(uint8_t id, uint8_t changed_bits) {
    PinChanges changed;
    for (uint8_t c = changed_bits; c; c &= static_cast<uint8_t>(c - 1)) {
        const int bit = __builtin_ctz(c);
        const int p = route_index.latch_pin[id - id_ttl][bit];
        SocketPin& s = pins_[p];
        if (electric(s.source)) continue;  // ground, a supply or the oscillator: the latch is not seen
        const uint64_t mask = 1ull << (p - 1);
        if ((regs_[id] >> bit) & 1) {
            s.source = Source::weak_high;
            s.volts = ttl_high_volts;
            weak_sockets_ |= mask;
        } else {
            s.source = Source::card_low;
            s.volts = 0.0;
            weak_sockets_ &= ~mask;
        }
        s.high = s.volts >= ttl_threshold;
        show_chip(p, s, changed);
    }
    feed_chip(changed);
}

// The chip sees the card's side of the pin: where it drives the pin
// itself, the weak high behind its driver.
void Card::show_chip(int p, const SocketPin& s, PinChanges& changed) {
    for (uint64_t q = package_pins_at_[p]; q; q &= q - 1) {
        const int cp = __builtin_ctzll(q) + 1;
        PinIn& in = chip_in_[static_cast<size_t>(cp)];
        if (in.volts == s.volts && in.high == s.high && in.source == s.source) continue;
        if (electric(in.source) || electric(s.source)) changed.electrics = true;
        in.volts = s.volts;
        in.high = s.high;
        in.source = s.source;
        changed.pins |= 1ull << (cp - 1);
    }
}

void Card::feed_chip(const PinChanges& changed) {
    if (!chip_) return;
    chip_->update(chip_in_.data(), clock_.ns, changed);
    // The chip's drivers act only where the card leaves the pin to a weak high.
    for (uint64_t m = driven_sockets_ & weak_sockets_; m; m &= m - 1) {
        const int s = __builtin_ctzll(m) + 1;
        SocketPin& sp = pins_[s];
        Drive d = chip_->drive(chip_pin_of_[s]);
        if (d == Drive::z) {
            sp.source = Source::weak_high;
            sp.volts = ttl_high_volts;
        } else {
            sp.source = Source::chip;
            sp.volts = d == Drive::high ? ttl_high_volts : 0.0;
        }
        sp.high = sp.volts >= ttl_threshold;
    }
}

void Card::event(EventKind kind, const std::string& text) {
    static const char* const names[] = {"fault", "damage", "power", "note", "unsaved"};
    std::string line = std::string(names[static_cast<int>(kind)]) + " " + text;
    if (trace_) std::fprintf(trace_, "# %llu %s\n", static_cast<unsigned long long>(clock_.ns), line.c_str());
    if (kind == EventKind::fault) faults_.push_back(line);
    if (kind == EventKind::damage) damage_.push_back(line);
    if (kind == EventKind::unsaved) {
        // The user must hear of it now, not only in a trace (at the end the
        // list that finish prints follows anyway).
        unsaved_.push_back(line);
        if (!finished_) std::fprintf(stderr, "all03 simulator: %s\n", line.c_str());
    }
}

void Card::finish() {
    if (finished_) return;
    finished_ = true;
    if (chip_) chip_->finish(clock_.ns);
    for (const std::string& d : damage_) std::fprintf(stderr, "all03 simulator: %s\n", d.c_str());
    tell_once(shorts_, "short: ", true);
    tell_once(unsaved_, "", false);
    if (trace_) std::fflush(trace_);
}

}  // namespace sim
