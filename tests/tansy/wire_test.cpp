// The wire layer of tansy: the models' pins, the command and data frames as
// the chip latches them, the data line after each routine, MCLR's states
// and the power-up into programming mode.
#include "tansy_fixture.h"

#include "all03.h"

namespace tansytest {
namespace {

class TansyWire : public TansyTest {};

TEST_F(TansyWire, ModelsSetNamesSizesAndPins) {
    struct Case {
        void (*select)();
        const char* model;
        uint16_t words;
    };
    const Case cases[] = {
        {tansy::select_model_pic16f83, "PIC16F83", 512},
        {tansy::select_model_pic16f84, "PIC16F84", 1024},
    };
    for (const Case& c : cases) {
        tansy::pin_sio = tansy::pin_sck = tansy::pin_nmclr = tansy::pin_vcc = 0;
        tansy::flash[700] = 0x1234;
        c.select();
        EXPECT_STREQ(tansy::chip_model, c.model);
        EXPECT_STREQ(tansy::adapter_model, "PIC16F84") << "both sit on the one adapter";
        EXPECT_EQ(tansy::max_flash_address, c.words);
        EXPECT_EQ(tansy::max_eprom_address, 64);
        EXPECT_EQ(tansy::pin_sio, socket_rb7);
        EXPECT_EQ(tansy::pin_sck, socket_rb6);
        EXPECT_EQ(tansy::pin_nmclr, socket_mclr);
        EXPECT_EQ(tansy::pin_vcc, socket_vdd);
        EXPECT_EQ(tansy::flash[700], 0x1234) << "the image stays";
    }
}

TEST_F(TansyWire, CommandsAreSixClocksLeastSignificantBitFirst) {
    for (uint8_t c : {0x01, 0x06, 0x07, 0x08, 0x0b, 0x2a, 0x3f, 0xc9}) {
        wire.clear();
        const uint64_t start = card->now();
        EXPECT_EQ(tansy::wr_command(c), 0);
        ASSERT_EQ(wire.pic_frames.size(), 1u) << int(c);
        EXPECT_EQ(wire.pic_frames[0].command, c & 0x3f) << "bits 6 and 7 are not sent";
        EXPECT_EQ(wire.pic_loose_clocks(), 0);
        EXPECT_EQ(wire.latch_level(socket_rb7), 1) << "the data line is left high";
        EXPECT_EQ(wire.latch_level(socket_rb6), 0);
        EXPECT_GE(card->now() - start, 2000u) << "two waits of 0.001 ms";
    }
}

TEST_F(TansyWire, OutputFramesCarryFourteenBitsBetweenStartAndStop) {
    struct Case {
        uint16_t word;
        uint16_t sent;
    };
    const Case cases[] = {{0x3fff, 0x3fff}, {0xffff, 0x3fff}, {0x0000, 0x0000},
                          {0x2aaa, 0x2aaa}, {0x1555, 0x1555}, {0x4001, 0x0001}};
    for (const Case& c : cases) {
        wire.clear();
        tansy::wr_command(tansy::cmd_load_data);
        EXPECT_EQ(tansy::wr_data(c.word), 0);
        ASSERT_EQ(wire.pic_frames.size(), 1u) << c.word;
        const auto& f = wire.pic_frames[0];
        EXPECT_EQ(f.command, 0x02);
        EXPECT_TRUE(f.has_frame);
        EXPECT_FALSE(f.input);
        EXPECT_EQ(f.data, c.sent) << std::hex << c.word;
        EXPECT_EQ(f.start_bit, 0);
        EXPECT_EQ(f.stop_bit, 0);
        EXPECT_EQ(wire.pic_loose_clocks(), 0) << "exactly 16 clocks";
        EXPECT_EQ(wire.latch_level(socket_rb7), 0) << "the data line is left low";
        EXPECT_EQ(wire.latch_level(socket_rb6), 0);
    }
}

// A stand-in for the chip's output driver: after falling clock edge k of a
// read frame it puts bit k - 2 of `pattern` on the data line (the start and
// stop clocks get the opposite of bit 0, so a sample at a wrong edge shows).
struct FrameDriver {
    sim::Card& card;
    all03test::WireDecoder& wire;
    uint16_t pattern = 0;
    int edges = 0;
    int clock_was = 0;
    bool on = false;

    void operator()(const sim::PortAccess& a) {
        if (!on || !a.out) return;
        const int clock = wire.latch_level(socket_rb6);
        if (clock_was && !clock) {
            ++edges;
            int bit = edges >= 2 && edges <= 15 ? (pattern >> (edges - 2)) & 1 : !(pattern & 1);
            card.stick_pin(socket_rb7, edges <= 16 ? bit : -1);
        }
        clock_was = clock;
    }
};

TEST_F(TansyWire, InputFramesSampleBitIAfterFallingEdgeIPlusTwo) {
    for (uint16_t pattern : {0x0000, 0x3fff, 0x2a55, 0x1001, 0x0800}) {
        FrameDriver driver{*card, wire, pattern};
        wire.also = [&driver](const sim::PortAccess& a) { driver(a); };
        wire.clear();
        tansy::wr_command(tansy::cmd_read_data);
        driver.clock_was = wire.latch_level(socket_rb6);
        driver.on = true;
        EXPECT_EQ(tansy::rd_data(), pattern) << std::hex << pattern;
        driver.on = false;
        card->stick_pin(socket_rb7, -1);
        wire.also = nullptr;
        EXPECT_EQ(driver.edges, 16);
        ASSERT_EQ(wire.pic_frames.size(), 1u);
        EXPECT_TRUE(wire.pic_frames[0].input);
        EXPECT_EQ(wire.pic_frames[0].data, pattern);
        EXPECT_EQ(wire.pic_frames[0].reads, 14) << "one read per data bit";
        EXPECT_EQ(wire.latch_level(socket_rb7), 1) << "released for the chip";
        EXPECT_EQ(wire.latch_level(socket_rb6), 0);
    }
}

TEST_F(TansyWire, InputFramesNeverExceedFourteenBits) {
    // An empty socket leaves the data line at the card's weak high.
    tansy::wr_command(tansy::cmd_read_data);
    EXPECT_EQ(tansy::rd_data(), 0x3fff);
    card->stick_pin(socket_rb7, 0);
    tansy::wr_command(tansy::cmd_read_data_eprom);
    EXPECT_EQ(tansy::rd_data(), 0x0000);
    card->stick_pin(socket_rb7, -1);
}

TEST_F(TansyWire, MclrStates) {
    struct Case {
        int state;
        std::vector<uint8_t> writes;  // register ids in order
        int latch;                    // the pin's latch afterwards
        bool vhh;                     // VHH switched onto it afterwards
    };
    // Pin 15 is bit 6 of latch register 0xE1 and of VHH switch register 0xF1.
    const Case cases[] = {
        {tansy::nmclr_vhh, {0xe1, 0xf1}, 1, true},
        {tansy::nmclr_high, {0xf1, 0xe1}, 1, false},
        {tansy::nmclr_vhh, {0xe1, 0xf1}, 1, true},
        {tansy::nmclr_low, {0xf1, 0xe1}, 0, false},
        {3, {}, 0, false},
        {-1, {}, 0, false},
    };
    all03_set_vhh(13.0f);
    for (const Case& c : cases) {
        wire.clear();
        tansy::set_nmclr(c.state);
        std::vector<uint8_t> ids;
        for (const auto& w : wire.writes) ids.push_back(w.id);
        EXPECT_EQ(ids, c.writes) << c.state;
        EXPECT_EQ(wire.latch_level(socket_mclr), c.latch) << c.state;
        EXPECT_EQ(card->pin(socket_mclr).source == sim::Source::supply, c.vhh) << c.state;
        if (c.vhh) {
            EXPECT_NEAR(card->pin(socket_mclr).volts, 13.0, 0.1);
        }
    }
    all03_init_h();
}

TEST_F(TansyWire, PowerUpRaisesVddTenMillisecondsBeforeMclrReachesVhh) {
    const uint64_t start = card->now();
    tansy::chip_init();
    const uint64_t end = card->now();
    // The socket as the power-up leaves it.
    EXPECT_EQ(card->pin(socket_vdd).source, sim::Source::supply);
    EXPECT_NEAR(card->pin(socket_vdd).volts, 4.96, 0.01) << "VCC code 139";
    EXPECT_EQ(card->pin(socket_mclr).source, sim::Source::supply);
    EXPECT_NEAR(card->pin(socket_mclr).volts, 12.96, 0.01) << "VHH code 226";
    EXPECT_EQ(card->pin(20).source, sim::Source::ground);
    EXPECT_FALSE(card->pin(socket_rb6).high);
    EXPECT_FALSE(card->pin(socket_rb7).high);

    // Replayed from the register writes: VDD is pin 26's switch, 0xEE bit
    // 1; VHH on MCLR is pin 15's switch, 0xF1 bit 6.
    uint8_t vcc_en1 = 0, vhh_en1 = 0;
    uint64_t vdd_on = 0, mclr_vhh = 0;
    bool mclr_without_vdd = false;
    for (const auto& w : wire.writes) {
        if (w.id == 0xee) vcc_en1 = w.value;
        if (w.id == 0xf1) vhh_en1 = w.value;
        const bool vdd = vcc_en1 & 0x02, vhh = vhh_en1 & 0x40;
        if (vdd && !vdd_on) vdd_on = w.ns;
        if (vhh && !mclr_vhh) mclr_vhh = w.ns;
        if (vhh && !vdd) mclr_without_vdd = true;
    }
    ASSERT_NE(vdd_on, 0u);
    ASSERT_NE(mclr_vhh, 0u);
    EXPECT_GE(mclr_vhh - vdd_on, 10 * ms);
    EXPECT_LT(mclr_vhh - vdd_on, 11 * ms);
    EXPECT_GE(end - mclr_vhh, 10 * ms) << "10 ms in programming mode before the first command";
    EXPECT_LT(end - start, 25 * ms);
    EXPECT_FALSE(mclr_without_vdd);
    EXPECT_EQ(wire.pic_frames.size() + wire.pic_loose_clocks(), 0u) << "no clock edge";
    all03_init_h();
    expect_programmer_off();
}

TEST_F(TansyWire, PowerUpOrder) {
    // Each step of the power-up as the register writes it makes: converter
    // levels first, ground on pin 20, MCLR held low, RB6 then RB7 low, VDD
    // on, and MCLR to VHH last (latch to 1, then the VHH switch).
    tansy::chip_init();
    struct Step {
        uint8_t id;
        uint8_t mask;   // the bits that count
        uint8_t value;  // their value
    };
    // Pin 20: 0xE2 bit 3 latch, 0xEA bit 3 VOP switch, 0xF2 bit 3 VHH switch;
    // pin 15 (MCLR): 0xE1 bit 6, 0xF1 bit 6; pin 23 (RB6) 0xE2 bit 6, pin 24
    // (RB7) 0xE2 bit 7; pin 26 (VDD): VCC switch 0xEE bit 1.
    const Step steps[] = {
        {0xe7, 0xff, 139},  {0xe6, 0xff, 226},                         // 5.0 V, 13.0 V
        {0xe2, 0x08, 0x08}, {0xf2, 0x08, 0x00}, {0xea, 0x08, 0x00}, {0xef, 0x00, 0x00},  // ground on 20
        {0xf1, 0x40, 0x00}, {0xe1, 0x40, 0x00},                        // MCLR low
        {0xe2, 0x40, 0x00}, {0xe2, 0x80, 0x00},                        // RB6, RB7 low
        {0xed, 0x00, 0x00}, {0xee, 0x02, 0x02},                        // VDD on
        {0xe1, 0x40, 0x40}, {0xf1, 0x40, 0x40},                        // MCLR to VHH
    };
    ASSERT_EQ(wire.writes.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(wire.writes[i].id, steps[i].id) << "write " << i;
        EXPECT_EQ(wire.writes[i].value & steps[i].mask, steps[i].value) << "write " << i;
    }
    all03_init_h();
}

}  // namespace
}  // namespace tansytest
