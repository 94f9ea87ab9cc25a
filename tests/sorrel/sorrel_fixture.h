// In-process runs of sorrel's routines on a simulated card: keys from a
// script, standard output captured, and the instruction bytes clocked out
// on MOSI decoded from the card's latch writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "all03.h"
#include "card.h"
#include "chips.h"
#include "memory.h"
#include "models.h"
#include "platform.h"
#include "serial.h"
#include "sim_backend.h"
#include "sleep.h"

namespace sorreltest {

// One byte as the chip saw it on MOSI, with the virtual time of its last
// rising SCK edge.
struct WireByte {
    uint8_t value;
    uint64_t ns;
};

// Decodes what the programmer clocks out: MOSI sampled at every rising edge
// of SCK, eight edges a byte, from the latch register writes.
class WireDecoder {
public:
    void watch(sim::Card& card) {
        card.set_observer([this, &card](const sim::PortAccess& a) { on_access(card, a); });
    }
    void clear() {
        bytes.clear();
        mosi_at_edges.clear();
        edges = 0;
        bits_ = 0;
        nbits_ = 0;
        miso_reads = 0;
    }
    // Sets the pins to follow from the module's current pin globals.
    void follow_module_pins() {
        mosi_ = sorrel::pin_mosi;
        sck_ = sorrel::pin_sck;
        miso_ = sorrel::pin_miso;
    }
    // The decoded bytes in groups of four, as instructions.
    std::vector<std::vector<uint8_t>> instructions() const {
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            out.push_back({bytes[i].value, bytes[i + 1].value, bytes[i + 2].value, bytes[i + 3].value});
        return out;
    }
    int mosi_level() const { return bit(latch_[reg(mosi_)], mosi_); }
    int sck_level() const { return bit(latch_[reg(sck_)], sck_); }

    // Called for every access after the decoder has seen it (tests that
    // also watch the supplies).
    std::function<void(const sim::PortAccess&)> also;

    std::vector<WireByte> bytes;
    std::vector<int> mosi_at_edges;  // MOSI level at every rising SCK edge
    long edges = 0;                  // rising SCK edges seen
    long miso_reads = 0;             // reads of MISO's latch register

private:
    static int reg(int pin) { return (pin - 1) / 8; }
    static int bit(uint8_t v, int pin) { return (v >> ((pin - 1) % 8)) & 1; }

    void on_access(sim::Card& card, const sim::PortAccess& a) {
        decode(card, a);
        if (also) also(a);
    }

    void decode(sim::Card& card, const sim::PortAccess& a) {
        if (a.out && a.port == card.base()) {
            selected_ = a.value;
            return;
        }
        if (a.port != static_cast<uint16_t>(card.base() + 2) || selected_ < 0xe0 || selected_ > 0xe4) return;
        const int r = selected_ - 0xe0;
        if (!a.out) {
            if (r == reg(miso_)) ++miso_reads;
            return;
        }
        const int sck_before = sck_level();
        latch_[r] = a.value;
        if (r == reg(sck_) && !sck_before && sck_level()) {
            ++edges;
            const int m = mosi_level();
            mosi_at_edges.push_back(m);
            bits_ = static_cast<uint8_t>((bits_ << 1) | m);
            if (++nbits_ == 8) {
                bytes.push_back({bits_, a.ns});
                bits_ = 0;
                nbits_ = 0;
            }
        }
    }

    int selected_ = 0;
    uint8_t latch_[5] = {};
    int mosi_ = 6, sck_ = 8, miso_ = 7;
    uint8_t bits_ = 0;
    int nbits_ = 0;
};

// Leaves the delay loop uncalibrated, as after a failed speed test: the
// calibration runs on a PC timer that never advances, and its first busy
// step cuts it short (a frozen timer would fail only after billions of
// steps; the result, one_ms = 0, is the same).
inline void uncalibrate(sim::Card& card) {
    struct CutShort {};
    class FrozenTimer : public platform::Backend {
    public:
        explicit FrozenTimer(sim::Card& c) : card_(c) {}
        void out(uint16_t port, uint8_t value) override { card_.out(port, value); }
        uint8_t in(uint16_t port) override { return card_.in(port); }
        int32_t ticks() override { return 1000; }
        void step() override { throw CutShort{}; }

    private:
        sim::Card& card_;
    };
    FrozenTimer frozen(card);
    platform::Backend& previous = platform::backend();
    platform::use_backend(&frozen);
    try {
        test_timer();
    } catch (const CutShort&) {
    }
    platform::use_backend(&previous);
}

// The module's state as at program start.
inline void reset_module() {
    sorrel::select_model_8515();
    sorrel::lock_bit_1 = sorrel::lock_bit_2 = sorrel::spien = sorrel::fstrt = sorrel::rcen = 1;
    std::memset(sorrel::signature, 0, sizeof sorrel::signature);
    std::memset(sorrel::flash, 0, sizeof sorrel::flash);
    std::memset(sorrel::eeprom, 0, sizeof sorrel::eeprom);
    std::strcpy(sorrel::flash_file_name, "flash90.bin");
    std::strcpy(sorrel::eeprom_file_name, "eeprom90.bin");
}

class SorrelTest : public ::testing::Test {
protected:
    // The chip in the socket, by its ALL03_SIM name; "none" leaves it empty.
    virtual std::string chip_name() const { return "none"; }
    virtual sim::Options chip_options() const { return {}; }

    void SetUp() override {
        card = std::make_unique<sim::Card>();
        sim::Options options = chip_options();
        std::string error;
        std::unique_ptr<sim::Chip> chip = sim::make_chip(chip_name(), options, error);
        ASSERT_EQ(error, "");
        card->insert(std::move(chip));
        backend = std::make_unique<platform::SimBackend>(*card, 0);
        platform::use_backend(backend.get());
        install_keys();
        all03_init_h();
        all03_set_base_address(sim::Card::default_base);
        all03_init_h();
        // Calibrated once for the whole binary; the virtual clock makes it exact.
        if (get_one_ms() == 0) {
            ASSERT_EQ(test_timer(), 0);
        }
        reset_module();
        wire.watch(*card);
        wire.follow_module_pins();
    }

    void TearDown() override {
        // No command may harm the chip in the socket.
        for (const std::string& d : card->damage()) ADD_FAILURE() << d;
        card->set_observer(nullptr);
        platform::use_key_source(nullptr);
        platform::use_backend(nullptr);
    }

    // A fresh key stream; a lone Esc at the end of the last script left the
    // end of input read ahead.
    void install_keys() {
        platform::use_key_source([this] {
            if (key_pos < keys.size()) return static_cast<int>(static_cast<unsigned char>(keys[key_pos++]));
            return -1;  // ends the test program: a test ran out of keys
        });
    }

    // Runs f with `k` as the key script and returns what it printed.
    template <class F>
    std::string run(const std::string& k, F f) {
        keys = k;
        key_pos = 0;
        install_keys();
        testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(key_pos, keys.size()) << "keys left unread";
        return out;
    }

    // Nothing is powered and every latch is low: the programmer's reset state.
    void expect_programmer_off() {
        for (int id = 0xe0; id <= 0xe4; ++id) EXPECT_EQ(card->reg(static_cast<uint8_t>(id)), 0) << std::hex << id;
        for (int id = 0xe8; id <= 0xf6; ++id) EXPECT_EQ(card->reg(static_cast<uint8_t>(id)), 0) << std::hex << id;
        EXPECT_EQ(card->reg(0xe7), 0);
    }

    std::unique_ptr<sim::Card> card;
    std::unique_ptr<platform::SimBackend> backend;
    WireDecoder wire;
    std::string keys;
    size_t key_pos = 0;
};

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

}  // namespace sorreltest

namespace sorreltest {
inline int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}
}  // namespace sorreltest
