// The wire layer of yarrow: address, data and mode-code pins, the data-port
// read, the PROG pulse, the RDY/BSY poll and the power-up.
#include "yarrow_fixture.h"

namespace yarrowtest {
namespace {

class YarrowWire : public YarrowTest {
protected:
    // The latch level of a socket pin as the card holds it.
    int latch(int pin) const { return (card->reg(static_cast<uint8_t>(0xe0 + (pin - 1) / 8)) >> ((pin - 1) % 8)) & 1; }
    // The latches of the given pins as a bit string, first pin first.
    std::string latches(std::initializer_list<int> pins) const {
        std::string s;
        for (int p : pins) s += static_cast<char>('0' + latch(p));
        return s;
    }
    long writes_to(uint8_t id) const {
        long n = 0;
        for (const auto& w : wire.writes) n += w.id == id;
        return n;
    }
};

// A0-A7, then A8-A12.
const std::initializer_list<int> address_pins = {1, 2, 3, 4, 5, 6, 7, 8, 21, 22, 23, 24, 25};
// D0-D7.
const std::initializer_list<int> data_pins = {39, 38, 37, 36, 35, 34, 33, 32};

TEST_F(YarrowWire, AddressGoesToPorts1And2) {
    struct Case {
        uint16_t address;
        const char* levels;  // A0 ... A12
    };
    const Case cases[] = {
        {0x1fff, "1111111111111"}, {0x0000, "0000000000000"}, {0xe000, "0000000000000"},
        {0x1234, "0010110001001"}, {0x0123, "1100010010000"}, {0x0fff, "1111111111110"},
        {0xffff, "1111111111111"}, {0x0030, "0000110000000"},
    };
    for (const Case& c : cases) {
        wire.clear();
        yarrow::wr_chip_address(c.address);
        EXPECT_EQ(latches(address_pins), c.levels) << std::hex << c.address;
        EXPECT_EQ(writes_to(0xe0), 1) << "A0-A7 in one register write";
        EXPECT_EQ(all03_rd_ttl_buf(0), card->reg(0xe0)) << "shadow and register agree";
        EXPECT_EQ(wire.writes.size(), 6u) << "one whole-byte write and five single pins";
    }
    // Later single-pin writes to pins 1-8 start from the address byte.
    yarrow::wr_chip_address(0x00a5);
    all03_wr_pin(1, 0);
    EXPECT_EQ(card->reg(0xe0), 0xa4);
}

TEST_F(YarrowWire, DataGoesToPort0InReverseOrderD0First) {
    struct Case {
        uint8_t data;
        const char* levels;  // D0 ... D7
    };
    const Case cases[] = {{0x01, "10000000"}, {0x80, "00000001"}, {0xff, "11111111"}, {0x00, "00000000"},
                          {0x5a, "01011010"}};
    for (const Case& c : cases) {
        wire.clear();
        yarrow::wr_chip_data(c.data);
        EXPECT_EQ(latches(data_pins), c.levels) << int(c.data);
        ASSERT_EQ(wire.writes.size(), 8u);
        EXPECT_EQ(wire.writes.front().id, 0xe4) << "D0 (pin 39) first";
        EXPECT_EQ(wire.writes.back().id, 0xe3) << "D7 (pin 32) last";
    }
    yarrow::wr_chip_data(0x01);
    EXPECT_EQ(latch(40), 0) << "pin 40 is not part of the bus";
}

TEST_F(YarrowWire, DataPortReadAssemblesPins39To32) {
    // An empty socket: the released bus floats high.
    EXPECT_EQ(yarrow::rd_chip_data(), 0xff);
    for (int p = 33; p <= 39; ++p) card->stick_pin(p, 1);
    card->stick_pin(32, 0);
    for (int vcc : {0, 1}) {
        card->stick_pin(40, vcc);
        EXPECT_EQ(yarrow::rd_chip_data(), 0x7f) << "pin 40 at " << vcc;
    }
    card->stick_pin(40, -1);
    // One data bit at a time.
    for (int bit = 0; bit < 8; ++bit) {
        for (int p = 32; p <= 39; ++p) card->stick_pin(p, p == 39 - bit);
        EXPECT_EQ(yarrow::rd_chip_data(), 1 << bit) << "D" << bit;
    }
    for (int p = 32; p <= 39; ++p) card->stick_pin(p, -1);
    // The bus is released first, also after data was driven, and stays so.
    yarrow::wr_chip_data(0x00);
    wire.clear();
    EXPECT_EQ(yarrow::rd_chip_data(), 0xff);
    EXPECT_EQ(latches(data_pins), "11111111");
    // Register 0xE4 is read first, then 0xE3, after the eight release writes.
    std::vector<int> reads;
    uint8_t selected = 0;
    wire.also = [&](const sim::PortAccess& a) {
        if (a.out && a.port == sim::Card::default_base) selected = a.value;
        if (!a.out && a.port == sim::Card::default_base + 2) reads.push_back(selected);
    };
    wire.clear();
    yarrow::rd_chip_data();
    wire.also = nullptr;
    EXPECT_EQ(reads, (std::vector<int>{0xe4, 0xe3}));
    EXPECT_EQ(wire.writes.size(), 8u);
}

TEST_F(YarrowWire, ModeCodeBitsGoToP26P27P36P37) {
    struct Case {
        int code;
        const char* levels;  // pins 27, 28, 16, 17
    };
    const Case cases[] = {
        {yarrow::fpm_read_signature, "0000"}, {yarrow::fpm_chip_erase, "1000"},
        {yarrow::fpm_write_lock_bit_2, "1100"}, {yarrow::fpm_write_lock_bit_3, "1010"},
        {yarrow::fpm_read_code, "0011"},      {yarrow::fpm_write_code, "0111"},
        {yarrow::fpm_write_lock_bit_1, "1111"},
    };
    for (const Case& c : cases) {
        wire.clear();
        yarrow::wr_fpm(c.code);
        EXPECT_EQ(latches({27, 28, 16, 17}), c.levels) << c.code;
        ASSERT_EQ(wire.writes.size(), 4u);
        // Bit 0 (pin 27) and bit 1 (pin 28) in 0xE3, bit 2 (pin 16) in 0xE1, bit 3 (pin 17) in 0xE2.
        EXPECT_EQ((std::vector<int>{wire.writes[0].id, wire.writes[1].id, wire.writes[2].id, wire.writes[3].id}),
                  (std::vector<int>{0xe3, 0xe3, 0xe1, 0xe2}));
    }
}

TEST_F(YarrowWire, ProgPulseLastsItsMillisecondsOfVirtualTime) {
    ProbeChip& probe = insert_probe();
    yarrow::chip_init();
    for (float pulse : {0.1f, 10.0f}) {
        probe.pulses.clear();
        yarrow::pulse_nprog_x(pulse);
        ASSERT_EQ(probe.pulses.size(), 1u);
        const uint64_t width = probe.pulses[0].rise_ns - probe.pulses[0].fall_ns;
        const uint64_t want = static_cast<uint64_t>(pulse * ms);
        EXPECT_GE(width, want * 98 / 100) << pulse;
        EXPECT_LE(width, want * 102 / 100 + 5 * us) << pulse;
        EXPECT_EQ(latch(30), 1);
    }
    all03_init_h();
}

TEST_F(YarrowWire, WaitRdyPollsFiveMillisecondsWorthOfSteps) {
    // Ready at once: one poll, which also releases the pin.
    wire.clear();
    EXPECT_EQ(yarrow::wait_rdy(), 0);
    EXPECT_EQ(wire.miso_reads, 1);
    EXPECT_EQ(latch(14), 1);
    // Busy for ever: exactly 5 x one_ms polls, then the time-out.
    card->stick_pin(14, 0);
    wire.clear();
    EXPECT_EQ(yarrow::wait_rdy(), 1);
    EXPECT_EQ(wire.miso_reads, static_cast<long>(5 * get_one_ms()));
    card->stick_pin(14, -1);
    // Busy for a while, then ready: returns as soon as it reads ready.
    ProbeChip& probe = insert_probe();
    probe.busy_ns = 1500 * us;
    yarrow::chip_init();
    yarrow::pulse_nprog_x(0.1f);
    EXPECT_EQ(yarrow::wait_rdy(), 0);
    const uint64_t ready_after = card->now() - probe.pulses.at(0).rise_ns;
    EXPECT_GE(ready_after, 1500 * us);
    EXPECT_LT(ready_after, 1520 * us);
    all03_init_h();
}

TEST_F(YarrowWire, WaitRdyUncalibratedTimesOutWithoutPolling) {
    all03test::uncalibrate();
    wire.clear();
    EXPECT_EQ(yarrow::wait_rdy(), 1);
    EXPECT_EQ(wire.miso_reads, 0);
    ASSERT_EQ(test_timer(), 0);
}

TEST_F(YarrowWire, ChipInitPowersProgrammingModeWithModeCodeZero) {
    ProbeChip& probe = insert_probe();
    yarrow::chip_init();
    EXPECT_EQ(card->reg(0xe7), 139) << "VCC 5.0 V";
    EXPECT_EQ(card->reg(0xe6), 210) << "VHH set to 12.0 V";
    EXPECT_EQ(card->pin(40).source, sim::Source::supply);
    EXPECT_NEAR(card->pin(40).volts, 5.0, 0.1);
    EXPECT_EQ(card->pin(20).source, sim::Source::ground);
    EXPECT_EQ(card->pin(18).source, sim::Source::oscillator);
    EXPECT_EQ(card->pin(19).source, sim::Source::oscillator);
    for (int id = 0xf0; id <= 0xf6; ++id) EXPECT_EQ(card->reg(static_cast<uint8_t>(id)), 0) << "VHH switch " << id;
    for (int id = 0xe8; id <= 0xec; ++id) EXPECT_EQ(card->reg(static_cast<uint8_t>(id)), 0) << "VOP switch " << id;
    EXPECT_EQ(card->reg(0xee), 0) << "VCC on pin 40 only";
    EXPECT_EQ(card->reg(0xed), 0x01) << "VCC on pin 40 only";
    EXPECT_EQ(card->pin(31).source, sim::Source::weak_high) << "EA/VPP at logic high, no VHH";
    EXPECT_EQ(latches({27, 28, 16, 17}), "0000") << "mode code 0x0";
    EXPECT_EQ(latches({9, 29, 30, 31}), "1011") << "RST, PSEN, ALE/PROG, EA/VPP";
    EXPECT_EQ(latches(address_pins), "1111111111111");
    EXPECT_EQ(latches(data_pins), "11111111");
    EXPECT_EQ(latches({10, 11, 12, 13, 14, 15, 26}), "0000000") << "unused pins and RDY/BSY stay at 0";
    EXPECT_TRUE(probe.pulses.empty()) << "no PROG pulse";
    EXPECT_GE(probe.rst_rise_ns - probe.power_on_ns, 98 * us) << "RST low for 0.1 ms after power-up";
    all03_init_h();
    expect_programmer_off();
}

}  // namespace
}  // namespace yarrowtest
