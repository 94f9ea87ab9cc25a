// In-process runs of borage's routines on a simulated card, with the
// parallel bus decoded from the card's latch writes: each load strobed in
// by XTAL1, each WR low phase, each byte read under OE and each RDY/BSY poll.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "all03.h"
#include "bus.h"
#include "card_fixture.h"
#include "lock_fuse.h"
#include "memory.h"
#include "sleep.h"

namespace boragetest {

// The module's state as at program start.
inline void reset_module() {
    borage::fstrt = borage::spien = borage::lock_bit_1 = borage::lock_bit_2 = 1;
    std::memset(borage::signature, 0, sizeof borage::signature);
    std::memset(borage::flash, 0, sizeof borage::flash);
    std::memset(borage::eeprom, 0, sizeof borage::eeprom);
    std::strcpy(borage::flash_file_name, "flash90.bin");
    std::strcpy(borage::eeprom_file_name, "eeprom90.bin");
}

// What the chip sees on its parallel bus. Socket pins 1..8 are register
// 0xE0; in 0xE1 pin 11 (RDY/BSY) is bit 2, OE (12) bit 3, WR (13) bit 4,
// BS (14) bit 5, XA0 (15) bit 6, XA1 (16) bit 7; XTAL1 (19) is bit 2 of 0xE2.
class ParallelDecoder {
public:
    struct Event {
        std::string text;  // "C80", "AH0f", "AL00", "DL34", "DH12", "N", "W3", "RL", "RH"
        uint64_t ns;       // the strobe's rise, WR's fall, or the read
        uint64_t low_ns;   // WR events: how long WR stayed low
    };

    void attach(all03test::WireDecoder& wire, sim::Card& card) {
        card_ = &card;
        for (int i = 0; i < 3; ++i) latch_[i] = card.reg(static_cast<uint8_t>(0xe0 + i));
        wire.also = [this](const sim::PortAccess& a) { on_access(a); };
    }
    void clear() {
        events.clear();
        polls = 0;
        first_poll_ns = 0;
    }
    // The events as one text, separated by blanks.
    std::string text() const {
        std::string s;
        for (const Event& e : events) s += (s.empty() ? "" : " ") + e.text;
        return s;
    }
    int count(const std::string& what) const {
        int n = 0;
        for (const Event& e : events) n += e.text == what;
        return n;
    }
    int count_prefix(char c) const {
        int n = 0;
        for (const Event& e : events) n += !e.text.empty() && e.text[0] == c;
        return n;
    }

    std::vector<Event> events;
    long polls = 0;  // reads of 0xE1 with RDY/BSY released
    uint64_t first_poll_ns = 0;

private:
    int bit(int reg, int b) const { return (latch_[reg] >> b) & 1; }

    void on_access(const sim::PortAccess& a) {
        const uint16_t base = card_->base();
        if (a.port == base) {
            if (a.out) selected_ = a.value;
            return;
        }
        if (a.port != static_cast<uint16_t>(base + 2)) return;
        if (!a.out) {
            if (selected_ == 0xe0 && !bit(1, 3)) events.push_back({bit(1, 5) ? "RH" : "RL", a.ns, 0});
            if (selected_ == 0xe1 && bit(1, 2) && polls++ == 0) first_poll_ns = a.ns;
            return;
        }
        if (selected_ == 0xf1) {
            // WR phases count only while RESET has its 12 V: the reset
            // drops VHH before it clears the latches.
            vhh_on_ = a.value & 0x01;
            if (!vhh_on_) wr_low_writes_ = 0;
        }
        if (selected_ < 0xe0 || selected_ > 0xe2) return;
        const int r = selected_ - 0xe0;
        const uint8_t before = latch_[r];
        latch_[r] = a.value;
        if (r == 2 && !(before & 0x04) && (a.value & 0x04)) strobe(a.ns);
        if (r == 1 && vhh_on_) {
            const bool wr_was = before & 0x10, wr_now = a.value & 0x10;
            if (wr_was && !wr_now) {
                wr_low_since_ = a.ns;
                wr_low_writes_ = 1;
            } else if (!wr_was && !wr_now) {
                ++wr_low_writes_;
            } else if (!wr_was && wr_now && wr_low_writes_ > 0) {
                events.push_back({"W" + std::to_string(wr_low_writes_), wr_low_since_, a.ns - wr_low_since_});
                wr_low_writes_ = 0;
            }
        }
    }

    void strobe(uint64_t ns) {
        const int xa1 = bit(1, 7), xa0 = bit(1, 6);
        const char bs = bit(1, 5) ? 'H' : 'L';
        char text[8];
        if (xa1 && !xa0)
            std::snprintf(text, sizeof text, "C%02x", latch_[0]);
        else if (!xa1 && !xa0)
            std::snprintf(text, sizeof text, "A%c%02x", bs, latch_[0]);
        else if (!xa1 && xa0)
            std::snprintf(text, sizeof text, "D%c%02x", bs, latch_[0]);
        else
            std::snprintf(text, sizeof text, "N");
        events.push_back({text, ns, 0});
    }

    sim::Card* card_ = nullptr;
    uint8_t selected_ = 0;
    uint8_t latch_[3] = {};
    uint64_t wr_low_since_ = 0;
    int wr_low_writes_ = 0;
    bool vhh_on_ = false;
};

class BorageTest : public all03test::CardTest {
protected:
    void reset_module() override { boragetest::reset_module(); }
    void SetUp() override {
        all03test::CardTest::SetUp();
        bus.attach(wire, *card);
    }
    // Runs a chip command with Enter at its insert prompt.
    std::string command(void (*routine)()) { return run("\n", routine); }

    ParallelDecoder bus;
};

using all03test::contains;

inline const std::string insert_prompt = "\nInsert AT90S8515 and press <ENTER>\n\n";
inline const std::string err_prefix = "\n\a* ALL03 Error - ";

}  // namespace boragetest
