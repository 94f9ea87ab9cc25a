// The programmer library's register layer, pins and supplies, the
// base-address menu and the register dump, against the simulated card.
#include "all03.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "card.h"
#include "platform.h"
#include "sim_backend.h"

namespace {

using Write = std::pair<int, int>;  // register id, value

// Fixture that logs every port access of the card. Tests call the library, then compare what
// writes() drains from the log, so a forgotten drain shows up as extra writes in the next
// comparison.
class All03 : public testing::Test {
protected:
    void SetUp() override { use_card(0x2e0); }
    // Runs before the members are destroyed, so the platform layer does not keep a pointer to a
    // dead backend.
    void TearDown() override { platform::use_backend(nullptr); }

    // Only the card's own base varies; the library starts at 0x2e0 regardless. With 0x2a0 the card
    // stays out of reach until a test or the menu changes the library's base.
    void use_card(uint16_t card_base) {
        card_ = std::make_unique<sim::Card>(card_base);
        backend_ = std::make_unique<platform::SimBackend>(*card_, 0);
        platform::use_backend(backend_.get());
        card_->set_observer([this](const sim::PortAccess& a) { accesses_.push_back(a); });
        // The base has to be set before the reset, because the library takes up a new base only
        // there.
        all03_set_base_address(0x2e0);
        all03_init_h();
        // Drops the accesses of the setup reset, so a test sees only what it causes itself.
        accesses_.clear();
    }

    // Register writes since the last call, decoded from id + data port pairs.
    std::vector<Write> writes() {
        std::vector<Write> w;
        // The bound is written as i + 1 < size so that an empty log does not wrap around, as
        // size() - 1 would.
        for (size_t i = 0; i + 1 < accesses_.size(); ++i) {
            const sim::PortAccess& id = accesses_[i];
            const sim::PortAccess& data = accesses_[i + 1];
            // An output to port P followed by one to P + 2 is one register write: 0xe7 to 0x2e0,
            // then 139 to 0x2e2, becomes {0xe7, 139}. Accesses that do not pair up, such as reads,
            // are skipped.
            if (id.out && data.out && data.port == id.port + 2) {
                w.emplace_back(id.value, data.value);
                // Steps over the data half, which must not be tried as the id of another pair.
                ++i;
            }
        }
        accesses_.clear();
        return w;
    }

    void keys(const std::string& script) {
        size_t pos = 0;
        // The lambda owns copies of the script and position, so it outlives this call. Through
        // unsigned char, bytes from 0x80 up stay positive and cannot be mistaken for the -1 that
        // marks the end.
        platform::use_key_source([script, pos]() mutable { return pos < script.size() ? (unsigned char)script[pos++] : -1; });
    }

    std::unique_ptr<sim::Card> card_;
    std::unique_ptr<platform::SimBackend> backend_;
    std::vector<sim::PortAccess> accesses_;
};

TEST_F(All03, ResetWritesTwentyFourRegistersInOrder) {
    // The setup reset is already cleared from the log; this second one is measured.
    all03_init_h();
    std::vector<Write> expected;
    for (int n = 0; n < 5; ++n) expected.push_back({0xe8 + n, 0});
    for (int n = 0; n < 5; ++n) expected.push_back({0xf0 + n, 0});
    expected.push_back({0xf5, 0});
    expected.push_back({0xf6, 0});
    expected.push_back({0xed, 0});
    expected.push_back({0xee, 0});
    expected.push_back({0xef, 0});
    for (int n = 0; n < 5; ++n) expected.push_back({0xe0 + n, 0});
    expected.push_back({0xf7, 0});
    expected.push_back({0xe7, 0x00});
    expected.push_back({0xe6, 0x55});
    expected.push_back({0xe5, 0x66});
    EXPECT_EQ(writes(), expected);
    // The shadows must follow the reset too, since they end at the same three converter values
    // that were written last.
    EXPECT_EQ(all03_rd_vcc_buf(), 0x00);
    EXPECT_EQ(all03_rd_vhh_buf(), 0x55);
    EXPECT_EQ(all03_rd_vop_buf(), 0x66);
}

TEST_F(All03, ProbeFindsTheCardOnlyAtItsBase) {
    EXPECT_EQ(all03_test_base_address(), 0);
    all03_set_base_address(0x2a0);
    EXPECT_EQ(all03_test_base_address(), 1);
    // The reset went to the probed base: every latch and switch written 0 there.
    std::vector<Write> w = writes();
    ASSERT_GE(w.size(), 24u);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(w[i].second, 0) << i;
}

TEST_F(All03, ProbeWritesTheResetAtTheProbedBaseThenReadsTwentyThreeRegisters) {
    all03_set_base_address(0x2a0);
    all03_test_base_address();
    int writes_at_2a0 = 0, reads = 0;
    std::vector<int> read_ids;
    int last_id = -1;
    // Replays the raw log instead of using writes(), because reads matter here: the last value
    // sent to the id port tells which register a read refers to.
    for (const sim::PortAccess& a : accesses_) {
        if (a.out && a.port == 0x2a0) last_id = a.value;
        if (a.out && a.port == 0x2a2) ++writes_at_2a0;
        if (!a.out) {
            EXPECT_EQ(a.port, 0x2a2);
            ++reads;
            read_ids.push_back(last_id);
        }
    }
    EXPECT_EQ(writes_at_2a0, 24);
    ASSERT_EQ(reads, 23);
    // 23 reads from 0xe0 end at 0xf6; 0xf7 is written by the reset but not read back.
    for (int i = 0; i < 23; ++i) EXPECT_EQ(read_ids[i], 0xe0 + i);
}

TEST_F(All03, ProbeFailsWhenOneLatchReadsBackWrong) {
    // Pin 37 is latch byte (37 - 1) / 8 = 4, bit (37 - 1) % 8 = 4. One bad bit is enough for the
    // probe to fail.
    card_->stick_pin(37, 1);  // one latch bit of 0xE4 reads 1
    EXPECT_EQ(all03_test_base_address(), 1);
    card_->stick_pin(37, -1);
    EXPECT_EQ(all03_test_base_address(), 0);
}

// A card whose every register reads back a chosen byte.
class ReadBackCard : public platform::Backend {
public:
    uint8_t reads[256];
    ReadBackCard() {
        // The pattern the probe accepts: latches up to 0xe4 read back the zeros of the reset, and
        // the registers above read 0xff.
        for (int id = 0; id < 256; ++id) reads[id] = id <= 0xe4 ? 0x00 : 0xff;
    }
    void out(uint16_t port, uint8_t value) override {
        // Only the id port is remembered. Data writes have no effect, so a read returns the chosen
        // byte whatever the probe wrote before.
        if (port == 0x2e0) selected_ = value;
    }
    uint8_t in(uint16_t) override { return reads[selected_]; }
    int32_t ticks() override { return 0; }
    void step() override {}

private:
    uint8_t selected_ = 0;
};

TEST(All03Probe, EveryLatchMustReadZeroAndEveryOtherRegisterFF) {
    struct Case {
        const char* what;
        int id;         // the register that reads wrong; -1: none
        uint8_t value;  // what it reads
        int found;
    };
    std::vector<Case> cases = {{"a card", -1, 0, 0}, {"0xF7 is not read", 0xf7, 0x00, 0}};
    // Each case spoils a single bit in a single register, 0x80 for a latch and 0xfe for the
    // others, so a probe that skipped a register or masked bits would be noticed.
    for (int id = 0xe0; id <= 0xe4; ++id) cases.push_back({"latch", id, 0x80, 1});
    for (int id = 0xe5; id <= 0xf6; ++id) cases.push_back({"write-only", id, 0xfe, 1});
    for (const Case& c : cases) {
        ReadBackCard card;
        if (c.id >= 0) card.reads[c.id] = c.value;
        platform::use_backend(&card);
        all03_set_base_address(0x2e0);
        EXPECT_EQ(all03_test_base_address(), c.found == 0 ? 0 : 1) << c.what << " " << std::hex << c.id;
    }
    // 0x00 fails on the write-only registers, 0xff on the latches and 0x55 on both.
    for (uint8_t every : {0x00, 0xff, 0x55}) {  // every read the same byte: no card
        ReadBackCard card;
        std::fill(std::begin(card.reads), std::end(card.reads), every);
        platform::use_backend(&card);
        EXPECT_EQ(all03_test_base_address(), 1) << int(every);
    }
    // The cards were locals of the loops, so the pointer to the last one must go before another
    // test runs.
    platform::use_backend(nullptr);
}

TEST_F(All03, ConverterCodes) {
    struct Case {
        void (*set)(float);
        float volts;
        int reg;
        int code;
        int (*shadow)();
    } cases[] = {
        {all03_set_vcc, 4.5f, 0xe7, 127, all03_rd_vcc_buf},  {all03_set_vcc, 5.0f, 0xe7, 139, all03_rd_vcc_buf},
        {all03_set_vcc, 5.5f, 0xe7, 152, all03_rd_vcc_buf},  {all03_set_vcc, 6.0f, 0xe7, 164, all03_rd_vcc_buf},
        {all03_set_vcc, 6.5f, 0xe7, 177, all03_rd_vcc_buf},  {all03_set_vhh, 12.0f, 0xe6, 210, all03_rd_vhh_buf},
        {all03_set_vhh, 13.0f, 0xe6, 226, all03_rd_vhh_buf}, {all03_set_vop, 12.0f, 0xe5, 126, all03_rd_vop_buf},
        {all03_set_vop, 12.5f, 0xe5, 131, all03_rd_vop_buf}, {all03_set_vop, 13.0f, 0xe5, 136, all03_rd_vop_buf},
    };
    // The three converters scale differently: 12 V is code 210 for VHH but 126 for VOP, and VCC
    // rises by 25 per volt, from 127 at 4.5 V to 152 at 5.5 V. Each call must write one register
    // and leave the same code in the shadow.
    for (const Case& c : cases) {
        c.set(c.volts);
        EXPECT_EQ(writes(), (std::vector<Write>{{c.reg, c.code}})) << c.volts;
        EXPECT_EQ(c.shadow(), c.code) << c.volts;
    }
}

TEST_F(All03, NewBaseTakesEffectAtTheNextReset) {
    all03_set_base_address(0x300);
    EXPECT_EQ(all03_get_base_address(), 0x300);
    // The getter already reports 0x300, yet the pin write still goes to the old base.
    all03_wr_pin(1, 1);
    ASSERT_FALSE(accesses_.empty());
    EXPECT_EQ(accesses_[0].port, 0x2e0);
    accesses_.clear();
    all03_init_h();
    EXPECT_EQ(accesses_[0].port, 0x300);
    // The base is cut to 16 bits, so 0x102e0 becomes 0x02e0.
    all03_set_base_address(0x102e0);
    EXPECT_EQ(all03_get_base_address(), 0x2e0);
}

TEST_F(All03, LatchByteStoredInTheShadowIsTheStartOfPinWrites) {
    all03_wr_ttl_buf(2, 0x55);
    EXPECT_TRUE(accesses_.empty());
    EXPECT_EQ(all03_rd_ttl_buf(2), 0x55);
    // Changes one bit of the stored byte: 0x55 | 0x02 = 0x57.
    all03_wr_pin(18, 1);  // byte 2 bit 1
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe2, 0x57}}));
}

TEST_F(All03, ReadingAPinReleasesItAndLeavesItsLatchHigh) {
    card_->stick_pin(12, 1);
    EXPECT_EQ(all03_rd_pin(12), 1);
    std::vector<Write> w = writes();
    // Pin 12 is bit 3 of byte 1. Its latch is written 1 before the read so that the outside level
    // can show.
    EXPECT_EQ(w, (std::vector<Write>{{0xe1, 0x08}}));
    all03_wr_pin(9, 1);
    // 0x08 is still there beside the new bit for pin 9: the read altered the shadow for good.
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe1, 0x09}}));
    card_->stick_pin(12, 0);
    EXPECT_EQ(all03_rd_pin(12), 0);
}

TEST_F(All03, SingleSwitchesWriteTheirWholeRegisters) {
    // The VCC switches are spread over 0xed and 0xee, and both are written on every call, even
    // when the pin has no switch and no bit changes.
    all03_wr_vcc_pin(20, 1);  // no VCC switch on pin 20
    EXPECT_EQ(writes(), (std::vector<Write>{{0xed, 0}, {0xee, 0}}));
    all03_wr_vhh_c_pin(33, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xf5, 0}}));
    all03_wr_vcc_pin(9, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xed, 0}, {0xee, 0x04}}));
    all03_wr_vhh_c_pin(29, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xf5, 0x40}}));
    all03_wr_vop_pin(33, 1);
    all03_wr_vhh_pin(16, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xec, 0x01}, {0xf1, 0x80}}));
}

// Unlike the all03_wr_ calls, the all03_set_ calls keep a pin to one supply: they raise its latch,
// switch the other supplies off, and switch the wanted one on last. Swapping these steps would
// briefly join two supplies on a pin.
TEST_F(All03, ExclusiveSwitchWriteOrders) {
    all03_set_vcc_pin(40, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe4, 0x80}, {0xed, 0x01}, {0xee, 0x00}}));

    all03_init_h();
    // Called only to empty the log; the result is not needed.
    writes();
    // Puts three supplies on pin 30 through the plain switches, so that the exclusive call has
    // something to clear in each register.
    all03_wr_vcc_pin(30, 1);
    all03_wr_vop_pin(30, 1);
    all03_wr_vhh_c_pin(30, 1);
    writes();
    all03_set_vhh_pin(30, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe3, 0x20}, {0xed, 0x00}, {0xee, 0x00}, {0xeb, 0x00}, {0xf5, 0x00}, {0xf3, 0x20}}));

    // Pin 5 cannot carry VHH: its latch is set and its VCC and VOP go off.
    all03_set_vhh_pin(5, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe0, 0x10}, {0xed, 0x00}, {0xee, 0x00}, {0xe8, 0x00}}));

    // Off touches only the supply itself.
    all03_set_vop_pin(12, 1);
    writes();
    all03_set_vop_pin(12, 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe9, 0x00}}));
    // Pin 12's latch bit stays set after its supply is off.
    EXPECT_EQ(all03_rd_ttl_buf(1), 0x08);

    all03_set_vhh_c_pin(31, 1);
    // Only pin 31's own bits are cleared. Pin 30 is still on from above, so 0xf3 keeps 0x20 and
    // the latch byte becomes 0x20 | 0x40 = 0x60.
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe3, 0x60}, {0xed, 0x00}, {0xee, 0x00}, {0xeb, 0x00}, {0xf3, 0x20}, {0xf5, 0x10}}));
    all03_set_vop_pin(40, 1);  // no VOP on pin 40: VCC goes off, nothing on
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe4, 0x80}, {0xed, 0x00}, {0xee, 0x00}}));
}

TEST_F(All03, CapabilityTests) {
    struct Case {
        int (*test)(int);
        std::vector<int> yes;
    } cases[] = {
        {all03_is_ttl_pin, {}},
        {all03_is_vcc_pin, {1, 5, 7, 9, 26, 27, 28, 29, 30, 31, 32, 34, 36, 40}},
        {all03_is_vhh_pin, {}},
        {all03_is_vop_pin, {}},
        {all03_is_vhh_c_pin, {28, 29, 30, 31, 32}},
    };
    for (int p = 1; p <= 40; ++p) cases[0].yes.push_back(p);
    for (int p = 9; p <= 32; ++p) cases[2].yes.push_back(p);
    for (int p = 1; p <= 40; ++p)
        if (p != 2 && p != 3 && p != 4 && p != 6 && p != 8 && p != 33 && p != 40) cases[3].yes.push_back(p);
    for (const Case& c : cases) {
        std::vector<int> got;
        // Runs past both ends of the socket, since pin numbers outside 1 to 40 must give 0 as
        // well.
        for (int p = -1; p <= 42; ++p) {
            int r = c.test(p);
            EXPECT_TRUE(r == 0 || r == 1);
            if (r) got.push_back(p);
        }
        EXPECT_EQ(got, c.yes);
    }
    EXPECT_TRUE(accesses_.empty());
}

// The steps build on each other: latch bytes and 0xef carry over from call to call, so moving or
// removing one changes the values expected later.
TEST_F(All03, FixedRoutings) {
    // Both pins get their latch high and their supplies off before 0xef connects ground, which
    // therefore has to be the last write.
    all03_set_gnd_11_30();
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe1, 0x04}, {0xf1, 0}, {0xe9, 0}, {0xe3, 0x20}, {0xf3, 0}, {0xeb, 0},
                                            {0xed, 0}, {0xee, 0}, {0xf5, 0}, {0xef, 0x01}}));
    all03_set_gnd_20();
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe2, 0x08}, {0xf2, 0}, {0xea, 0}, {0xef, 0x00}}));
    EXPECT_EQ(card_->pin(20).source, sim::Source::ground);
    // Grounding pin 20 releases pin 11, which falls back to the high level its latch was left at.
    EXPECT_EQ(card_->pin(11).source, sim::Source::weak_high);

    all03_set_osc_18_19(1);
    // Each step is done for pin 18 and then pin 19, so the latch byte goes from 0x08 through 0x0a
    // to 0x0e.
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe2, 0x0a}, {0xe2, 0x0e}, {0xf2, 0}, {0xf2, 0}, {0xea, 0}, {0xea, 0}, {0xef, 0x10}}));
    all03_select_f_osc(1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xef, 0x30}}));
    all03_set_osc_18_19(0);
    // Switching off repeats the same preparation and drops only bit 4 of 0xef; the frequency bit
    // 0x20 survives.
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe2, 0x0e}, {0xe2, 0x0e}, {0xf2, 0}, {0xf2, 0}, {0xea, 0}, {0xea, 0}, {0xef, 0x20}}));
    all03_set_osc_2_3(1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe0, 0x02}, {0xe0, 0x06}, {0xf0, 0}, {0xf0, 0}, {0xef, 0x28}}));
    all03_set_vop24_7(1);
    // Pin 7 has a VCC switch, hence the writes to 0xed and 0xee that are absent for pin 25 below.
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe0, 0x46}, {0xf0, 0}, {0xe8, 0}, {0xed, 0}, {0xee, 0}, {0xef, 0x2a}}));
    all03_set_vop24_25(1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xe3, 0x21}, {0xf3, 0}, {0xeb, 0}, {0xef, 0x2e}}));
    all03_wr_led_good(1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0xf7, 0x08}}));
}

TEST(All03Helpers, HexDigitsAndBitOrder) {
    // Only the low four bits count, so 0x1f gives the digit for 15.
    EXPECT_EQ(all03_dec_to_hex(0x1f), 'F');
    EXPECT_EQ(all03_dec_to_hex(10), 'A');
    EXPECT_EQ(all03_dec_to_hex(9), '9');
    EXPECT_EQ(all03_hex_to_dec('f'), 15);
    EXPECT_EQ(all03_hex_to_dec('A'), 10);
    EXPECT_EQ(all03_hex_to_dec('7'), 7);
    EXPECT_EQ(all03_hex_to_dec('G'), -1);
    EXPECT_EQ(all03_hex_to_dec(0x100 + 'a'), 10);  // only the low 8 bits count
    EXPECT_EQ(all03_reverse_bits(0x01), 0x80);
    // 10110100 read backwards is 00101101, or 0x2d.
    EXPECT_EQ(all03_reverse_bits(0xb4), 0x2d);
}

TEST_F(All03, BaseMenuSelectsAndProbesEachChoice) {
    // Moves the card away from the library's 0x2e0, so the menu has to find it through the key
    // 'a'.
    use_card(0x2a0);
    keys("a\nQ");
    testing::internal::CaptureStdout();
    all03_edit_base();
    // Pushes buffered output into the capture before it is read.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(all03_get_base_address(), 0x2a0);
    EXPECT_NE(out.find("*** EDIT BASE ADDRESS ***\n\nBASE ADDRESS: 02e0\n\n\n0) 0200   1) 0210   2) 0220   3) 0230   \n"
                       "4) 0240   5) 0250   6) 0260   7) 0270   \n8) 0280   9) 0290   A) 02a0   B) 02b0   \n"
                       "C) 02c0   D) 02d0   E) 02e0   F) 02f0   \n\nQ) Quit\n\nEnter command: a\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("BASE ADDRESS: 02a0"), std::string::npos);
    EXPECT_EQ(out.find("Error"), std::string::npos) << "the card answers at 0x2a0";
}

TEST_F(All03, BaseMenuReportsAFailingChoiceAndAgainOnLeaving) {
    // Keys: '3' (no card at 0x230), a stray key at the wait, Enter, q, Enter.
    keys("3x\nq\n");
    testing::internal::CaptureStdout();
    all03_edit_base();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string err = "\n\a* ALL03 Error - Programmer not found at base address=0230!!!\n";
    EXPECT_NE(out.find("Enter command: 3\n" + err + "Press <ENTER>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Enter command: q\n" + err), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - err.size()), err) << "no Press <ENTER> after leaving";
    // A choice that fails the probe is still kept as the base.
    EXPECT_EQ(all03_get_base_address(), 0x230);
}

TEST_F(All03, BaseMenuIgnoresOtherKeysAndLeavesQuietlyWithACard) {
    // G, z, Enter, F7 and Left select nothing; Q probes once more and returns.
    keys("Gz\n\x1b[18~\x1b[DQ");
    testing::internal::CaptureStdout();
    all03_edit_base();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(all03_get_base_address(), 0x2e0);
    EXPECT_EQ(out.find("Error"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\x1b'), 12) << "one clear screen (erase, home) per key";
}

TEST_F(All03, DumpListsSixteenLinesAndChangesNothing) {
    // Gives the dump a recognisable value: pin 2 is bit 1 of 0xe0, shown as 02.
    all03_wr_pin(2, 1);
    accesses_.clear();
    testing::internal::CaptureStdout();
    all03_dump();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*** DUMP ALL03 REGISTERS ***\n\nid=e0  data=02  --  id=f0  data=ff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("id=ef  data=ff  --  id=ff  data=ff\n"), std::string::npos);
    // Two newlines belong to the heading and its blank line; the 16 others each end a line with
    // two registers.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 16);
    for (const sim::PortAccess& a : accesses_) EXPECT_FALSE(a.out && a.port == 0x2e2) << "no register is written";
    // 32 registers, each with one id write and one data read.
    EXPECT_EQ(accesses_.size(), 64u);
}

}  // namespace
