// The AT89C51/AT89C52 models in parallel programming mode, driven through
// the card's registers as a programmer would drive a real chip. Expected
// values are the datasheets' (flash programming modes, signature bytes,
// lock-bit protection modes, programming characteristics).
#include <gtest/gtest.h>

#include "rig.h"

using namespace simtest;

namespace {

// Mode codes, P3.7 P3.6 P2.7 P2.6, from the flash programming modes table.
constexpr int read_signature = 0x0;  // L L L L
constexpr int chip_erase = 0x1;      // L L L H
constexpr int lock_bit_2 = 0x3;      // L L H H
constexpr int lock_bit_3 = 0x5;      // L H L H
constexpr int read_code = 0xc;       // H H L L
constexpr int write_code = 0xe;      // H H H L
constexpr int lock_bit_1 = 0xf;      // H H H H

// The byte write, from the datasheet: "the byte-write cycle is self-timed
// and typically takes no more than 1.5 ms" ("Programming Algorithm"); tWC,
// the write cycle time, 2.0 ms max.
constexpr uint64_t write_typical = 1500 * us;
constexpr uint64_t twc_max = 2000 * us;

// The supplies as yarrow sets them: 5.0 V (code 139, 4.96 V) and 12.0 V (code 210).
constexpr double vcc_volts = 4.96;
constexpr double vpp_volts = 12.0;

// P0 = D0-D7 on pins 39 down to 32; VCC on 40.
constexpr ParallelPins p0{39, -1, 40};

class At89c : public ::testing::Test {
protected:
    Rig& insert(const std::string& name, sim::Options options = {}) {
        rig_ = std::make_unique<Rig>(make(name, std::move(options)), p0);
        return *rig_;
    }
    // Programming mode: VCC, the oscillator, RST high, PSEN low, ALE/PROG
    // and EA/VPP high, the data bus released.
    Rig& start(const std::string& name, sim::Options options = {}, double volts = vcc_volts) {
        Rig& r = insert(name, std::move(options));
        r.wr(reg_vcc, vcc_code(volts));
        r.wr(reg_vhh, vhh_code(vpp_volts));
        r.vcc_pin(40, true);
        r.osc(true);
        r.pin(9, true);
        r.pin(29, false);
        r.pin(30, true);
        r.pin(31, true);
        data(0xff);
        r.wait(1 * ms);
        return r;
    }
    void vpp(bool on) {
        rig_->vhh_pin(31, on);
        rig_->wait(20 * us);  // tSHGL
    }
    void code(int c) {
        for (int i = 0; i < 4; ++i) rig_->pin(code_pins[i], (c >> i) & 1);
    }
    void address(unsigned a) {
        for (int i = 0; i < 8; ++i) rig_->pin(1 + i, (a >> i) & 1);
        for (int i = 0; i < 5; ++i) rig_->pin(21 + i, (a >> (8 + i)) & 1);
    }
    void data(uint8_t d) { rig_->data(d); }
    void pulse(uint64_t ns) {
        rig_->pin(30, false);
        rig_->wait(ns);
        rig_->pin(30, true);
    }
    bool ready() { return rig_->read_pin(14); }
    // P0 with the bus released.
    uint8_t read_port() {
        data(0xff);
        return port();
    }
    // P0 as it reads now.
    uint8_t port() { return rig_->data_lines(); }
    uint8_t read(int mode, unsigned a) {
        code(mode);
        address(a);
        rig_->wait(20 * us);
        return read_port();
    }
    // One write cycle: address and data, a 100 us PROG pulse, then the wait
    // for RDY/BSY (at most 5 ms). Returns how long the chip was busy (ns).
    uint64_t write(int mode, unsigned a, uint8_t d = 0xff) {
        code(mode);
        address(a);
        data(d);
        rig_->wait(20 * us);  // tDVGL
        pulse(100 * us);
        const uint64_t rise = rig_->card.now();
        while (!ready() && rig_->card.now() - rise < 5 * ms) {
        }
        data(0xff);
        return rig_->card.now() - rise;
    }
    std::string trace() { return rig_->trace(); }

    static constexpr int code_pins[4] = {27, 28, 16, 17};
    std::unique_ptr<Rig> rig_;
};

TEST_F(At89c, SignatureOfEachPart) {
    const struct {
        const char* name;
        uint8_t device;
        uint8_t volts;
    } parts[] = {{"at89c51", 0x51, 0xff}, {"at89c52", 0x52, 0xff}, {"at89c51-5", 0x51, 0x05}, {"at89c52-5", 0x52, 0x05}};
    for (const auto& p : parts) {
        start(p.name);
        EXPECT_EQ(read(read_signature, 0x30), 0x1e) << p.name;
        EXPECT_EQ(read(read_signature, 0x31), p.device) << p.name;
        EXPECT_EQ(read(read_signature, 0x32), p.volts) << p.name;
        EXPECT_EQ(read(read_code, 0x30), 0xff) << p.name << ": flash, not the signature";
    }
}

TEST_F(At89c, ProgrammingModeNeedsVccOscillatorRstHighAndPsenLow) {
    // Supply codes in and above the 4.5-5.5 V range (below it the
    // oscillator's 5 V would exceed VCC + 0.5 V).
    for (double v : {4.96, 5.48, 5.96}) {
        start("at89c52", {}, v);
        const bool in_range = v > 4.5 && v < 5.5;
        EXPECT_EQ(read(read_signature, 0x30), in_range ? 0x1e : 0xff) << v << " V";
    }
    const struct {
        const char* what;
        int pin;
        bool level;
    } off[] = {{"RST low", 9, false}, {"PSEN high", 29, true}};
    for (const auto& o : off) {
        Rig& r = start("at89c52");
        r.pin(o.pin, o.level);
        EXPECT_EQ(read(read_signature, 0x30), 0xff) << o.what;
        vpp(true);
        EXPECT_LT(write(write_code, 0x10, 0x00), 1 * ms) << o.what << ": never busy";
        r.pin(o.pin, !o.level);
        EXPECT_EQ(read(read_code, 0x10), 0xff) << o.what << ": nothing written";
    }
    Rig& r = start("at89c52");
    r.osc(false);
    EXPECT_EQ(read(read_signature, 0x30), 0xff) << "no oscillator on XTAL1";
}

TEST_F(At89c, ReadModesWantEaVppHigh) {
    Rig& r = start("at89c52");
    vpp(true);
    write(write_code, 0x0010, 0x00);
    vpp(false);
    r.pin(31, false);
    EXPECT_EQ(read(read_code, 0x0010), 0xff) << "EA/VPP low: P0 stays off";
    EXPECT_EQ(read(read_signature, 0x30), 0xff);
    r.pin(31, true);
    r.wait(20 * us);
    EXPECT_EQ(read(read_code, 0x0010), 0x00);
    EXPECT_EQ(read(read_signature, 0x30), 0x1e);
}

TEST_F(At89c, ByteWriteIsSelfTimedAndOnlyClearsBits) {
    Rig& r = start("at89c52");
    vpp(true);
    code(write_code);
    address(0x1234);
    data(0xa5);
    r.wait(20 * us);
    pulse(100 * us);
    const uint64_t rise = r.card.now();
    EXPECT_FALSE(ready()) << "busy within tGHBL of PROG rising";
    uint64_t busy = 0;
    while (!ready()) busy = r.card.now() - rise;
    EXPECT_GE(busy + 10 * us, write_typical) << "the last poll before ready";
    EXPECT_LE(busy, twc_max) << "tWC";
    vpp(false);
    EXPECT_EQ(read(read_code, 0x1234), 0xa5);
    EXPECT_EQ(read(read_code, 0x0234), 0xff) << "A12 is decoded on the AT89C52";

    vpp(true);
    write(write_code, 0x1234, 0x5f);
    EXPECT_EQ(read(read_code, 0x1234), 0x05) << "a write only clears bits";
}

TEST_F(At89c, At89c51IgnoresA12) {
    start("at89c51");
    vpp(true);
    write(write_code, 0x1001, 0x42);
    EXPECT_EQ(read(read_code, 0x0001), 0x42);
    EXPECT_EQ(read(read_code, 0x1001), 0x42);
}

TEST_F(At89c, PulseWhileBusyIsLostAndDataPollingComplementsBit7) {
    Rig& r = start("at89c52");
    vpp(true);
    code(write_code);
    address(0x0100);
    data(0x12);
    r.wait(20 * us);
    pulse(100 * us);
    // A second byte while the first is being written.
    address(0x0101);
    data(0x34);
    r.wait(20 * us);
    pulse(100 * us);
    // Read mode during the cycle: the byte being written, P0.7 complemented.
    EXPECT_EQ(read(read_code, 0x0100), 0x92);
    r.wait(2 * ms);
    EXPECT_EQ(read(read_code, 0x0100), 0x12);
    EXPECT_EQ(read(read_code, 0x0101), 0xff) << "lost";
    EXPECT_NE(trace().find("while busy: lost"), std::string::npos);
}

TEST_F(At89c, EachVariantProgramsOnlyWithItsOwnVpp) {
    const struct {
        const char* name;
        bool vhh;  // 12 V on EA/VPP, else logic high
        bool takes;
    } cases[] = {
        {"at89c52", true, true},    {"at89c52", false, false}, {"at89c51", false, false},
        {"at89c52-5", false, true}, {"at89c52-5", true, false}, {"at89c51-5", true, false},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + (c.vhh ? " at 12 V" : " at 5 V");
        const bool five_volt_part = std::string(c.name).back() == '5';
        // Write and lock bit 1.
        const std::string path = state_path(what);
        Rig& r = start(c.name, {{"state", path}});
        if (c.vhh) vpp(true);
        EXPECT_EQ(write(write_code, 0x0055, 0x00) > 1 * ms, c.takes) << what << ": RDY/BSY";
        EXPECT_EQ(write(lock_bit_1, 0x30) > 1 * ms, c.takes) << what << ": RDY/BSY";
        if (!c.takes) {
            EXPECT_NE(r.trace().find("without VPP: nothing done"), std::string::npos) << what;
        }
        if (five_volt_part) {
            EXPECT_EQ(r.trace().find("VPP raised before"), std::string::npos)
                << what << ": EA/VPP at logic high from the start is no early VPP";
        }
        r.all_off();
        sim::ChipState s = load_state(path);
        EXPECT_EQ(s.memories["flash"][0x55], c.takes ? 0x00 : 0xff) << what;
        EXPECT_EQ(s.values["lb1"], c.takes ? 0 : 1) << what;

        // Erase of a programmed chip (written with the part's own VPP).
        start(c.name);
        if (!five_volt_part) vpp(true);
        write(write_code, 0x0055, 0x00);
        vpp(c.vhh);
        code(chip_erase);
        pulse(10 * ms);
        rig_->wait(20 * us);  // tGHSL
        vpp(false);
        EXPECT_EQ(read(read_code, 0x0055), c.takes ? 0xff : 0x00) << what << ": erase";
    }
}

TEST_F(At89c, LockBitsStopWritesAndReadsAndEraseClearsThem) {
    const std::string path = state_path();
    Rig& r = start("at89c52", {{"state", path}});
    vpp(true);
    write(write_code, 0x0010, 0x3c);
    // Lock bits 1 and 3, in yarrow's order: each a self-timed write.
    EXPECT_GT(write(lock_bit_1, 0x30), 1 * ms);
    EXPECT_GT(write(lock_bit_3, 0x30), 1 * ms);
    write(write_code, 0x0011, 0x00);
    EXPECT_EQ(read(read_code, 0x0011), 0xff) << "LB1: programming disabled";
    EXPECT_EQ(read(read_code, 0x0010), 0x3c) << "LB1 and LB3 leave verify";
    EXPECT_EQ(read(read_signature, 0x31), 0x52);
    // LB2: verify disabled, reads give 0x00.
    write(lock_bit_2, 0x30);
    EXPECT_EQ(read(read_code, 0x0010), 0x00);
    EXPECT_EQ(read(read_code, 0x0012), 0x00);
    r.all_off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.values["lb1"], 0);
    EXPECT_EQ(s.values["lb2"], 0);
    EXPECT_EQ(s.values["lb3"], 0);

    // Chip erase, whatever the locks: all bytes 0xFF, locks unprogrammed.
    start("at89c52", {{"state", path}});
    vpp(true);
    code(chip_erase);
    pulse(10 * ms);
    EXPECT_EQ(read(read_code, 0x0010), 0xff);
    write(write_code, 0x0011, 0x77);
    EXPECT_EQ(read(read_code, 0x0011), 0x77) << "writes work again";
    rig_->all_off();
    s = load_state(path);
    EXPECT_EQ(s.values["lb1"], 1);
    EXPECT_EQ(s.values["lb2"], 1);
    EXPECT_EQ(s.values["lb3"], 1);
}

TEST_F(At89c, EraseLastsAsLongAsItsPulse) {
    const struct {
        uint64_t pulse;
        bool erases;
    } cases[] = {{5 * ms, false}, {9 * ms, false}, {9990 * us, false}, {10 * ms, true}, {20 * ms, true}};
    for (const auto& c : cases) {
        Rig& r = start("at89c52");
        vpp(true);
        write(write_code, 0x0001, 0x00);
        code(chip_erase);
        r.pin(30, false);
        r.wait(c.pulse / 2);
        EXPECT_TRUE(ready()) << "no RDY/BSY during an erase";
        r.wait(c.pulse - c.pulse / 2);
        r.pin(30, true);
        EXPECT_EQ(read(read_code, 0x0001), c.erases ? 0xff : 0x00) << c.pulse / us << " us";
        EXPECT_EQ(trace().find("shorter than 10.000 ms: nothing erased") != std::string::npos, !c.erases)
            << c.pulse / us << " us";
    }
    // Programming mode left (RST low) before the pulse ends: nothing erased.
    {
        Rig& q = start("at89c52");
        vpp(true);
        write(write_code, 0x0001, 0x00);
        code(chip_erase);
        q.pin(30, false);
        q.wait(9500 * us);
        q.pin(9, false);
        q.pin(30, true);
        q.pin(9, true);
        EXPECT_EQ(read(read_code, 0x0001), 0x00) << "RST low during the pulse";
    }
    // Power lost in the middle of the pulse: nothing erased.
    const std::string path = state_path();
    Rig& r = start("at89c52", {{"state", path}});
    vpp(true);
    write(write_code, 0x0001, 0x00);
    code(chip_erase);
    r.pin(30, false);
    r.wait(9500 * us);
    r.all_off();
    EXPECT_EQ(load_state(path).memories["flash"][1], 0x00);
}

TEST_F(At89c, VppMustStayFromBeforeProgFallsUntilAfterItRises) {
    // Taken away in the middle of the erase pulse: nothing erased.
    Rig& r = start("at89c52");
    vpp(true);
    write(write_code, 0x0001, 0x00);
    code(chip_erase);
    r.pin(30, false);
    r.wait(5 * ms);
    r.vhh_pin(31, false);
    r.wait(5 * ms);
    r.pin(30, true);
    EXPECT_EQ(read(read_code, 0x0001), 0x00);
    EXPECT_NE(trace().find("VPP removed during the erase pulse: nothing erased"), std::string::npos);

    // Taken away right after an erase pulse (tGHSL is 10 us): nothing erased.
    vpp(true);
    code(chip_erase);
    pulse(10 * ms);
    r.vhh_pin(31, false);
    EXPECT_EQ(read(read_code, 0x0001), 0x00);
    EXPECT_NE(trace().find("fault at89c52: VPP removed 2 us after the erase pulse, within tGHSL: nothing erased"),
              std::string::npos)
        << trace();
    // Held 10 us after it: erased.
    vpp(true);
    code(chip_erase);
    pulse(10 * ms);
    r.wait(8 * us);  // with the two accesses of the switch, 10 us
    r.vhh_pin(31, false);
    EXPECT_EQ(read(read_code, 0x0001), 0xff);
    write(write_code, 0x0001, 0x00);  // without VPP: not written
    EXPECT_EQ(read(read_code, 0x0001), 0xff);
    vpp(true);
    write(write_code, 0x0001, 0x00);

    // Taken away while PROG is low: no write cycle.
    vpp(true);
    code(write_code);
    address(0x0002);
    data(0x00);
    r.wait(20 * us);
    r.pin(30, false);
    r.wait(50 * us);
    r.vhh_pin(31, false);
    r.wait(50 * us);
    r.pin(30, true);
    EXPECT_TRUE(ready());
    EXPECT_EQ(read(read_code, 0x0002), 0xff);
    EXPECT_NE(trace().find("VPP removed during the PROG pulse at 0002: nothing written"), std::string::npos);

    // Taken away right after PROG rises (tGHSL is 10 us): the lock-bit write
    // is cut off and lock bit 1 stays unprogrammed.
    vpp(true);
    code(lock_bit_1);
    address(0x30);
    r.wait(20 * us);
    pulse(100 * us);
    r.vhh_pin(31, false);
    EXPECT_TRUE(ready()) << "the cycle is over";
    EXPECT_NE(trace().find("within tGHSL of PROG rising: the write is cut off"), std::string::npos);
    vpp(true);
    write(write_code, 0x0003, 0x33);
    EXPECT_EQ(read(read_code, 0x0003), 0x33) << "lock bit 1 not programmed";

    // Taken away after tGHSL, while the chip is busy: the write completes.
    code(write_code);
    address(0x0004);
    data(0x44);
    r.wait(20 * us);
    pulse(100 * us);
    r.wait(20 * us);
    r.vhh_pin(31, false);
    EXPECT_FALSE(ready());
    r.wait(2 * ms);
    EXPECT_EQ(read(read_code, 0x0004), 0x44);
}

TEST_F(At89c, PowerLossAbortsAWriteAndTheStateFileKeepsWhatWasDone) {
    const std::string path = state_path();
    Rig& r = start("at89c52", {{"state", path}});
    vpp(true);
    write(write_code, 0x0000, 0x0f);
    code(write_code);
    address(0x0001);
    data(0x3c);
    r.wait(20 * us);
    pulse(100 * us);
    r.wait(500 * us);  // a third of the cycle
    r.all_off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.memories["flash"][0], 0x0f);
    EXPECT_EQ(s.memories["flash"][1], 0xff & 0x3c) << "cut off: old AND new";
}

TEST_F(At89c, AddressToDataValidTakes48OscillatorPeriods) {
    Rig& r = start("at89c52");
    vpp(true);
    write(write_code, 0x0002, 0x22);
    write(write_code, 0x0003, 0x33);
    code(read_code);
    address(0x0002);
    r.wait(20 * us);
    EXPECT_EQ(read_port(), 0x22);
    r.pin(1, true);  // address 0x0003
    EXPECT_EQ(port(), 0x22) << "still the old byte within tAVQV";
    r.wait(16 * us);
    EXPECT_EQ(port(), 0x33);
}

TEST_F(At89c, ToleratedProgrammerHabitsAreNotedNotRefused) {
    Rig& r = start("at89c52");
    vpp(true);  // with the mode code still 0x0
    code(write_code);
    address(0x0004);
    data(0x44);
    r.pin(30, false);  // no data setup time
    r.wait(10 * ms);   // a 10 ms pulse
    r.pin(30, true);
    r.wait(2 * ms);
    EXPECT_EQ(read(read_code, 0x0004), 0x44);
    const std::string t = trace();
    EXPECT_NE(t.find("note at89c52: VPP raised before the mode code"), std::string::npos) << t;
    EXPECT_NE(t.find("less than 48 tCLCL: taken"), std::string::npos);
    EXPECT_NE(t.find("longer than tGLGH's 110 us: taken"), std::string::npos);
}

TEST_F(At89c, FaultOptions) {
    // wtime=never: the write cycle never ends.
    start("at89c52", {{"wtime", "never"}});
    vpp(true);
    EXPECT_GE(write(write_code, 0x0123, 0x00), 5 * ms);
    EXPECT_FALSE(ready());
    // dead=1: powers up, never answers.
    start("at89c52", {{"dead", "1"}});
    EXPECT_EQ(read(read_signature, 0x30), 0xff);
    vpp(true);
    EXPECT_LT(write(write_code, 0x0000, 0x00), 1 * ms);
    // never= and busy=: a byte that never takes, RDY/BSY stuck from an address on.
    start("at89c52", {{"never", "5"}, {"busy", "100"}});
    vpp(true);
    write(write_code, 0x0005, 0x00);
    EXPECT_EQ(read(read_code, 0x0005), 0xff);
    EXPECT_LT(write(write_code, 0x00ff, 0x00), 2 * ms);
    EXPECT_GE(write(write_code, 0x0100, 0x00), 5 * ms);
    rig_->wait(10 * ms);
    EXPECT_FALSE(ready()) << "for good";
    // pulses=: the byte takes on its third pulse.
    start("at89c52", {{"pulses", "7:3"}});
    vpp(true);
    write(write_code, 0x0007, 0x00);
    write(write_code, 0x0007, 0x00);
    EXPECT_EQ(read(read_code, 0x0007), 0xff);
    write(write_code, 0x0007, 0x00);
    EXPECT_EQ(read(read_code, 0x0007), 0x00);
}

// pulses= counts the pulses since the last erase, on every part of the
// family.
TEST_F(At89c, PulseCountsStartAgainAtAnErase) {
    const struct {
        const char* name;
        bool vpp_12v;  // the 5 V parts program with EA/VPP at logic high
    } parts[] = {{"at89c51", true}, {"at89c52", true}, {"at89c51-5", false}, {"at89c52-5", false}};
    for (const auto& p : parts) {
        SCOPED_TRACE(p.name);
        start(p.name, {{"pulses", "7:3"}});
        if (p.vpp_12v) vpp(true);
        auto erase = [&](uint64_t low) {
            code(chip_erase);
            rig_->wait(20 * us);
            pulse(low);
            rig_->wait(20 * us);  // tGHSL
        };
        expect_pulse_counts_start_again_at_erase(
            [&] {
                write(write_code, 0x0007, 0x00);
                return read(read_code, 0x0007);
            },
            erase, 0x00);
    }
}

TEST_F(At89c, AbsoluteMaximumRatings) {
    // 12 V is within EA/VPP's 13 V; 13.5 V is not.
    Rig& r = start("at89c52");
    r.wr(reg_vhh, vhh_code(12.48));
    vpp(true);
    EXPECT_TRUE(r.card.damage().empty());
    r.wr(reg_vhh, vhh_code(13.5));
    EXPECT_FALSE(r.card.damage().empty());
    // A supply above VCC + 0.5 V on any other pin.
    Rig& q = start("at89c52");
    q.vhh_pin(1, true);
    ASSERT_FALSE(q.card.damage().empty());
    EXPECT_NE(q.card.damage()[0].find("pin 1"), std::string::npos);
    // The oscillator into an unpowered chip.
    Rig& o = insert("at89c52");
    o.osc(true);
    o.wait(2 * ms);
    o.pin(19, true);
    EXPECT_FALSE(o.card.damage().empty());
}

}  // namespace
