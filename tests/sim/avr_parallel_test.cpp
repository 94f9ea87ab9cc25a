// The AT90S8515 in high-voltage parallel programming mode, driven through
// the card's registers as a programmer would drive a real chip: entry,
// loads, reads, self-timed and held writes, locks, and one chip shared with
// the serial mode. Expected values come from the datasheet: signature
// 1E 93 01, tWLRH 0.5 to 0.9 ms, chip erase at least 5 ms of WR low, fuse
// write at least 1 ms.
#include <gtest/gtest.h>

#include "rig.h"

using namespace simtest;

namespace {

// Socket pins (chip pin = socket pin). PB0..PB7 are latch register 0xE0.
constexpr int pin_reset = 9, pin_rdy = 11, pin_noe = 12, pin_nwr = 13, pin_bs = 14, pin_xa0 = 15, pin_xa1 = 16,
              pin_xtal1 = 19;

// Drives one chip by its parallel pins. An operation loads a command, then an address or data, by
// XTAL1 strobes, and ends in a read, a short WR pulse or a held WR. The chip keeps what was loaded
// until the next load, which is why the signature loop sends its command once. Call enter() first;
// without it reads give 0xff.
class Bench {
public:
    explicit Bench(sim::Options options = {}) : r(make("at90s8515", std::move(options)), pins_8515) {}

    Rig r;

    // VCC at 4.96 V (the programs' 5.0 V), RESET and BS low, then RESET's
    // latch high and 12 V on it a few accesses later, then the control
    // pins raised: borage's power-up order.
    void enter(double vhh = 12.0, uint64_t low_ns = 100 * us, uint64_t gap_ns = 0) {
        r.wr(reg_vcc, vcc_code(4.96));
        r.wr(reg_vhh, vhh_code(vhh));
        r.pin(40, true);
        r.vcc_pin(40, true);
        r.pin(pin_reset, false);
        r.pin(pin_bs, false);
        r.wait(low_ns);
        // From here until the 12 V arrive RESET sits at its 5 V level. gap_ns stretches that time:
        // the chip tolerates 5 ms of it but has left reset after 20 ms.
        r.pin(pin_reset, true);
        r.wait(gap_ns);
        r.vhh_pin(pin_reset, true);
        // Must come after the 12 V, since it raises BS, and BS has to be low at the moment of
        // entry.
        raise_controls();
    }
    // Idle levels: WR and OE inactive, XTAL1 low so that the next rise is a clean strobe, and the
    // data latch at 0xff. RDY's latch is at 1 so that a 0 read there is the chip signalling busy.
    void raise_controls() {
        for (int p : {pin_nwr, pin_noe, pin_xa0, pin_xa1, pin_bs, pin_rdy}) r.pin(p, true);
        r.pin(pin_xtal1, false);
        r.latch_byte(0, 0xff);
    }

    // XA1/XA0 say what the byte is: 10 a command, 00 an address, 01 data. BS picks the high or low
    // half. The inputs are set before XTAL1 rises and left alone until it has fallen, because a
    // change during the pulse loses the load.
    void load(bool xa1, bool xa0, bool bs, uint8_t byte) {
        r.pin(pin_xa1, xa1);
        r.pin(pin_xa0, xa0);
        r.pin(pin_bs, bs);
        r.latch_byte(0, byte);
        r.pin(pin_xtal1, true);
        r.pin(pin_xtal1, false);
    }
    void command(uint8_t c) { load(true, false, false, c); }
    // High byte with BS high, then low byte with BS low. Flash addresses count words and EEPROM
    // addresses count bytes.
    void address(uint16_t a) {
        load(false, false, true, static_cast<uint8_t>(a >> 8));
        load(false, false, false, static_cast<uint8_t>(a));
    }
    void data(bool bs, uint8_t d) { load(false, true, bs, d); }

    uint8_t read(bool bs) {
        r.pin(pin_bs, bs);
        r.pin(pin_noe, false);
        // Lets go of the data lines, so that zeros come from the chip and not from the last byte
        // loaded. If the chip drives nothing, the result is 0xff.
        r.latch_byte(0, 0xff);
        const uint8_t v = r.rd(reg_ttl);
        r.pin(pin_noe, true);
        return v;
    }
    bool ready() { return r.read_pin(pin_rdy); }
    // Starts a self-timed write and returns while the chip is busy. BS is set before WR falls
    // because it selects the byte to be written.
    void pulse(bool bs) {
        r.pin(pin_bs, bs);
        r.pin(pin_nwr, false);
        r.pin(pin_nwr, true);
    }
    // WR held low for `ns`.
    void hold(uint64_t ns) {
        r.pin(pin_nwr, false);
        r.wait(ns);
        r.pin(pin_nwr, true);
    }
    // Polls RDY/BSY until it reads 1; the virtual time from `t0`.
    uint64_t wait_ready(uint64_t t0) {
        for (int i = 0; i < 100000 && !ready(); ++i) r.wait(10 * us);
        return r.card.now() - t0;
    }

    std::array<uint8_t, 3> signature() {
        command(0x08);
        std::array<uint8_t, 3> s{};
        for (uint8_t i = 0; i < 3; ++i) {
            load(false, false, false, i);
            s[i] = read(false);
        }
        return s;
    }
    // A 0 means programmed: bit 7 is LB1, bit 6 LB2, bit 5 SPIEN and bit 0 FSTRT. The lock bits
    // sit elsewhere in the byte that write_lock takes. BS must be high, or the read gives 0xff.
    uint8_t status() {
        command(0x04);
        return read(true);
    }
    // `word` is a word address and `high` picks the byte within it. The closing 1 ms covers the
    // longest write, 0.9 ms, but RDY is not checked, so with wtime=never this returns while the
    // chip is still busy.
    void write_flash_byte(uint16_t word, bool high, uint8_t v) {
        command(0x10);
        address(word);
        data(high, v);
        pulse(high);
        r.wait(1 * ms);
    }
    uint8_t read_flash(uint16_t word, bool high) {
        command(0x02);
        address(word);
        return read(high);
    }
    // Takes a byte address and keeps BS low for both data and pulse. The EEPROM byte is replaced
    // outright, with no erase needed beforehand.
    void write_eeprom(uint16_t a, uint8_t v) {
        command(0x11);
        address(a);
        data(false, v);
        pulse(false);
        r.wait(1 * ms);
    }
    uint8_t read_eeprom(uint16_t a) {
        command(0x03);
        address(a);
        return read(false);
    }
    // A 0 programs the bit and a 1 leaves it as it is. LB1 is bit 1 and LB2 bit 2, so 0xfd sets
    // LB1, 0xfb sets LB2 and 0xf9 sets both.
    void write_lock(uint8_t byte) {
        command(0x20);
        data(false, byte);
        pulse(false);
        r.wait(1 * ms);
    }
    // Bit 5 is SPIEN and bit 0 FSTRT, in the same places as in the status byte. Unlike a lock
    // write, a 1 here does unprogram. The default of 1.5 ms clears the 1 ms minimum.
    void write_fuse(uint8_t byte, uint64_t low_ns = 1500 * us) {
        command(0x40);
        data(false, byte);
        hold(low_ns);
    }
    // The default is twice the 5 ms minimum; a shorter hold leaves the chip unchanged.
    void erase(uint64_t low_ns = 10 * ms) {
        command(0x80);
        hold(low_ns);
    }
};

const std::array<uint8_t, 3> sig_8515{0x1e, 0x93, 0x01};
const std::array<uint8_t, 3> nothing{0xff, 0xff, 0xff};  // the released bus

TEST(AvrParallel, EntersWithResetAndBsLowThen12VoltsOnReset) {
    struct Case {
        const char* what;
        void (*setup)(Bench&);
        bool enters;
    };
    // Each row changes one thing about the entry: the level of the 12 V, the time RESET spends
    // high, BS, the order of the supplies, or VCC. 11.52 V and 12.48 V are accepted, 11.0 V and
    // 12.9 V are not.
    const Case cases[] = {
        {"borage's order", [](Bench& b) { b.enter(); }, true},
        {"11.52 V (code 202)", [](Bench& b) { b.enter(11.52); }, true},
        {"12.48 V (code 218)", [](Bench& b) { b.enter(12.48); }, true},
        {"12.9 V (code 225): above VPP", [](Bench& b) { b.enter(12.9); }, false},
        {"11.0 V: below VPP", [](Bench& b) { b.enter(11.0); }, false},
        {"RESET's latch high 5 ms before the 12 V", [](Bench& b) { b.enter(12.0, 100 * us, 5 * ms); }, true},
        {"RESET high 20 ms before the 12 V: the chip has left reset",
         [](Bench& b) { b.enter(12.0, 100 * us, 20 * ms); }, false},
        {"BS high before the 12 V",
         [](Bench& b) {
             b.r.wr(reg_vcc, vcc_code(4.96));
             b.r.wr(reg_vhh, vhh_code(12.0));
             b.r.vcc_pin(40, true);
             b.r.pin(pin_bs, false);
             b.r.wait(1 * ms);
             b.r.pin(pin_reset, true);
             // BS goes up together with RESET, just ahead of the 12 V. Having been low earlier
             // does not help.
             b.r.pin(pin_bs, true);
             b.r.vhh_pin(pin_reset, true);
             b.raise_controls();
         },
         false},
        {"BS high all along",
         [](Bench& b) {
             b.r.pin(pin_bs, true);
             b.r.wr(reg_vcc, vcc_code(4.96));
             b.r.wr(reg_vhh, vhh_code(12.0));
             b.r.vcc_pin(40, true);
             b.r.wait(1 * ms);
             b.r.vhh_pin(pin_reset, true);
             b.raise_controls();
         },
         false},
        {"12 V before VCC",
         [](Bench& b) {
             b.r.wr(reg_vhh, vhh_code(12.0));
             b.r.vhh_pin(pin_reset, true);
             b.r.wait(1 * ms);
             b.r.wr(reg_vcc, vcc_code(4.96));
             b.r.vcc_pin(40, true);
             b.raise_controls();
         },
         false},
        {"VCC 4.48 V: outside its range",
         [](Bench& b) {
             b.r.wr(reg_vcc, vcc_code(4.48));
             b.r.vcc_pin(40, true);
             b.r.wait(1 * ms);
             b.r.pin(pin_reset, true);
             b.r.wr(reg_vhh, vhh_code(12.0));
             b.r.vhh_pin(pin_reset, true);
             b.raise_controls();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        c.setup(b);
        // Entry has no signal of its own, so reading the signature stands as the proof. A chip
        // that did not enter leaves the bus released and gives three 0xff.
        EXPECT_EQ(b.signature(), c.enters ? sig_8515 : nothing);
        // A refused entry leaves no harm behind, even with 12 V on RESET before VCC or at 12.9 V.
        EXPECT_TRUE(b.r.card.damage().empty());
    }
    Bench dead(sim::Options{{"dead", "1"}});
    dead.enter();
    EXPECT_EQ(dead.signature(), nothing) << "dead=1";
}

TEST(AvrParallel, ResetOrVccLostEndsTheMode) {
    Bench b;
    b.enter();
    EXPECT_EQ(b.signature(), sig_8515);
    b.r.vhh_pin(pin_reset, false);  // RESET back to its latch's 5 V
    EXPECT_EQ(b.signature(), nothing);
    // Bringing back the 12 V is not an entry, as RESET has stayed at its 5 V level in between
    // instead of going low.
    b.r.vhh_pin(pin_reset, true);
    EXPECT_EQ(b.signature(), nothing) << "entering again takes RESET and BS low first";
    b.r.all_off();
    b.enter();
    EXPECT_EQ(b.signature(), sig_8515);
    // RESET keeps its 12 V throughout, yet a short loss of VCC is enough to drop the chip out of
    // the mode.
    b.r.vcc_pin(40, false);
    b.r.vcc_pin(40, true);
    EXPECT_EQ(b.signature(), nothing);
}

// Uses the signature address as a probe. Address 1 reads 0x93, while a load wrongly taken as
// address 0 or 2 would read 0x1e or 0x01, so an unchanged 0x93 shows that the load was refused.
TEST(AvrParallel, ALoadNeedsItsInputsSteadyOverTheWholeXtal1Pulse) {
    Bench b;
    b.enter();
    b.command(0x08);
    b.load(false, false, false, 0x01);
    EXPECT_EQ(b.read(false), 0x93);
    // The address byte changes while XTAL1 is high: not taken.
    b.r.latch_byte(0, 0x02);
    b.r.pin(pin_xtal1, true);
    b.r.latch_byte(0, 0x00);
    b.r.pin(pin_xtal1, false);
    EXPECT_EQ(b.read(false), 0x93);
    // XA1/XA0 = 11 loads nothing.
    b.load(true, true, false, 0x02);
    EXPECT_EQ(b.read(false), 0x93);
    // Nothing is loaded without a strobe.
    b.r.pin(pin_xa1, false);
    b.r.latch_byte(0, 0x00);
    EXPECT_EQ(b.read(false), 0x93);
    b.load(false, false, false, 0x02);
    EXPECT_EQ(b.read(false), 0x01);
    b.load(false, false, false, 0x03);
    EXPECT_EQ(b.read(false), 0xff) << "no fourth signature byte";
}

TEST(AvrParallel, FactoryChipReadsErasedWithSpienProgrammed) {
    Bench b;
    b.enter();
    // LB1, LB2, FSTRT unprogrammed, SPIEN programmed, bits 1-4 read 1.
    EXPECT_EQ(b.status(), 0xdf);
    b.command(0x04);
    EXPECT_EQ(b.read(false), 0xff) << "BS low selects no status byte";
    EXPECT_EQ(b.read_flash(0x0fff, true), 0xff);
    EXPECT_EQ(b.read_eeprom(0x1ff), 0xff);
}

TEST(AvrParallel, ByteWritesAreSelfTimedOnRdyBsy) {
    Bench b;
    b.enter();
    b.command(0x10);
    b.address(0x0123);
    b.data(true, 0x12);
    // pulse() written out, so that the time can be taken at the moment WR falls, from which tWLRH
    // runs.
    b.r.pin(pin_bs, true);
    b.r.pin(pin_nwr, false);
    const uint64_t t0 = b.r.card.now();  // WR low: the write starts
    b.r.pin(pin_nwr, true);
    EXPECT_FALSE(b.ready()) << "busy right after the pulse";
    const uint64_t took = b.wait_ready(t0);
    EXPECT_GE(took, 500 * us);  // tWLRH 0.5 to 0.9 ms
    EXPECT_LE(took, 900 * us);
    EXPECT_EQ(b.read_flash(0x0123, true), 0x12);
    EXPECT_EQ(b.read_flash(0x0123, false), 0xff) << "BS chose the high byte";

    // Flash clears bits only; EEPROM replaces.
    b.write_flash_byte(0x0123, true, 0xf0);
    // 0x12 & 0xf0 = 0x10: a flash write cannot turn a 0 back into a 1.
    EXPECT_EQ(b.read_flash(0x0123, true), 0x10);
    b.write_flash_byte(0x0000, false, 0x34);
    EXPECT_EQ(b.read_flash(0x0000, false), 0x34);
    EXPECT_EQ(b.read_flash(0x0000, true), 0xff);
    b.write_eeprom(0x1ff, 0x0f);
    b.write_eeprom(0x1ff, 0xf5);
    // The same AND in EEPROM would have left 0x0f & 0xf5 = 0x05.
    EXPECT_EQ(b.read_eeprom(0x1ff), 0xf5);
    EXPECT_EQ(b.read_eeprom(0x000), 0xff) << "no other byte";
}

// New address and data are loaded while the first byte is still being written. Neither that byte
// nor its place is disturbed, and the second pulse is not queued: 0x0011 stays erased after the
// chip is free again.
TEST(AvrParallel, AWritePulseWhileBusyIsLost) {
    Bench b;
    b.enter();
    b.command(0x11);
    b.address(0x0010);
    b.data(false, 0x11);
    b.pulse(false);
    b.address(0x0011);
    b.data(false, 0x22);
    b.pulse(false);  // well inside the first byte's 0.7 ms
    b.r.wait(2 * ms);
    EXPECT_EQ(b.read_eeprom(0x0010), 0x11);
    EXPECT_EQ(b.read_eeprom(0x0011), 0xff);
}

TEST(AvrParallel, WtimeNeverKeepsItBusyAndLosingResetCutsTheWriteOff) {
    const std::string path = state_path();
    {
        Bench b(sim::Options{{"wtime", "never"}, {"state", path}});
        b.enter();
        b.write_flash_byte(0x0005, false, 0x0f);
        b.write_flash_byte(0x0005, false, 0x00);  // lost: still busy
        b.r.wait(100 * ms);
        EXPECT_FALSE(b.ready());
        // Switching off is what ends the write here, since with wtime=never it would not finish by
        // itself.
        b.r.all_off();  // VHH goes first: the mode ends, the write is cut off
        b.r.card.finish();
    }
    // Cut off: old AND new.
    EXPECT_EQ(load_state(path).memories.at("flash")[0x0005 * 2], 0x0f);
}

TEST(AvrParallel, EraseActsWhileWrIsHeldLowForAtLeastFiveMs) {
    Bench b;
    b.enter();
    b.write_flash_byte(0x0100, false, 0x00);
    b.write_eeprom(0x0002, 0x00);
    b.write_fuse(0xde);  // FSTRT and SPIEN programmed
    // The lock byte goes last, because LB1 stops flash, EEPROM and fuse writes alike. Both locks
    // and both fuses programmed clear bits 7, 6, 5 and 0 of the status: 0x1e.
    b.write_lock(0xf9);
    ASSERT_EQ(b.status(), 0x1e);

    b.erase(4900 * us);  // short of the 5 ms
    EXPECT_EQ(b.status(), 0x1e);
    b.command(0x02);  // reads locked: 0x00
    EXPECT_EQ(b.read_flash(0x0100, false), 0x00);

    // The erase is spelled out here so that RDY can be looked at 2 ms in, with WR still low. The
    // low time adds up to 10 ms.
    b.command(0x80);
    b.r.pin(pin_nwr, false);
    b.r.wait(2 * ms);
    EXPECT_TRUE(b.ready()) << "no RDY/BSY activity";
    b.r.wait(8 * ms);
    b.r.pin(pin_nwr, true);
    // The erase sets the two lock bits back to 1 and nothing else in the status: 0x1e | 0xc0 =
    // 0xde.
    EXPECT_EQ(b.status(), 0xde) << "locks unprogrammed, fuses kept";
    EXPECT_EQ(b.read_flash(0x0100, false), 0xff);
    EXPECT_EQ(b.read_eeprom(0x0002), 0xff);
}

TEST(AvrParallel, FuseWriteNeedsOneMsOfWrLowAndAnUnlockedChip) {
    struct Case {
        const char* what;
        uint8_t lock;   // written first (0xFF: none)
        uint8_t fuse;
        uint64_t low_ns;
        uint8_t status;  // after
    };
    // A fuse byte is taken as a whole: 0xfe programs FSTRT and at the same time unprograms SPIEN,
    // giving status 0xfe. A write that is too short or refused leaves SPIEN programmed, so the
    // status is 0xdf less the lock bit set beforehand, 0x5f for LB1 or 0x9f for LB2.
    const Case cases[] = {
        {"SPIEN unprogrammed", 0xff, 0xff, 1500 * us, 0xff},
        {"FSTRT programmed", 0xff, 0xde, 1500 * us, 0xde},
        {"both as the factory", 0xff, 0xdf, 1500 * us, 0xdf},
        {"only bits 5 and 0 count", 0xff, 0x21, 1500 * us, 0xff},
        {"900 us: too short", 0xff, 0xfe, 900 * us, 0xdf},
        {"1 ms: just enough", 0xff, 0xfe, 1000 * us, 0xfe},
        {"LB1 programmed: refused", 0xfd, 0xfe, 1500 * us, 0x5f},
        {"LB2 programmed: refused", 0xfb, 0xfe, 1500 * us, 0x9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.enter();
        if (c.lock != 0xff) b.write_lock(c.lock);
        b.command(0x40);
        b.data(false, c.fuse);
        // hold() spelled out, to check RDY while WR is low.
        b.r.pin(pin_nwr, false);
        EXPECT_TRUE(b.ready()) << "no RDY/BSY activity";
        b.r.wait(c.low_ns);
        b.r.pin(pin_nwr, true);
        EXPECT_EQ(b.status(), c.status);
    }
}

// LB1 blocks flash and EEPROM writes but not a further lock write, so LB2 can still be added
// afterwards. The data bytes are therefore written before any lock.
TEST(AvrParallel, LockBitsProgramOnlyAndStopWritesAndReads) {
    Bench b;
    b.enter();
    b.write_flash_byte(0x0001, false, 0x5a);
    b.write_eeprom(0x0001, 0xa5);
    // The lock write is self-timed like a byte.
    b.command(0x20);
    b.data(false, 0xfd);  // LB1
    b.pulse(false);
    EXPECT_FALSE(b.ready());
    b.r.wait(1 * ms);
    EXPECT_TRUE(b.ready());
    EXPECT_EQ(b.status(), 0x5f);
    // LB1: writes stop, reads go on.
    b.write_flash_byte(0x0001, false, 0x00);
    b.write_eeprom(0x0001, 0x00);
    EXPECT_EQ(b.read_flash(0x0001, false), 0x5a);
    EXPECT_EQ(b.read_eeprom(0x0001), 0xa5);
    // A 1 in the lock byte does not unprogram.
    b.write_lock(0xfb);  // LB2 on, LB1 written 1
    // LB1 stays programmed although its bit was written as 1. With both locks and SPIEN at 0 the
    // status is 0xdf & 0x3f = 0x1f.
    EXPECT_EQ(b.status(), 0x1f);
    EXPECT_EQ(b.read_flash(0x0001, false), 0x00) << "LB2: reads give 0x00";
    EXPECT_EQ(b.read_eeprom(0x0001), 0x00);
    EXPECT_EQ(b.signature(), sig_8515) << "the signature stays readable";
}

TEST(AvrParallel, OneChipForBothModes) {
    const std::string path = state_path();
    {
        Bench b(sim::Options{{"state", path}});
        b.enter();
        b.write_flash_byte(0x0fff, true, 0x94);
        b.write_eeprom(0x01ff, 0x3c);
        b.r.all_off();
        // The same chip, serially: RESET low, the oscillator on XTAL1.
        b.r.power_up(false);
        ASSERT_EQ(b.r.sync_avr(), 1);
        // The serial read of the high byte at word 0x0fff must find what parallel mode wrote
        // there. Further down the same byte is checked in the file at 0x0fff * 2 + 1 = 0x1fff.
        EXPECT_EQ(b.r.instr(0x28, 0x0f, 0xff, 0)[3], 0x94);
        EXPECT_EQ(b.r.instr(0xa0, 0x01, 0xff, 0)[3], 0x3c);
        b.r.all_off();
        // SPIEN unprogrammed in parallel mode shuts the serial port.
        b.enter();
        b.write_fuse(0xff);
        b.r.all_off();
        b.r.power_up(false);
        // The same power-up found the chip before the fuse write, so the missing answer is down to
        // SPIEN alone.
        EXPECT_EQ(b.r.sync_avr(), 0);
        b.r.all_off();
        b.r.card.finish();
    }
    const sim::ChipState s = load_state(path);
    // In the state file 1 is an unprogrammed fuse. It got there through parallel mode, which still
    // enters when the serial port is shut.
    EXPECT_EQ(s.values.at("spien"), 1);
    EXPECT_EQ(s.memories.at("flash")[0x0fff * 2 + 1], 0x94);
    EXPECT_EQ(s.memories.at("eeprom")[0x01ff], 0x3c);
}

TEST(AvrParallel, TwelveVoltsOnAnyPinButResetDamages) {
    Bench b;
    b.enter();
    EXPECT_TRUE(b.r.card.damage().empty()) << "12 V on RESET is within its 13 V";
    // The voltage is the same 12 V that RESET already carries; what makes it harmful is the pin.
    b.r.vhh_pin(pin_bs, true);
    EXPECT_FALSE(b.r.card.damage().empty());
}

}  // namespace
