// The simulated card: port decoding, register read-back, the socket's
// electrics and the hand-over to a chip model.
#include "card.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t base = 0x2e0;

void wr(sim::Card& c, uint8_t id, uint8_t v) {
    c.out(base, id);
    c.out(base + 2, v);
}

uint8_t rd(sim::Card& c, uint8_t id) {
    c.out(base, id);
    return c.in(base + 2);
}

// A chip that records what it sees on two package pins and drives a third.
class ProbeChip : public sim::Chip {
public:
    const char* name() const override { return "probe"; }
    int package_pins() const override { return 3; }
    int socket_pin(int p) const override { return p == 1 ? 12 : p == 2 ? 40 : 7; }
    void update(const sim::PinIn* pins, uint64_t now, const sim::PinChanges& changed) override {
        ++updates;
        last_12 = pins[1];
        last_40 = pins[2];
        last_ns = now;
        last_changed = changed;
    }
    sim::Drive drive(int p) const override {
        ++drive_asked[p];
        return p == 3 ? out7 : sim::Drive::z;
    }
    uint64_t outputs() const override { return 1u << 2; }  // package pin 3 only

    int updates = 0;
    sim::PinChanges last_changed;
    mutable int drive_asked[4] = {};
    sim::PinIn last_12, last_40;
    uint64_t last_ns = 0;
    sim::Drive out7 = sim::Drive::z;
};

// Every register bit reaches the socket pins of the card's wiring: one
// bit at a time, the pins that take its source.
TEST(Card, EveryRoutingBitReachesItsPins) {
    const struct {
        uint8_t id, value;
        std::vector<int> pins;
        sim::Source source;
    } cases[] = {
        {0xed, 0x01, {40}, sim::Source::supply},  {0xed, 0x02, {36}, sim::Source::supply},
        {0xed, 0x04, {34}, sim::Source::supply},  {0xed, 0x08, {32}, sim::Source::supply},
        {0xed, 0x10, {31}, sim::Source::supply},  {0xed, 0x20, {30}, sim::Source::supply},
        {0xed, 0x40, {29}, sim::Source::supply},  {0xed, 0x80, {28}, sim::Source::supply},
        {0xee, 0x01, {27}, sim::Source::supply},  {0xee, 0x02, {26}, sim::Source::supply},
        {0xee, 0x04, {9}, sim::Source::supply},   {0xee, 0x08, {7}, sim::Source::supply},
        {0xee, 0x10, {5}, sim::Source::supply},   {0xee, 0x20, {1}, sim::Source::supply},
        {0xee, 0xc0, {}, sim::Source::supply},    // no such switches
        {0xe8, 0x01, {1}, sim::Source::supply},   {0xec, 0x80, {40}, sim::Source::supply},
        {0xf0, 0x02, {2}, sim::Source::supply},   {0xf4, 0x40, {39}, sim::Source::supply},
        {0xf5, 0x80, {28}, sim::Source::supply},  {0xf5, 0x08, {32}, sim::Source::supply},
        {0xf5, 0x07, {}, sim::Source::supply},    // bits 0 to 2 do not exist
        {0xef, 0x02, {7}, sim::Source::supply},   {0xef, 0x04, {25}, sim::Source::supply},
        {0xef, 0x08, {2, 3}, sim::Source::oscillator}, {0xef, 0x10, {18, 19}, sim::Source::oscillator},
        {0xef, 0x01, {11, 30}, sim::Source::ground},
    };
    for (const auto& c : cases) {
        sim::Card card;
        wr(card, 0xe7, 139);
        wr(card, 0xe6, 210);
        wr(card, 0xe5, 126);
        wr(card, c.id, c.value);
        std::vector<int> got;
        for (int p = 1; p <= 40; ++p)
            if (card.pin(p).source == c.source) got.push_back(p);
        EXPECT_EQ(got, c.pins) << std::hex << int(c.id) << " " << int(c.value);
    }
}

TEST(Card, DecodesOnlyItsTwoPortsAtItsBase) {
    sim::Card card(0x2a0);
    EXPECT_EQ(card.in(0x2a0), 0xff);  // the id port is write-only
    card.out(0x2a0, 0xe0);
    EXPECT_EQ(card.in(0x2a2), 0x00);  // latch byte 0 after power-on
    card.out(0x2a0, 0xe5);
    EXPECT_EQ(card.in(0x2a2), 0xff);  // write-only registers read 0xFF
    // Another base sees a floating bus.
    card.out(0x2e0, 0xe0);
    EXPECT_EQ(card.in(0x2e2), 0xff);
    EXPECT_EQ(card.in(0x123), 0xff);
}

TEST(Card, ReadBackOfEveryRegisterId) {
    sim::Card card;
    for (int id = 0; id < 256; ++id) {
        uint8_t v = rd(card, static_cast<uint8_t>(id));
        if (id >= 0xe0 && id <= 0xe4)
            EXPECT_EQ(v, 0x00) << std::hex << id;
        else
            EXPECT_EQ(v, 0xff) << std::hex << id;
    }
}

TEST(Card, LatchOneIsAWeakHighLatchZeroDrivesLow) {
    sim::Card card;
    wr(card, 0xe1, 0x08);  // pin 12 high
    EXPECT_EQ(rd(card, 0xe1), 0x08);
    EXPECT_EQ(card.pin(12).source, sim::Source::weak_high);
    EXPECT_TRUE(card.pin(12).high);
    wr(card, 0xe1, 0x00);
    EXPECT_EQ(card.pin(12).source, sim::Source::card_low);
    EXPECT_EQ(rd(card, 0xe1), 0x00);
}

TEST(Card, GroundFollowsTheSelectBit) {
    sim::Card card;
    wr(card, 0xe2, 0xff);  // pins 17..24 weak high
    EXPECT_EQ(rd(card, 0xe2), 0xf7) << "pin 20 is ground after reset";
    wr(card, 0xef, 0x01);  // ground on 11 and 30 instead
    EXPECT_EQ(rd(card, 0xe2), 0xff);
    wr(card, 0xe1, 0xff);
    wr(card, 0xe3, 0xff);
    EXPECT_EQ(rd(card, 0xe1), 0xfb);  // pin 11 = byte 1 bit 2
    EXPECT_EQ(rd(card, 0xe3), 0xdf);  // pin 30 = byte 3 bit 5
}

TEST(Card, SuppliesTakeTheirConverterVoltageAndWinOverTheLatch) {
    sim::Card card;
    wr(card, 0xe7, 139);   // VCC code 139
    wr(card, 0xed, 0x01);  // VCC onto pin 40, whose latch is still 0
    EXPECT_NEAR(card.pin(40).volts, 139 * 0.04 - 0.6, 1e-9);
    EXPECT_EQ(card.pin(40).source, sim::Source::supply);
    EXPECT_TRUE(rd(card, 0xe4) & 0x80);
    wr(card, 0xe6, 210);   // VHH 12 V onto pin 9
    wr(card, 0xf1, 0x01);
    EXPECT_NEAR(card.pin(9).volts, 210 * 0.06 - 0.6, 1e-9);
    wr(card, 0xe5, 126);   // VOP onto pin 25 through its extra path
    wr(card, 0xef, 0x04);
    EXPECT_NEAR(card.pin(25).volts, 126 * 0.1 - 0.6, 1e-9);
    wr(card, 0xf5, 0x80);  // second VHH path reaches pin 28
    EXPECT_NEAR(card.pin(28).volts, 210 * 0.06 - 0.6, 1e-9);
    EXPECT_TRUE(card.faults().empty()) << card.faults()[0];
}

TEST(Card, TwoSuppliesOnOnePinOrOneOnGroundAreFaults) {
    sim::Card card;
    std::FILE* trace = std::tmpfile();
    card.set_trace(trace);
    wr(card, 0xed, 0x20);  // VCC onto pin 30
    wr(card, 0xf3, 0x20);  // and VHH too
    ASSERT_EQ(card.faults().size(), 1u);
    EXPECT_NE(card.faults()[0].find("2 supplies on pin 30"), std::string::npos);
    wr(card, 0xf3, 0x00);
    wr(card, 0xf2, 0x08);  // VHH onto pin 20, the ground
    ASSERT_EQ(card.faults().size(), 2u);
    EXPECT_NE(card.faults()[1].find("ground pin 20"), std::string::npos);
    std::rewind(trace);
    char line[256];
    int events = 0;
    while (std::fgets(line, sizeof line, trace))
        if (line[0] == '#') ++events;
    EXPECT_EQ(events, 2);
    std::fclose(trace);
}

TEST(Card, ShortsAreToldAtExitOncePerKind) {
    sim::Card card;
    for (int i = 0; i < 3; ++i) {  // the same short from three commands
        wr(card, 0xed, 0x20);      // VCC onto pin 30
        wr(card, 0xf3, 0x20);      // and VHH too
        wr(card, 0xed, 0x00);
        wr(card, 0xf3, 0x00);
    }
    wr(card, 0xf2, 0x08);  // VHH onto pin 20, the ground
    testing::internal::CaptureStderr();
    card.finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "all03 simulator: short: 2 supplies on pin 30 (3 times)\n"
              "all03 simulator: short: supply switched onto ground pin 20\n");
    EXPECT_FALSE(card.lost_state());
}

// A chip that cannot save its state at its first update, nor when the
// program ends.
class UnsavedChip : public sim::Chip {
public:
    const char* name() const override { return "unsaved"; }
    int package_pins() const override { return 1; }
    int socket_pin(int) const override { return 40; }
    void update(const sim::PinIn*, uint64_t, const sim::PinChanges&) override {
        if (!told_) report(sim::EventKind::unsaved, what);
        told_ = true;
    }
    void finish(uint64_t) override { report(sim::EventKind::unsaved, what); }
    const char* what = "unsaved: state file x.sim not saved: Permission denied";
    sim::Drive drive(int) const override { return sim::Drive::z; }

private:
    bool told_ = false;
};

TEST(Card, UnsavedStateIsToldAtOnceAndAgainAtExit) {
    sim::Card card;
    std::FILE* trace = std::tmpfile();
    card.set_trace(trace);
    testing::internal::CaptureStderr();
    card.insert(std::make_unique<UnsavedChip>());
    const std::string line = "all03 simulator: unsaved unsaved: state file x.sim not saved: Permission denied\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(card.lost_state());
    ASSERT_EQ(card.unsaved().size(), 1u);
    // At the end, once: the failed save at exit is the same loss.
    testing::internal::CaptureStderr();
    card.finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(card.unsaved().size(), 2u);
    std::rewind(trace);
    char buf[256];
    std::string all;
    while (std::fgets(buf, sizeof buf, trace)) all += buf;
    EXPECT_NE(all.find(" unsaved unsaved: state file x.sim not saved"), std::string::npos) << all;
    std::fclose(trace);
}

TEST(Card, OscillatorReachesItsPinPairs) {
    sim::Card card;
    wr(card, 0xef, 0x10);
    EXPECT_EQ(card.pin(18).source, sim::Source::oscillator);
    EXPECT_EQ(card.pin(19).source, sim::Source::oscillator);
    EXPECT_EQ(card.pin(2).source, sim::Source::card_low);
    wr(card, 0xef, 0x08);
    EXPECT_EQ(card.pin(2).source, sim::Source::oscillator);
    EXPECT_EQ(card.pin(18).source, sim::Source::card_low);
}

TEST(Card, TraceLinesHaveTheFixedForm) {
    sim::Card card;
    std::FILE* trace = std::tmpfile();
    card.set_trace(trace);
    card.out(0x2e0, 0xe7);
    card.out(0x2e2, 0x8b);
    card.in(0x2e2);
    std::rewind(trace);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, trace);
    std::fclose(trace);
    EXPECT_EQ(std::string(buf, n), "1000 o 2e0 e7\n2000 o 2e2 8b\n3000 i 2e2 ff\n");
}

TEST(Card, EveryPortAccessCostsOneIsaCycle) {
    sim::Card card;
    for (int i = 0; i < 10; ++i) card.out(0x300, 0);
    card.in(0x300);
    EXPECT_EQ(card.now(), 11 * sim::isa_cycle_ns);
}

TEST(Card, ChipSeesItsPinsAndDrivesOnlyWhereTheLatchIsHigh) {
    sim::Card card;
    auto owned = std::make_unique<ProbeChip>();
    ProbeChip* chip = owned.get();
    card.insert(std::move(owned));
    wr(card, 0xe7, 139);
    wr(card, 0xed, 0x01);
    EXPECT_EQ(chip->last_40.source, sim::Source::supply);
    EXPECT_NEAR(chip->last_40.volts, 4.96, 1e-9);
    wr(card, 0xe1, 0x08);
    EXPECT_TRUE(chip->last_12.high);
    EXPECT_EQ(chip->last_ns, card.now());

    chip->out7 = sim::Drive::low;
    wr(card, 0xe0, 0x40);  // pin 7 latch 1: the chip pulls it down
    EXPECT_EQ(rd(card, 0xe0) & 0x40, 0);
    chip->out7 = sim::Drive::z;
    EXPECT_EQ(rd(card, 0xe0) & 0x40, 0x40);
    chip->out7 = sim::Drive::high;
    wr(card, 0xe0, 0x00);  // the card's low driver wins over the chip
    EXPECT_EQ(rd(card, 0xe0) & 0x40, 0);
}

TEST(Card, UnchangedRegisterWritesDoNotReachTheChip) {
    sim::Card card;
    auto owned = std::make_unique<ProbeChip>();
    ProbeChip* chip = owned.get();
    card.insert(std::move(owned));
    wr(card, 0xe1, 0x08);
    int before = chip->updates;
    wr(card, 0xe1, 0x08);
    EXPECT_EQ(chip->updates, before);
}

// The chip hears which of its pins changed, and whether a supply, ground
// or the oscillator did; the card asks only its outputs for a driver.
TEST(Card, TheChipIsToldWhatChanged) {
    sim::Card card;
    auto owned = std::make_unique<ProbeChip>();
    ProbeChip* chip = owned.get();
    card.insert(std::move(owned));
    EXPECT_TRUE(chip->last_changed.electrics) << "a chip just inserted checks everything";
    EXPECT_EQ(chip->last_changed.pins, 0b111u);
    const struct {
        const char* what;
        uint8_t id, value;
        uint64_t pins;
        bool electrics;
    } steps[] = {
        {"pin 12's latch (package pin 1)", 0xe1, 0x08, 0b001, false},
        {"pin 13's latch, not wired to the chip", 0xe1, 0x18, 0, false},
        {"VCC code, VCC still off", 0xe7, 139, 0, false},
        {"VCC onto pin 40 (package pin 2)", 0xed, 0x01, 0b010, true},
        {"pin 40's latch under VCC", 0xe4, 0x80, 0, false},
        {"another VCC code, VCC on", 0xe7, 140, 0b010, true},
        {"the ground moved off pin 20", 0xef, 0x01, 0, false},
        {"pin 7's latch (package pin 3)", 0xe0, 0x40, 0b100, false},
        {"VCC off", 0xed, 0x00, 0b010, true},
    };
    for (const auto& st : steps) {
        const int before = chip->updates;
        wr(card, st.id, st.value);
        EXPECT_EQ(chip->updates, before + 1) << st.what;
        EXPECT_EQ(chip->last_changed.pins, st.pins) << st.what;
        EXPECT_EQ(chip->last_changed.electrics, st.electrics) << st.what;
    }
    rd(card, 0xe0);  // a read updates the chip with nothing changed
    EXPECT_EQ(chip->last_changed.pins, 0u);
    EXPECT_FALSE(chip->last_changed.electrics);
    EXPECT_EQ(chip->drive_asked[1] + chip->drive_asked[2], 0);
    EXPECT_GT(chip->drive_asked[3], 0);
}

TEST(Card, StuckPinReadsBackItsLevel) {
    sim::Card card;
    card.stick_pin(3, 1);
    EXPECT_EQ(rd(card, 0xe0), 0x04);
    card.stick_pin(3, -1);
    EXPECT_EQ(rd(card, 0xe0), 0x00);
}

TEST(Card, TicksAtThePcTimerRate) {
    EXPECT_EQ(sim::ticks_at(0), 0);
    EXPECT_EQ(sim::ticks_at(1000000000ull), 18);             // 18.2065 ticks a second
    EXPECT_EQ(sim::ticks_at(3600ull * 1000000000ull), 65543);  // an hour
    EXPECT_EQ(sim::ticks_at(86400ull * 1000000000ull), 0);     // midnight wraps
}

}  // namespace
