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

// The pins with a VCC switch, in the order of their bits: bits 0..7 of 0xED,
// then bits 0..5 of 0xEE.
constexpr int vcc_switch_pins[14] = {40, 36, 34, 32, 31, 30, 29, 28, 27, 26, 9, 7, 5, 1};

// The VCC switch of a pin: its index in vcc_switch_pins; -1 = none.
constexpr int vcc_switch_bit(int pin) {
    for (int i = 0; i < 14; ++i)
        if (vcc_switch_pins[i] == pin) return i;
    return -1;
}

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

bool layout_bit(const std::array<uint8_t, 256>& regs, uint8_t first, int pin) {
    return (regs[first + (pin - 1) / 8] >> ((pin - 1) % 8)) & 1;
}

}  // namespace

Card::Card(uint16_t base) : base_(base) {
    stuck_.fill(-1);
    recompute(all_pins);
}

Card::~Card() = default;

void Card::insert(std::unique_ptr<Chip> chip) {
    chip_ = std::move(chip);
    chip_pin_of_.fill(0);
    chip_in_.clear();
    if (chip_) {
        chip_->attach(this);
        chip_in_.resize(static_cast<size_t>(chip_->package_pins()) + 1);
        socket_of_.assign(chip_in_.size(), 0);
        for (int p = 1; p <= chip_->package_pins(); ++p) {
            int s = chip_->socket_pin(p);
            if (s >= 1 && s <= 40) {
                chip_pin_of_[s] = p;
                socket_of_[p] = s;
            }
        }
    }
    recompute(all_pins);
}

double Card::vcc_volts() const { return regs_[id_vcc] * vcc_step - converter_offset; }
double Card::vhh_volts() const { return regs_[id_vhh] * vhh_step - converter_offset; }
double Card::vop_volts() const { return regs_[id_vop] * vop_step - converter_offset; }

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
    if (id != id_f7) recompute(pins_of(id, changed));
}

uint8_t Card::read_register(uint8_t id) {
    if (id < id_ttl || id > id_ttl + 4) return 0xff;  // write-only or absent: floats
    feed_chip();
    uint8_t v = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int pin = (id - id_ttl) * 8 + bit + 1;
        bool high = stuck_[pin] >= 0 ? stuck_[pin] != 0 : pins_[pin].high;
        if (high) v = static_cast<uint8_t>(v | (1u << bit));
    }
    return v;
}

uint64_t Card::pins_of(uint8_t id, uint8_t changed) {
    auto bit = [](int pin) { return 1ull << (pin - 1); };
    if ((id >= id_ttl && id <= id_ttl + 4) || (id >= id_vop_en && id <= id_vop_en + 4) ||
        (id >= id_vhh_en && id <= id_vhh_en + 4))
        // The three banks start at 0xE0, 0xE8 and 0xF0: the low three bits are the byte number.
        return static_cast<uint64_t>(changed) << (8 * ((id - id_ttl) % 8));
    uint64_t m = 0;
    if (id == id_vcc_en || id == id_vcc_en + 1) {
        for (int b = 0; b < 8; ++b)
            if ((changed >> b) & 1) {
                int i = (id - id_vcc_en) * 8 + b;
                if (i < 14) m |= bit(vcc_switch_pins[i]);
            }
        return m;
    }
    if (id == id_other_en) {
        if (changed & 0x01) m |= bit(11) | bit(20) | bit(30);
        if (changed & 0x02) m |= bit(7);
        if (changed & 0x04) m |= bit(25);
        if (changed & 0x08) m |= bit(2) | bit(3);
        if (changed & 0x10) m |= bit(18) | bit(19);
        return m;
    }
    if (id == id_vhh_en_c) {
        for (int pin = 28; pin <= 32; ++pin)
            if ((changed >> (7 - (pin - 28))) & 1) m |= bit(pin);
        return m;
    }
    if (id == id_vhh_en_c + 1) return 0;
    return all_pins;  // a converter code
}

void Card::recompute(uint64_t which) {
    const uint8_t other = regs_[id_other_en];
    const double vcc = vcc_volts(), vhh = vhh_volts(), vop = vop_volts();
    for (uint64_t m = which; m; m &= m - 1) {
        const int p = __builtin_ctzll(m) + 1;
        SocketPin s;
        double volts = 0.0;
        int supplies = 0;
        auto add = [&](bool on, double v) {
            if (!on) return;
            ++supplies;
            volts = supplies == 1 ? v : std::max(volts, v);
        };
        const int vs = vcc_switch_bit(p);
        add(vs >= 0 && ((regs_[id_vcc_en + vs / 8] >> (vs % 8)) & 1), vcc);
        add(layout_bit(regs_, id_vhh_en, p), vhh);
        add(p >= 28 && p <= 32 && ((regs_[id_vhh_en_c] >> (7 - (p - 28))) & 1), vhh);
        add(layout_bit(regs_, id_vop_en, p), vop);
        add((p == 7 && (other & 0x02)) || (p == 25 && (other & 0x04)), vop);
        bool ground = (other & 0x01) ? (p == 11 || p == 30) : p == 20;
        bool osc = ((other & 0x08) && (p == 2 || p == 3)) || ((other & 0x10) && (p == 18 || p == 19));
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
        } else if (layout_bit(regs_, id_ttl, p)) {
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
    }
    feed_chip();
}

void Card::feed_chip() {
    if (!chip_) return;
    const int n = static_cast<int>(chip_in_.size()) - 1;
    for (int p = 1; p <= n; ++p) {
        int s = socket_of_[p];
        PinIn in;
        if (s >= 1 && s <= 40) {
            const SocketPin& sp = pins_[s];
            if (sp.source == Source::chip) {
                // Its own driver aside, the chip sees the card's weak high.
                in.volts = ttl_high_volts;
                in.high = true;
                in.source = Source::weak_high;
            } else {
                in.volts = sp.volts;
                in.high = sp.high;
                in.source = sp.source;
            }
        }
        chip_in_[p] = in;
    }
    chip_->update(chip_in_.data(), clock_.ns);
    // The chip's drivers act only where the card leaves the pin to a weak high.
    for (int s = 1; s <= 40; ++s) {
        int p = chip_pin_of_[s];
        if (!p) continue;
        SocketPin& sp = pins_[s];
        if (sp.source != Source::weak_high && sp.source != Source::chip) continue;
        Drive d = chip_->drive(p);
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
