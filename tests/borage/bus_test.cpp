// The parallel bus layer of borage on an empty socket (a released pin then
// reads high) or with pins stuck: the power-up and its pin levels, the load
// steps, the read under OE, the WR pulse and the RDY/BSY poll.
#include "borage_fixture.h"

namespace boragetest {
namespace {

class BorageBus : public BorageTest {};

TEST_F(BorageBus, PowerUpSwitchesOnlyPins9_20_40AndLeavesThePinTableLevels) {
    wire.clear();
    borage::chip_init();
    // Converter codes: 5.0 V is 139 on the VCC scale, 12.0 V 210 on VHH's.
    EXPECT_EQ(card->reg(0xe7), 139);
    EXPECT_EQ(card->reg(0xe6), 210);
    // Switches: VCC on pin 40 (0xED bit 0), VHH on pin 9 (0xF1 bit 0),
    // ground on pin 20 (0xEF bit 0 clear), no VOP, no oscillator.
    EXPECT_EQ(card->reg(0xed), 0x01);
    EXPECT_EQ(card->reg(0xee), 0x00);
    for (uint8_t id : {0xf0, 0xf2, 0xf3, 0xf4}) EXPECT_EQ(card->reg(id), 0) << std::hex << int(id);
    EXPECT_EQ(card->reg(0xf1), 0x01);
    for (uint8_t id = 0xe8; id <= 0xec; ++id) EXPECT_EQ(card->reg(id), 0) << std::hex << int(id);
    EXPECT_EQ(card->reg(0xef), 0x00);
    EXPECT_EQ(wire.find_write(0xf5, 0), -1) << "pin 9 has no second VHH path";
    // Latches: PB released (0xFF); in 0xE1 RESET (bit 0), RDY/BSY, OE, WR,
    // BS, XA0, XA1 (bits 2..7) high, pin 10 low; in 0xE2 only the ground
    // pin 20 (bit 3), XTAL1 (bit 2) low; pin 40's latch (0xE4 bit 7).
    EXPECT_EQ(card->reg(0xe0), 0xff);
    EXPECT_EQ(card->reg(0xe1), 0xfd);
    EXPECT_EQ(card->reg(0xe2), 0x08);
    EXPECT_EQ(card->reg(0xe3), 0x00);
    EXPECT_EQ(card->reg(0xe4), 0x80);
    // The supplies reach exactly pins 9, 20 and 40.
    for (int p = 1; p <= 40; ++p) {
        const bool powered = p == 9 || p == 20 || p == 40;
        EXPECT_EQ(card->pin(p).supplies > 0 || card->pin(p).source == sim::Source::ground, powered) << p;
    }
    EXPECT_NEAR(card->pin(9).volts, 12.0, 0.1);
    EXPECT_NEAR(card->pin(40).volts, 5.0, 0.1);
    all03_init_h();
    expect_programmer_off();
}

TEST_F(BorageBus, ResetAndBsLowForATenthOfAMillisecondBefore12Volts) {
    wire.clear();
    borage::chip_init();
    const int vhh_on = wire.find_write(0xf1, 0x01);
    ASSERT_GE(vhh_on, 0);
    // The last two writes of 0xE1 before VHH: BS low (RESET still low),
    // then RESET's latch set by the switch itself.
    std::vector<int> e1;
    for (int i = 0; i < vhh_on; ++i)
        if (wire.writes[i].id == 0xe1) e1.push_back(i);
    ASSERT_GE(e1.size(), 2u);
    const int bs_write = e1[e1.size() - 2], latch_write = e1.back();
    EXPECT_EQ(wire.writes[bs_write].value & 0x21, 0) << "RESET and BS low";
    EXPECT_EQ(wire.writes[latch_write].value & 0x01, 0x01) << "RESET's latch high just before VHH";
    EXPECT_GE(wire.writes[vhh_on].ns - wire.writes[bs_write].ns, 100'000u);
    all03_init_h();
}

TEST_F(BorageBus, After12VoltsTheControlPinsRiseOneByOneThenTheBusIsReleased) {
    wire.clear();
    borage::chip_init();
    const int vhh_on = wire.find_write(0xf1, 0x01);
    ASSERT_GE(vhh_on, 0);
    // In 0xE1 (pins 9..16) RESET's latch is high, the rest low; then WR
    // (13, bit 4), OE (12, bit 3), XTAL1 low (19, bit 2 of 0xE2), XA0 (15,
    // bit 6), XA1 (16, bit 7), BS (14, bit 5), RDY/BSY (11, bit 2), each in
    // one write, and last PB0..PB7 (0xE0) released.
    struct Step {
        uint8_t id, value, mask;
    };
    const Step expected[] = {
        {0xe1, 0x11, 0xff}, {0xe1, 0x19, 0xff}, {0xe2, 0x00, 0x04}, {0xe1, 0x59, 0xff},
        {0xe1, 0xd9, 0xff}, {0xe1, 0xf9, 0xff}, {0xe1, 0xfd, 0xff}, {0xe0, 0xff, 0xff},
    };
    std::vector<all03test::WireDecoder::Write> after;
    for (size_t i = static_cast<size_t>(vhh_on) + 1; i < wire.writes.size(); ++i) after.push_back(wire.writes[i]);
    ASSERT_EQ(after.size(), std::size(expected));
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, expected[i].id) << "write " << i;
        EXPECT_EQ(after[i].value & expected[i].mask, expected[i].value) << "write " << i;
    }
    all03_init_h();
}

TEST_F(BorageBus, LoadStepsSetXaAndBsThenStrobeXtal1) {
    struct Case {
        void (*load)();
        const char* decoded;
        uint8_t e1_bits;  // XA1 (bit 7), XA0 (bit 6), BS (bit 5) after the load
        uint8_t data;
    };
    const Case cases[] = {
        {[] { borage::ld_cmd(0, 0x80); }, "C80", 0x80, 0x80},
        {[] { borage::ld_cmd(0, 0x11); }, "C11", 0x80, 0x11},
        {[] { borage::ld_addr(1, 0x0f); }, "AH0f", 0x20, 0x0f},
        {[] { borage::ld_addr(0, 0xa5); }, "ALa5", 0x00, 0xa5},
        {[] { borage::ld_data(0, 0x34); }, "DL34", 0x40, 0x34},
        {[] { borage::ld_data(1, 0x12); }, "DH12", 0x60, 0x12},
    };
    borage::chip_init();
    for (const Case& c : cases) {
        wire.clear();
        bus.clear();
        c.load();
        EXPECT_EQ(bus.text(), c.decoded);
        // XA1, XA0, BS, the bus, then XTAL1 0, 1, 0: one write each.
        ASSERT_EQ(wire.writes.size(), 7u) << c.decoded;
        const uint8_t ids[7] = {0xe1, 0xe1, 0xe1, 0xe0, 0xe2, 0xe2, 0xe2};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(wire.writes[i].id, ids[i]) << c.decoded << " write " << i;
        EXPECT_EQ(card->reg(0xe1) & 0xe0, c.e1_bits) << c.decoded;
        EXPECT_EQ(card->reg(0xe0), c.data) << c.decoded;
        EXPECT_EQ(card->reg(0xe2) & 0x04, 0) << "XTAL1 left low";
    }
    all03_init_h();
}

TEST_F(BorageBus, DataBusGoesThroughTheShadow) {
    borage::wr_pb(0x5a);
    EXPECT_EQ(all03_rd_ttl_buf(0), 0x5a);
    EXPECT_EQ(card->reg(0xe0), 0x5a);
    all03_wr_pin(3, 0);  // a later single-pin write starts from the bus byte
    EXPECT_EQ(card->reg(0xe0), 0x5a & ~0x04);
    all03_init_h();
}

TEST_F(BorageBus, ReadUnderOeReleasesTheBusAndRaisesOeAgain) {
    borage::chip_init();
    borage::wr_pb(0x00);
    card->stick_pin(3, 0);  // PB2
    card->stick_pin(8, 0);  // PB7
    wire.clear();
    bus.clear();
    EXPECT_EQ(borage::rd_chip_data(), 0x7b);
    EXPECT_EQ(bus.text(), "RH") << "BS high since power-up";
    ASSERT_EQ(wire.writes.size(), 3u);
    EXPECT_EQ(wire.writes[0].id, 0xe1);
    EXPECT_EQ(wire.writes[0].value & 0x08, 0) << "OE low";
    EXPECT_EQ(wire.writes[1].id, 0xe0);
    EXPECT_EQ(wire.writes[1].value, 0xff) << "bus released";
    EXPECT_EQ(wire.writes[2].id, 0xe1);
    EXPECT_EQ(wire.writes[2].value & 0x08, 0x08) << "OE back high";
    card->stick_pin(3, -1);
    card->stick_pin(8, -1);
    EXPECT_EQ(borage::rd_pb(), 0xff);
    all03_init_h();
}

TEST_F(BorageBus, WrPulseIsThreeLowWritesAndOneHigh) {
    borage::chip_init();
    wire.clear();
    bus.clear();
    borage::pulse_nwr();
    ASSERT_EQ(wire.writes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wire.writes[i].id, 0xe1);
        EXPECT_EQ(wire.writes[i].value & 0x10, i < 3 ? 0 : 0x10) << i;
    }
    EXPECT_EQ(bus.text(), "W3");
    all03_init_h();
}

TEST_F(BorageBus, RdyPollBudgetIsFiveTimesOneMs) {
    borage::chip_init();
    bus.clear();
    EXPECT_EQ(borage::wait_rdy(), 0) << "RDY/BSY released reads 1";
    EXPECT_EQ(bus.polls, 1);
    card->stick_pin(11, 0);
    bus.clear();
    EXPECT_EQ(borage::wait_rdy(), 1);
    EXPECT_EQ(bus.polls, static_cast<long>(5 * get_one_ms()));
    card->stick_pin(11, -1);
    all03_init_h();

    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    bus.clear();
    wire.clear();
    EXPECT_EQ(borage::wait_rdy(), 1);
    EXPECT_EQ(bus.polls, 0);
    EXPECT_TRUE(wire.writes.empty());
    ASSERT_EQ(test_timer(), 0);
}

}  // namespace
}  // namespace boragetest
