// fennel's wire layer: bit order, idle levels, the instruction bytes, the
// lock-bit modes and the power-up sequence, seen on the card's registers.
#include "serial.h"

#include <gtest/gtest.h>

#include <functional>

#include "all03.h"
#include "in_process.h"
#include "support.h"

namespace {

using fenneltest::FennelTest;
using fenneltest::ms;

// These tests call the wire functions directly, without the commands' prompts or messages. The log
// groups bytes into instructions even when chip_init has not run; tests that want answers from a
// scripted chip call it first.
class FennelSerial : public FennelTest {};

TEST_F(FennelSerial, ByteGoesOutMsbFirstAndLeavesMosiAndSckLow) {
    // 0x01 and 0x80 reveal a reversed bit order, since each would arrive as the other. 0xa5 could
    // not, as it reads the same both ways.
    for (uint8_t b : {0x00, 0x01, 0x80, 0xa5, 0xff}) {
        fennel::wr_rd_serial(b);
        // The mask 0xa0 takes latch bits 7 and 5, for SCK on pin 8 and MOSI on pin 6. Bit 6
        // between them belongs to MISO and is left out.
        EXPECT_EQ(card->reg(fenneltest::reg_latch0) & 0xa0, 0) << "after " << int(b);
        EXPECT_FALSE(card->pin(6).high);
        EXPECT_FALSE(card->pin(8).high);
    }
    // Five bytes are one instruction and one byte.
    ASSERT_EQ(wire.instructions.size(), 1u);
    EXPECT_EQ(all03test::hex4(wire.instructions[0].bytes), "00 01 80 A5");
    // The fifth byte is complete, so it does not count as loose although it makes no instruction.
    EXPECT_EQ(wire.loose_bits(), 0);
}

TEST_F(FennelSerial, ByteInIsSampledFromMiso) {
    // Nothing in the socket: MISO is released and reads high.
    EXPECT_EQ(fennel::wr_rd_serial(0x00), 0xff);
    card->stick_pin(7, 0);
    // Each of the two calls sends the opposite of what it must return, so an echo of the sent byte
    // cannot pass.
    EXPECT_EQ(fennel::wr_rd_serial(0xff), 0x00);
    card->stick_pin(7, -1);

    // A chip that answers a pattern: bits arrive most significant first.
    fenneltest::ScriptedChip& chip = insert_scripted();
    // 0xa6 turned round would be 0x65, so the wrong bit order cannot go unnoticed.
    chip.lock_status = 0xa6;
    fennel::chip_init();
    fennel::wr_rd_serial(0x24);
    // The answer arrives during the fourth byte; what the first three calls return is of no use
    // here.
    fennel::wr_rd_serial(0xff);
    fennel::wr_rd_serial(0xff);
    EXPECT_EQ(fennel::wr_rd_serial(0xff), 0xa6);
}

TEST_F(FennelSerial, InstructionBytes) {
    struct Case {
        const char* what;
        std::function<void()> send;
        const char* bytes;
    };
    // The 16-bit address goes out high byte first: 0x0123 becomes 01 23, and signature address
    // 0x100 becomes 01 00. The lock-bit write has a test of its own, because it sends zero, one or
    // two instructions.
    const Case cases[] = {
        {"programming enable", [] { fennel::cmd_programming_enable(); }, "AC 53 FF FF"},
        {"chip erase", [] { fennel::cmd_chip_erase(); }, "AC 80 FF FF"},
        {"read 0x1FFF", [] { fennel::cmd_read_program_memory(0x1fff); }, "20 1F FF FF"},
        {"read 0x0000", [] { fennel::cmd_read_program_memory(0x0000); }, "20 00 00 FF"},
        {"write 0x0123", [] { fennel::cmd_write_program_memory(0x0123, 0x5a); }, "40 01 23 5A"},
        {"read lock bits", [] { fennel::cmd_read_lock_bits(); }, "24 FF FF FF"},
        {"signature 0x000", [] { fennel::cmd_read_signature_bytes(0x000); }, "28 00 00 FF"},
        {"signature 0x100", [] { fennel::cmd_read_signature_bytes(0x100); }, "28 01 00 FF"},
        {"signature 0x200", [] { fennel::cmd_read_signature_bytes(0x200); }, "28 02 00 FF"},
    };
    for (const Case& c : cases) {
        wire.instructions.clear();
        c.send();
        ASSERT_EQ(wire.instructions.size(), 1u) << c.what;
        EXPECT_EQ(all03test::hex4(wire.instructions[0].bytes), c.bytes) << c.what;
        EXPECT_EQ(wire.loose_bits(), 0) << c.what;
    }
}

TEST_F(FennelSerial, ReadsReturnTheFourthByte) {
    fenneltest::ScriptedChip& chip = insert_scripted();
    // Both address bytes enter the result: 0x1234 gives 0x34 ^ 0x12 ^ 0x3c = 0x1a, so a dropped or
    // wrong half changes the answer.
    chip.read = [](uint16_t a) { return static_cast<uint8_t>(a ^ (a >> 8) ^ 0x3c); };
    chip.signature = {0x1e, 0x52, 0x06};
    fennel::chip_init();
    EXPECT_EQ(fennel::cmd_programming_enable(), 0x69);
    for (uint16_t a : {0x0000, 0x0001, 0x00ff, 0x1234, 0x1fff})
        EXPECT_EQ(fennel::cmd_read_program_memory(a), chip.read(a)) << a;
    EXPECT_EQ(fennel::cmd_read_signature_bytes(0x000), 0x1e);
    EXPECT_EQ(fennel::cmd_read_signature_bytes(0x100), 0x52);
    EXPECT_EQ(fennel::cmd_read_signature_bytes(0x200), 0x06);
    chip.lock_status = 0x1c;
    EXPECT_EQ(fennel::cmd_read_lock_bits(), 0x1c);
}

// Each programmed setting sends its own mode instruction (0xE1 programs lock
// bit 1, 0xE2 lock bit 2) and waits out its self-timed write.
TEST_F(FennelSerial, LockBitWriteSendsOneModePerProgrammedBit) {
    struct Case {
        int lb1, lb2;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {1, 1, {}},
        {0, 1, {"AC E1 FF FF"}},
        {1, 0, {"AC E2 FF FF"}},
        {0, 0, {"AC E1 FF FF", "AC E2 FF FF"}},
        {2, 0, {"AC E2 FF FF"}},  // any setting other than 0 is unprogrammed
        {0, -1, {"AC E1 FF FF"}},
    };
    for (const Case& c : cases) {
        wire.instructions.clear();
        uint64_t start = card->now();
        fennel::cmd_write_lock_bits(c.lb1, c.lb2);
        EXPECT_EQ(wire.sent(), c.sent) << c.lb1 << "," << c.lb2;
        // Nothing follows an instruction for 10 ms.
        for (size_t i = 0; i < wire.instructions.size(); ++i) {
            // For the last instruction the gap runs to the moment the function returned, so the
            // wait must happen inside the function and is not left to its caller.
            uint64_t next = i + 1 < wire.instructions.size() ? wire.instructions[i + 1].ns : card->now();
            uint64_t gap = next - wire.instructions[i].ns;
            EXPECT_GE(gap, 10 * ms) << c.lb1 << "," << c.lb2 << " instruction " << i;
        }
        if (c.sent.empty()) {
            // With nothing to program the function returns at once, without the write delay.
            EXPECT_LT(card->now() - start, ms);
        }
    }
}

TEST_F(FennelSerial, PowerUpOrderAndLevels) {
    const uint64_t start = card->now();
    fennel::chip_init();
    const auto& w = wire.writes;

    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0].id, fenneltest::reg_vcc);
    EXPECT_EQ(w[0].value, 139);  // 5.0 V
    // find_write gives the position of a write in the log, and a negative number when there is
    // none. Comparing positions therefore checks the order: supply first, then the oscillator,
    // then RST high.
    int vcc_on = wire.find_write(fenneltest::reg_vcc_en0, 0x01);
    int osc_on = wire.find_write(fenneltest::reg_other, 0x10);
    int rst_high = wire.find_write(fenneltest::reg_latch1, 0x01);
    ASSERT_GE(vcc_on, 0);
    ASSERT_GE(osc_on, 0);
    ASSERT_GE(rst_high, 0);
    EXPECT_LT(vcc_on, osc_on);
    EXPECT_LT(osc_on, rst_high);
    EXPECT_EQ(card->reg(fenneltest::reg_other), 0x30);  // oscillator on 18/19, frequency select, ground 20
    // 10 ms pass between RST going high and the return.
    EXPECT_GE(card->now() - w[static_cast<size_t>(rst_high)].ns, 10 * ms);
    // With 10 ms spent after RST, at most 2 ms remain for all the steps before it.
    EXPECT_LT(card->now() - start, 12 * ms);

    EXPECT_EQ(card->pin(40).source, sim::Source::supply);
    EXPECT_NEAR(card->pin(40).volts, 4.96, 1e-9);
    EXPECT_EQ(card->pin(20).source, sim::Source::ground);
    EXPECT_EQ(card->pin(18).source, sim::Source::oscillator);
    EXPECT_EQ(card->pin(19).source, sim::Source::oscillator);
    EXPECT_TRUE(card->pin(9).high);    // RST
    EXPECT_FALSE(card->pin(8).high);   // SCK low
    EXPECT_FALSE(card->pin(6).high);   // MOSI untouched since the reset
    EXPECT_EQ(card->pin(7).source, sim::Source::weak_high);  // MISO released
    // Power-up sends no instruction; programming enable is a separate step for the caller.
    EXPECT_TRUE(wire.instructions.empty());

    // Undoes the power-up, and the check after it confirms that everything chip_init switched on
    // is off again.
    all03_init_h();
    EXPECT_TRUE(all03test::programmer_off(*card));
}

}  // namespace
