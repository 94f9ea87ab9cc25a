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
    void update(const sim::PinIn* pins, uint64_t now, const sim::PinChanges&) override {
        ++updates;
        last_12 = pins[1];
        last_40 = pins[2];
        last_ns = now;
    }
    sim::Drive drive(int p) const override { return p == 3 ? out7 : sim::Drive::z; }

    int updates = 0;
    sim::PinIn last_12, last_40;
    uint64_t last_ns = 0;
    sim::Drive out7 = sim::Drive::z;
};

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
