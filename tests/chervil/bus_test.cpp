// The buses and the read-mode power-up: which socket pin each address and
// data bit reaches, what the bus routines leave alone, and the levels and
// supplies chip_init sets up.
#include "chervil_fixture.h"

#include "in_process.h"

namespace chervilfixture {
namespace {

// Writes patterns through the address and data routines and reads the latches pin by pin, then
// checks which registers were written and what chip_init leaves switched on. Two EPROM types are
// covered: the fixture starts with the 27C512A, and select_27256() changes to the other until
// reset_module() is called. They differ at pin 7, which is A15 on the first and a supply pin on
// the second. Latches and shadows keep their state between calls, so the tests set known levels
// before they measure.
class ChervilBus : public ChervilTest {};

TEST_F(ChervilBus, EachAddressBitReachesItsPin) {
    // Type 0 is the model the fixture starts with, type 1 the 27256.
    for (int type = 0; type < 2; ++type) {
        if (type == 1) select_27256();
        // The 27256 bus routine does not touch pin 7, so it is set low here to give the check for
        // bit 15 a known level.
        all03_wr_pin(7, 0);
        for (int b = 0; b < 16; ++b) {
            // Starting from zero makes the next write raise its pin from low; a level left by the
            // previous bit cannot pass for it.
            chervil::wr_chip_address(0);
            chervil::wr_chip_address(1u << b);
            for (int other = 0; other < 16; ++other) {
                int want = other == b ? 1 : 0;
                if (type == 1 && other == 15) want = 0;  // VPP on the 27256: never an address line
                EXPECT_EQ(latch(address_pin[other]), want)
                    << chervil::eprom_model << " A" << b << ": pin " << address_pin[other];
            }
        }
    }
}

TEST_F(ChervilBus, The27256LeavesPin7Alone) {
    select_27256();
    // Both levels are tried, as a routine that forced the pin to one value would still pass with
    // the other.
    for (int level = 0; level < 2; ++level) {
        all03_wr_pin(7, level);
        chervil::wr_chip_address(0xffff);
        EXPECT_EQ(latch(7), level);
        chervil::wr_chip_address(0x0000);
        EXPECT_EQ(latch(7), level);
        // Bit 15 alone, the one that would reach pin 7 on the 27C512A.
        chervil::wr_chip_address(0x8000);
        EXPECT_EQ(latch(7), level);
    }
    // The 27C512A drives it as A15.
    chervilfixture::reset_module();
    chervil::wr_chip_address(0x8000);
    EXPECT_EQ(latch(7), 1);
    chervil::wr_chip_address(0x7fff);
    EXPECT_EQ(latch(7), 0);
}

TEST_F(ChervilBus, EachDataBitReachesItsPin) {
    for (int b = 0; b < 8; ++b) {
        // There is no clearing in between, so the write must also lower the pin of the previous
        // bit.
        chervil::wr_chip_data(1u << b);
        for (int other = 0; other < 8; ++other)
            EXPECT_EQ(latch(data_pin[other]), other == b ? 1 : 0) << "D" << b << ": pin " << data_pin[other];
    }
    // Bit 8 has to be dropped. What remains, 0x5a or 0101 1010, raises D1, D3, D4 and D6.
    chervil::wr_chip_data(0x15a);  // the low 8 bits count
    for (int b = 0; b < 8; ++b) EXPECT_EQ(latch(data_pin[b]), (0x5a >> b) & 1) << "D" << b;
}

// Whole registers are written, in a fixed order, from the shadows: the
// other pins of those registers keep their levels.
TEST_F(ChervilBus, BusWritesKeepTheOtherPinsOfTheirRegisters) {
    const int kept_by_data[] = {20, 26, 27, 28, 29, 30, 31, 32};  // 0xE2 bit 3, 0xE3 bits 1-7
    const int kept_by_address[] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 34};
    for (int level = 0; level < 2; ++level) {
        // Gives all 40 pins, and with them the shadows, one level. The bus then writes the
        // opposite, so a pin that follows it by mistake is noticed.
        for (int p = 1; p <= 40; ++p) all03_wr_pin(p, level);
        // Cleared after the pins are set, so that the count below holds the bus routine's writes
        // alone.
        wire.clear();
        chervil::wr_chip_data(level ? 0x00 : 0xff);
        for (int p : kept_by_data) EXPECT_EQ(latch(p), level) << "data write moved pin " << p;
        // ASSERT, because the next two lines index into the list.
        ASSERT_EQ(wire.writes.size(), 2u);
        EXPECT_EQ(wire.writes[0].id, 0xe2);
        EXPECT_EQ(wire.writes[1].id, 0xe3);

        for (int p = 1; p <= 40; ++p) all03_wr_pin(p, level);
        wire.clear();
        chervil::wr_chip_address(level ? 0x0000 : 0xffff);
        for (int p : kept_by_address) EXPECT_EQ(latch(p), level) << "address write moved pin " << p;
        ASSERT_EQ(wire.writes.size(), 4u);
        EXPECT_EQ(wire.writes[0].id, 0xe0);
        EXPECT_EQ(wire.writes[1].id, 0xe1);
        EXPECT_EQ(wire.writes[2].id, 0xe3);
        EXPECT_EQ(wire.writes[3].id, 0xe4);
        // A later single-pin write starts from the shadow the bus left.
        all03_wr_pin(26, level);
        // Pins 26 and 31 share register 0xE3. With a stale shadow, the write to pin 26 would have
        // put pin 31 back to the old level.
        EXPECT_EQ(latch(31), level ? 0 : 1) << "A8 as the address write left it";
    }
}

TEST_F(ChervilBus, ReadReleasesTheDataLinesAndAssemblesTheByte) {
    // Leaves some data latches low, so the read gives 0xff only if it releases the lines first.
    chervil::wr_chip_data(0x5a);
    EXPECT_EQ(chervil::rd_chip_data(), 0xff) << "an empty socket: released lines float high";
    for (int b = 0; b < 8; ++b) EXPECT_EQ(latch(data_pin[b]), 1);

    // Lines held by something else: 0xA5 on D0-D7, and ground's pin low.
    chervil::wr_chip_data(0x5a);
    // 0xa5 is the complement of 0x5a, so each line is held against the level last written to it. A
    // read that returned the latches would give 0x5a.
    for (int b = 0; b < 8; ++b) card->stick_pin(data_pin[b], (0xa5 >> b) & 1);
    card->stick_pin(20, 1);
    EXPECT_EQ(chervil::rd_chip_data(), 0xa5);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(latch(data_pin[b]), 1) << "D" << b << " left released";
    for (int b = 0; b < 8; ++b) card->stick_pin(data_pin[b], -1);
    card->stick_pin(20, -1);
}

TEST_F(ChervilBus, ChipInitPowersTheEpromUpDeselected) {
    struct Case {
        bool is_27256;
        bool vcc_on_pin7;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        chervilfixture::reset_module();
        if (c.is_27256) select_27256();
        all03_init_h();
        long accesses = 0;
        // Counts the port accesses made during chip_init.
        wire.also = [&](const sim::PortAccess&) { ++accesses; };
        const uint64_t start = card->now();
        chervil::chip_init();
        const uint64_t elapsed = card->now() - start;
        // The lambda refers to a local of this loop pass, so it is removed before that goes out of
        // scope. The timing access below is then not counted either.
        wire.also = nullptr;
        // Times a single port access. If chip_init only accesses ports, its duration is exactly
        // the count times this; a delay in it would make the elapsed time larger.
        const uint64_t one = card->now();
        all03_wr_id(0xe0);
        const uint64_t cycle = card->now() - one;
        EXPECT_EQ(elapsed, static_cast<uint64_t>(accesses) * cycle) << "no wait in the power-up";

        const char* what = chervil::eprom_model;
        EXPECT_EQ(card->reg(reg_vcc), vcc_5v0) << what;
        // The 12 V level is already chosen here, but the enable registers checked next connect it
        // to no pin.
        EXPECT_EQ(card->reg(reg_vop), vop_12v0) << what;
        for (int n = 0; n < 5; ++n) EXPECT_EQ(card->reg(static_cast<uint8_t>(reg_vop_en + n)), 0) << "VOP on no pin";
        EXPECT_EQ(card->reg(reg_other) & 1, 0) << "ground on pin 20";
        EXPECT_EQ(card->pin(20).source, sim::Source::ground);
        EXPECT_EQ(card->reg(reg_vcc_en0), 0x04) << "VCC on pin 34 alone";
        EXPECT_EQ(card->reg(reg_vcc_en1), c.vcc_on_pin7 ? 0x08 : 0x00) << what;
        EXPECT_EQ(card->pin(34).source, sim::Source::supply);
        EXPECT_NEAR(card->pin(34).volts, 4.96, 0.001);
        // On the 27C512A pin 7 is an address line and must not carry the supply.
        if (c.vcc_on_pin7) {
            EXPECT_NEAR(card->pin(7).volts, 4.96, 0.001);
        }
        // With both control lines high the chip is deselected and its outputs are off, so they do
        // not drive against the data latches, which are high as well.
        EXPECT_EQ(latch(26), 1) << "CE# high";
        EXPECT_EQ(latch(28), 1) << "OE# high";
        for (int p : address_pin) EXPECT_EQ(latch(p), 1) << what << ": address pin " << p;
        for (int p : data_pin) EXPECT_EQ(latch(p), 1) << what << ": data pin " << p;
        // Switches everything off again after the checks, so the supplies do not stay on.
        all03_init_h();
    }
}

}  // namespace
}  // namespace chervilfixture
