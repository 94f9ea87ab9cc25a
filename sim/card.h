// The simulated ALL03 card: its two ports at the jumpered base, its
// registers, and the socket's electrics (latches, supplies, ground,
// oscillator) together with the chip in the socket.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"
#include "clock.h"

namespace sim {

// One resolved socket pin.
struct SocketPin {
    double volts = 0.0;
    bool high = false;
    Source source = Source::card_low;
    int supplies = 0;  // how many supplies are switched onto it
};

// One port access, for tests that look at the order of writes.
struct PortAccess {
    uint64_t ns;
    bool out;
    uint16_t port;
    uint8_t value;
};

class Card : public EventSink {
public:
    static constexpr uint16_t default_base = 0x2e0;

    explicit Card(uint16_t base = default_base);
    ~Card() override;

    // The ISA bus: every access costs one ISA cycle of virtual time.
    void out(uint16_t port, uint8_t value);
    uint8_t in(uint16_t port);

    uint16_t base() const { return base_; }

    // The chip in the socket; nullptr empties it.
    void insert(std::unique_ptr<Chip> chip);
    Chip* chip() const { return chip_.get(); }

    VirtualClock& clock() { return clock_; }
    uint64_t now() const { return clock_.ns; }
    void advance(uint64_t ns) { clock_.advance(ns); }

    // Trace: one line per port access, "<ns> o|i <port> <value>" in
    // lower-case hex, and events as lines starting with '#'.
    void set_trace(std::FILE* trace) { trace_ = trace; }
    // Tests: called for every port access.
    void set_observer(std::function<void(const PortAccess&)> observer) {
        observer_ = std::move(observer);
    }

    // The last byte written to a register (the card's own view of it).
    uint8_t reg(uint8_t id) const { return regs_[id]; }
    // A socket pin as it stands now (1..40).
    const SocketPin& pin(int socket_pin) const { return pins_[socket_pin]; }
    // Supply voltages from the converter codes: code x step - 0.6 V.
    double vcc_volts() const { return vcc_volts_; }
    double vhh_volts() const { return vhh_volts_; }
    double vop_volts() const { return vop_volts_; }

    // Fault injection: the level of a socket pin reads back stuck (0 or 1),
    // whatever drives it; -1 frees it.
    void stick_pin(int socket_pin, int level);

    // Events seen so far, as their trace lines without the '#'.
    const std::vector<std::string>& faults() const { return faults_; }
    const std::vector<std::string>& damage() const { return damage_; }
    const std::vector<std::string>& unsaved() const { return unsaved_; }
    // Shorts the socket saw (two supplies on a pin, a supply onto ground).
    const std::vector<std::string>& shorts() const { return shorts_; }

    // The program ends: the chip's last word; damage, shorts and unsaved
    // state reported on stderr.
    void finish();
    // True once the chip could not save its state: the program must not end
    // as if all went well.
    bool lost_state() const { return !unsaved_.empty(); }

    void event(EventKind kind, const std::string& text) override;

private:
    void write_register(uint8_t id, uint8_t value);
    uint8_t read_register(uint8_t id);
    static constexpr uint64_t all_pins = (1ull << 40) - 1;
    // Socket pins (bit p - 1) that the changed bits of a register reach.
    static uint64_t pins_of(uint8_t id, uint8_t changed);
    // Resolves the socket pins `which` from the registers, then lets the
    // chip see what changed and drive its outputs.
    void recompute(uint64_t which);
    // The same for a change of latch bits only: a latch decides only the
    // pins that nothing stronger drives.
    void relatch(uint8_t id, uint8_t changed);
    // Pin p as the chip sees it is now `s`: noted in `changed`.
    void show_chip(int p, const SocketPin& s, PinChanges& changed);
    // The chip's update with `changed`, then its drivers onto the pins the
    // card leaves to a weak high.
    void feed_chip(const PinChanges& changed);
    void converter_volts();
    void record(bool out, uint16_t port, uint8_t value);

    uint16_t base_;
    uint8_t selected_ = 0;
    std::array<uint8_t, 256> regs_{};
    std::array<SocketPin, 41> pins_{};
    std::array<int8_t, 41> stuck_{};
    double vcc_volts_ = 0.0, vhh_volts_ = 0.0, vop_volts_ = 0.0;
    std::array<int, 41> chip_pin_of_{};  // socket pin -> package pin, 0 = none
    std::array<uint64_t, 41> package_pins_at_{};  // socket pin -> package pins (bit p - 1) on it
    uint64_t driven_sockets_ = 0;        // socket pins (bit s - 1) whose package pin the chip can drive
    uint64_t weak_sockets_ = 0;          // socket pins the card leaves to the latch's weak high
    bool chip_fresh_ = false;            // just inserted: its first update is a full one
    std::vector<PinIn> chip_in_;         // what the chip sees, kept between updates
    std::unique_ptr<Chip> chip_;
    VirtualClock clock_;
    std::FILE* trace_ = nullptr;
    std::function<void(const PortAccess&)> observer_;
    std::vector<std::string> faults_;
    std::vector<std::string> damage_;
    std::vector<std::string> unsaved_;
    std::vector<std::string> shorts_;
    bool finished_ = false;
};

}  // namespace sim
