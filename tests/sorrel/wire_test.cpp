// The wire layer of sorrel: bit order and pin levels, the instruction
// bytes, the synchronisation and the polling budget, on an empty socket
// (MISO then floats high) or with the programmer's own pins only.
#include "sorrel_fixture.h"

namespace sorreltest {
namespace {

using Bytes = std::array<uint8_t, 4>;

// Gives these tests a suite name of their own; the state and the helpers all come from SorrelTest.
class SorrelWire : public SorrelTest {};

// 0xac is 1010 1100, so the edges carry that pattern from the left and MOSI ends low; 0x53 ends in
// a 1 and leaves it high. The two bytes together show that the resting level follows the data,
// while SCK returns low after both.
TEST_F(SorrelWire, BytesGoOutMostSignificantBitFirstOneEdgePerBit) {
    wire.clear();
    EXPECT_EQ(sorrel::wr_rd_serial(0xac), 0xff);  // an empty socket leaves MISO high
    EXPECT_EQ(wire.mosi_at_edges, (std::vector<int>{1, 0, 1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(wire.edges, 8);
    EXPECT_EQ(wire.sck_level(), 0);
    EXPECT_EQ(wire.mosi_level(), 0);
    EXPECT_EQ(wire.miso_reads, 8);
    sorrel::wr_rd_serial(0x53);
    EXPECT_EQ(wire.sck_level(), 0);
    EXPECT_EQ(wire.mosi_level(), 1) << "MOSI keeps the last bit";
}

TEST_F(SorrelWire, MisoStuckLowReadsZero) {
    // Forces the pin low against the floating socket; -1 lets go of it again, and the second
    // transfer shows that nothing of the forced level remains.
    card->stick_pin(sorrel::pin_miso, 0);
    EXPECT_EQ(sorrel::wr_rd_serial(0x5a), 0x00);
    card->stick_pin(sorrel::pin_miso, -1);
    EXPECT_EQ(sorrel::wr_rd_serial(0x5a), 0xff);
}

TEST_F(SorrelWire, InstructionBytes) {
    // send is a plain function pointer, so a lambda stored in it cannot capture: each row spells
    // out its own arguments as literals.
    struct Case {
        const char* what;
        void (*send)();
        Bytes expected;
    };
    // Addresses are cut to the bits the instruction has: 0x1234 goes out as 0x02 0x34, and
    // signature address 5 as 5 & 3 = 1. The flag arguments 7, 2 and 5 act like 1. Lock bits start
    // from 0xf9, to which the first argument adds bit 1 and the second bit 2, so (2, 0) gives 0xfb
    // and (0, 1) gives 0xfd.
    const Case cases[] = {
        {"read flash high 0x0fff", [] { sorrel::cmd_read_program_memory(1, 0x0fff); }, {0x28, 0x0f, 0xff, 0x00}},
        {"read flash low 0x1234", [] { sorrel::cmd_read_program_memory(0, 0x1234); }, {0x20, 0x02, 0x34, 0x00}},
        {"read flash high as 7", [] { sorrel::cmd_read_program_memory(7, 0x0001); }, {0x28, 0x00, 0x01, 0x00}},
        {"write flash low", [] { sorrel::cmd_write_program_memory(0, 0x0abc, 0x34); }, {0x40, 0x0a, 0xbc, 0x34}},
        {"write flash high, bits 15-12 dropped", [] { sorrel::cmd_write_program_memory(1, 0xf123, 0x12); },
         {0x48, 0x01, 0x23, 0x12}},
        {"read eeprom 0x1ff", [] { sorrel::cmd_read_eeprom_memory(0x1ff); }, {0xa0, 0x01, 0xff, 0x00}},
        {"read eeprom 0x2ff drops bit 9", [] { sorrel::cmd_read_eeprom_memory(0x2ff); }, {0xa0, 0x00, 0xff, 0x00}},
        {"write eeprom 0x1ff", [] { sorrel::cmd_write_eeprom_memory(0x1ff, 0x5a); }, {0xc0, 0x01, 0xff, 0x5a}},
        {"read lock and fuse", [] { sorrel::cmd_read_lock_and_fuse_bits(); }, {0x58, 0xff, 0xff, 0xff}},
        {"lock bits 1 1", [] { sorrel::cmd_write_lock_bits(1, 1); }, {0xac, 0xff, 0x00, 0x00}},
        {"lock bits 0 1", [] { sorrel::cmd_write_lock_bits(0, 1); }, {0xac, 0xfd, 0x00, 0x00}},
        {"lock bits 2 0", [] { sorrel::cmd_write_lock_bits(2, 0); }, {0xac, 0xfb, 0x00, 0x00}},
        {"lock bits 0 0", [] { sorrel::cmd_write_lock_bits(0, 0); }, {0xac, 0xf9, 0x00, 0x00}},
        {"fuse 0", [] { sorrel::cmd_write_fstrt_bit(0); }, {0xac, 0xbe, 0x00, 0x00}},
        {"fuse 5", [] { sorrel::cmd_write_fstrt_bit(5); }, {0xac, 0xbf, 0x00, 0x00}},
        {"chip erase", [] { sorrel::cmd_chip_erase(); }, {0xac, 0x80, 0x00, 0x00}},
        {"signature 5", [] { sorrel::cmd_read_signature_bytes(5); }, {0x30, 0x00, 0x01, 0x00}},
        {"signature 2", [] { sorrel::cmd_read_signature_bytes(2); }, {0x30, 0x00, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        // Counting starts afresh for each row, so the one instruction and its 4 * 8 = 32 edges
        // belong to this call alone.
        wire.clear();
        c.send();
        ASSERT_EQ(wire.instructions.size(), 1u) << c.what;
        EXPECT_EQ(wire.instructions[0].bytes, c.expected) << c.what;
        EXPECT_EQ(wire.edges, 32) << c.what;
    }
}

TEST_F(SorrelWire, EightPinModelUsesItsAdapterPins) {
    sorrel::select_model_2343();
    // Selecting a model changes the pins that carry the signals, so the decoder has to follow
    // before the transfer starts, or the instruction would not be seen.
    follow_module_pins();
    wire.clear();
    sorrel::cmd_write_eeprom_memory(0x7f, 0x80);
    ASSERT_EQ(wire.instructions.size(), 1u);
    EXPECT_EQ(wire.instructions[0].bytes, (Bytes{0xc0, 0x00, 0x7f, 0x80}));
    EXPECT_EQ(card->reg(0xe0), 0) << "no AT90S8515 pin moved";
}

TEST_F(SorrelWire, DeadChipGets32EnableTriesEachWithOneExtraClock) {
    wire.clear();
    std::string out = run("", [] { EXPECT_EQ(sorrel::chip_init(), 1); });
    // 32 tries of 32 bits, each followed by one extra SCK pulse.
    EXPECT_EQ(wire.edges, 32 * 33);
    int enable_frames = 0;
    // One try fills 33 entries: 0-31 are the frame, 32 is the extra clock and is skipped. The
    // second try therefore starts at 33 and the last at 31 * 33 = 1023.
    for (size_t i = 0; i + 1 < wire.mosi_at_edges.size(); i += 33) {
        uint32_t frame = 0;
        // The first bit on the wire ends up as bit 31, so the first byte sent is the top byte of
        // the frame.
        for (size_t b = 0; b < 32; ++b) frame = (frame << 1) | static_cast<uint32_t>(wire.mosi_at_edges[i + b]);
        EXPECT_EQ(frame, 0xac530000u) << "try " << i / 33 + 1;
        ++enable_frames;
    }
    EXPECT_EQ(enable_frames, 32);
    EXPECT_EQ(out, "\n\a* ALL03 Error - no functional device connected!\n");
    // Nothing resets the card between the failed chip_init and this check, so chip_init has to
    // switch the power off itself.
    expect_programmer_off();
}

TEST_F(SorrelWire, PowerUpBeforeTheFirstClock) {
    struct Case {
        void (*select)();
        uint8_t vcc_en0, vcc_en1;  // VCC switches: pin 40 is 0xED bit 0, pin 27 0xEE bit 0
        uint8_t osc_bits;          // 0xEF bits 4 (oscillator on 18/19) and 5 (selection)
    };
    const Case cases[] = {
        {sorrel::select_model_8515, 0x01, 0x00, 0x30},
        {sorrel::select_model_2323, 0x00, 0x01, 0x10},
    };
    for (const Case& c : cases) {
        c.select();
        // The observer of the pass before holds references to that pass's locals, so it is taken
        // out before the reset below touches the ports.
        card->set_observer(nullptr);
        all03_init_h();
        // The state of the card when SCK first goes high.
        bool seen = false;
        // other and reset_latch start with bits set where the checks below want 0, so those checks
        // pass only on values the observer has stored.
        uint8_t vcc_code = 0, en0 = 0, en1 = 0, other = 0xff, reset_latch = 0xff;
        uint64_t first_edge_ns = 0;
        // Taken before chip_init runs, so the difference to the first edge covers the whole
        // power-up, in the card's own time.
        const uint64_t start = card->now();
        card->set_observer([&](const sim::PortAccess&) {
            // Runs at port accesses and returns until SCK is high; seen then keeps later edges
            // from overwriting the snapshot.
            if (seen || !card->pin(sorrel::pin_sck).high) return;
            seen = true;
            vcc_code = card->reg(0xe7);
            en0 = card->reg(0xed);
            en1 = card->reg(0xee);
            other = card->reg(0xef);
            reset_latch = card->pin(sorrel::pin_nreset).high;
            first_edge_ns = card->now();
        });
        run("", [] { sorrel::chip_init(); });
        ASSERT_TRUE(seen) << sorrel::chip_model;
        EXPECT_EQ(vcc_code, 139) << "5.0 V";
        EXPECT_EQ(en0, c.vcc_en0) << sorrel::chip_model;
        EXPECT_EQ(en1, c.vcc_en1) << sorrel::chip_model;
        EXPECT_EQ(other & 0x01, 0) << "ground on pin 20";
        EXPECT_EQ(other & 0x30, c.osc_bits) << sorrel::chip_model;
        EXPECT_EQ(reset_latch, 0) << "RESET held low";
        EXPECT_GE(first_edge_ns - start, 30'000'000u) << "30 ms of power-up";
        expect_programmer_off();
    }
}

TEST_F(SorrelWire, PollingReadsExactlyTenTimesOneMs) {
    // get_one_ms() is the calibrated count for one millisecond, and a poll uses up one count per
    // read instruction, so a value that never matches costs exactly this many instructions.
    const unsigned budget = 10 * get_one_ms();
    // With a budget of 0 the size checks below would hold without a single read.
    ASSERT_GT(budget, 0u);
    wire.clear();
    EXPECT_EQ(sorrel::wait_rdy_program(1, 0x0010, 0x12), 1);
    ASSERT_EQ(wire.instructions.size(), budget);
    EXPECT_EQ(wire.instructions.front().bytes, (Bytes{0x28, 0x00, 0x10, 0x00}));
    wire.clear();
    EXPECT_EQ(sorrel::wait_rdy_eeprom(0x0100, 0x00), 1);
    ASSERT_EQ(wire.instructions.size(), budget);
    EXPECT_EQ(wire.instructions.back().bytes, (Bytes{0xa0, 0x01, 0x00, 0x00}));
    // The floating MISO reads 0xFF: a match on the first read.
    wire.clear();
    // The expected 0xff equals what the empty socket returns, so the poll reports success (0) and
    // stops after one instruction.
    EXPECT_EQ(sorrel::wait_rdy_eeprom(0x0005, 0xff), 0);
    EXPECT_EQ(wire.instructions.size(), 1u);
}

// 0xff would match at once on the empty socket, so a result of 1 with no byte on the wire shows
// that the budget is tested before the first read.
TEST_F(SorrelWire, UncalibratedPollingTimesOutWithoutARead) {
    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    wire.clear();
    EXPECT_EQ(sorrel::wait_rdy_program(0, 0, 0xff), 1);
    EXPECT_EQ(sorrel::wait_rdy_eeprom(0, 0xff), 1);
    EXPECT_EQ(wire.bytes.size(), 0u);
    // The calibration outlives this test, so it is restored here for those that run after it in
    // the same process.
    ASSERT_EQ(test_timer(), 0);
}

}  // namespace
}  // namespace sorreltest
