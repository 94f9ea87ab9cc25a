// The PIC16F83 and PIC16F84 models, driven through the card's registers on
// the adapter "PIC16F84" (RB7 on socket pin 24, RB6 on 23, MCLR on 15, VDD
// on 26, VSS on 20) as a programmer would drive a real chip. Expected
// values come from the PIC16F8X programming guide and data sheet.
#include <gtest/gtest.h>

#include <functional>

#include "rig.h"

using namespace simtest;

namespace {

constexpr int rb7 = 24, rb6 = 23, mclr = 15, vdd = 26;
// Converter codes as the programs set them.
constexpr uint8_t vdd_5v0 = 139, vdd_4v5 = 127, vdd_5v5 = 152;  // 4.96, 4.48, 5.48 V
constexpr uint8_t vhh_13v = 226;                                  // 12.96 V

// Commands of the programming guide.
constexpr uint8_t load_configuration = 0x00, load_data = 0x02, load_data_memory = 0x03, read_data = 0x04,
                  read_data_memory = 0x05, increment_address = 0x06, begin_programming = 0x08;

// The fixture owns one simulated chip at a time. The usual path is insert(), enter(), then
// commands and frames at the chip's own counter, then off(). enter() after off() brings the
// counter back to 0 for reading back. The members are public because the lambdas in the case
// tables take a Pic& and call enter() and r() from outside the class.
class Pic : public ::testing::Test {
public:
    // The new Rig is built before the assignment destroys the old one, so a chip that hands a
    // state file to its successor has to be switched off first. References taken from an earlier
    // r() dangle after this call.
    Rig& insert(const std::string& name, sim::Options options = {}) {
        // RB7 fills two of the pin slots: the same line carries commands and data out and is
        // sampled in frame_in().
        rig_ = std::make_unique<Rig>(make(name, std::move(options)), SerialPins{rb7, rb7, rb6, mclr, vdd});
        return *rig_;
    }
    // There is no null check: insert() must have run before r() or a helper built on it.
    Rig& r() { return *rig_; }

    // VDD on with RB6 and RB7 low, then MCLR to VHH: program/verify mode.
    void enter(uint8_t vdd_code = vdd_5v0) {
        // Both converter voltages are set before their switches close, so VDD and MCLR come up at
        // the intended level and not at one left from an earlier step.
        r().wr(reg_vcc, vdd_code);
        r().wr(reg_vhh, vhh_13v);
        r().pin(rb6, false);
        r().pin(rb7, false);
        r().pin(mclr, false);
        r().vcc_pin(vdd, true);
        r().wait(10 * ms);
        // The latch under MCLR is set high before VHH is switched on and stays so. Later,
        // switching VHH off alone drops MCLR to the VCC level, not to ground; the mode and reset
        // tests rely on that.
        r().pin(mclr, true);
        r().vhh_pin(mclr, true);
        r().wait(10 * ms);
    }
    void off() { r().all_off(); }

    // RB7 has to hold its bit before the call and keep it until the return. RB6 ends low, which is
    // also the level enter mode asks of it when MCLR rises.
    void clock() {
        r().pin(rb6, true);
        r().pin(rb6, false);
    }
    // Six bits go out, least significant first, and the top two bits of `c` are dropped. Increment
    // address, 0x06, leaves as 0, 1, 1, 0, 0, 0.
    void command(uint8_t c) {
        for (int i = 0; i < 6; ++i) {
            r().pin(rb7, (c >> i) & 1);
            clock();
        }
    }
    // A data frame takes 16 clocks: a 0, fourteen data bits from bit 0 up, and a closing 0. Bits
    // 14 and 15 of `w` never reach the chip.
    void frame_out(uint16_t w) {
        r().pin(rb7, false);
        clock();
        for (int i = 0; i < 14; ++i) {
            r().pin(rb7, (w >> i) & 1);
            clock();
        }
        r().pin(rb7, false);
        clock();
    }
    uint16_t frame_in() {
        // Writing 1 releases the line to its weak high, so that the chip can pull it low. With no
        // chip driving, all fourteen samples are 1 and the result is 0x3fff. RB7 is still high on
        // return, which blocks a new mode entry until someone lowers it.
        r().pin(rb7, true);
        clock();
        uint16_t v = 0;
        for (int i = 0; i < 14; ++i) {
            // The clock pulse comes first and the sample after it, so the chip has already put bit
            // i on the line when it is read.
            clock();
            if (r().read_pin(rb7)) v = static_cast<uint16_t>(v | (1u << i));
        }
        clock();
        return v;
    }
    // Reading does not move the counter, so a location can be read again, or programmed and then
    // read, without a step between.
    uint16_t read(uint8_t c = read_data) {
        command(c);
        return frame_in();
    }
    void load(uint8_t c, uint16_t w) {
        command(c);
        frame_out(w);
    }
    // Load, begin programming, wait out the cycle.
    void program(uint16_t w, uint8_t c = load_data) {
        // The load fills the chip's data latch and Begin Programming writes that latch at the
        // current location. The counter stays there afterwards, and the wait covers just the
        // nominal cycle: a chip with wtime=2 is still busy on return.
        load(c, w);
        command(begin_programming);
        r().wait(10 * ms);
    }
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) command(increment_address);
    }
    // Into the configuration space, at location `loc` from 0x2000.
    void to_configuration(int loc) {
        // The command sets the counter to 0x2000 wherever it stood, so `loc` is absolute: from
        // program word 1, to_configuration(1) still lands on 0x2001. The frame it needs also fills
        // the data latch with all ones. To get back to program memory, the tests leave the mode
        // and enter it again.
        load(load_configuration, 0x3fff);
        step(loc);
    }
    uint16_t device_id() {
        to_configuration(6);
        return read();
    }
    // Location 5 of the configuration space reads 0: only a chip in
    // program/verify mode drives the line low, the weak high reads 1s.
    bool in_mode() {
        // This moves the counter: the chip is left at location 5 of the configuration space, not
        // where the caller had it.
        to_configuration(5);
        return read() == 0x0000;
    }

    std::unique_ptr<Rig> rig_;
};

// Neither part has a device id (0x0560 at 0x2006 is the PIC16F84A's):
// the location reads as an erased word.
TEST_F(Pic, NoDeviceIdAndErasedContents) {
    for (const char* name : {"pic16f84", "pic16f83"}) {
        insert(name);
        enter();
        EXPECT_EQ(read(), 0x3fff) << name << ": an erased word";
        EXPECT_EQ(read(read_data_memory), 0x3fff) << name << ": an erased byte, upper bits as 1s";
        ASSERT_TRUE(in_mode()) << name;
        // in_mode() left the counter at location 5, so this step and the next reach 6 and 7.
        step();
        EXPECT_EQ(read(), 0x3fff) << name << ": no device id";
        step();
        EXPECT_EQ(read(), 0x3fff) << name << ": the configuration word, unprogrammed";
        EXPECT_TRUE(r().card.damage().empty());
        off();
    }
}

TEST_F(Pic, EntersProgramModeOnlyFromTheDatasheetsOrder) {
    struct Case {
        const char* what;
        std::function<void(Pic&)> power;
        bool enters;
    };
    // Each failing case departs from enter() in one condition. None of them may harm the chip,
    // which is checked along with the mode.
    const Case cases[] = {
        {"VDD, then MCLR with RB6 and RB7 low", [](Pic& t) { t.enter(); }, true},
        {"at 4.48 V", [](Pic& t) { t.enter(vdd_4v5); }, true},
        {"RB7 high as MCLR rises",
         [](Pic& t) {
             t.r().wr(reg_vcc, vdd_5v0);
             t.r().wr(reg_vhh, vhh_13v);
             t.r().vcc_pin(vdd, true);
             t.r().pin(rb7, true);
             t.r().wait(10 * ms);
             t.r().vhh_pin(mclr, true);
             // The line goes low again once MCLR is up, so the level at the moment of the rise is
             // what keeps the chip out, not the level during the commands that follow.
             t.r().pin(rb7, false);
         },
         false},
        {"RB6 high as MCLR rises",
         [](Pic& t) {
             t.r().wr(reg_vcc, vdd_5v0);
             t.r().wr(reg_vhh, vhh_13v);
             t.r().vcc_pin(vdd, true);
             t.r().pin(rb6, true);
             t.r().wait(10 * ms);
             t.r().vhh_pin(mclr, true);
             t.r().pin(rb6, false);
         },
         false},
        {"MCLR at VHH before VDD",
         [](Pic& t) {
             t.r().wr(reg_vcc, vdd_5v0);
             t.r().wr(reg_vhh, vhh_13v);
             t.r().vhh_pin(mclr, true);
             t.r().wait(10 * ms);
             t.r().vcc_pin(vdd, true);
             t.r().wait(10 * ms);
         },
         false},
        {"MCLR at 10.98 V",
         [](Pic& t) {
             t.r().wr(reg_vcc, vdd_5v0);
             t.r().wr(reg_vhh, 193);
             t.r().vcc_pin(vdd, true);
             t.r().wait(10 * ms);
             t.r().vhh_pin(mclr, true);
         },
         false},
        {"VDD at 3.96 V, below the operating range", [](Pic& t) { t.enter(114); }, false},
    };
    for (const Case& c : cases) {
        insert("pic16f84");
        c.power(*this);
        EXPECT_EQ(in_mode(), c.enters) << c.what;
        EXPECT_TRUE(r().card.damage().empty()) << c.what;
        off();
    }
}

TEST_F(Pic, LeavingTheModeStartsTheCounterAgainAtZero) {
    insert("pic16f84");
    enter();
    program(0x0123);
    step();
    program(0x0456);
    EXPECT_EQ(read(), 0x0456);
    // MCLR down to VCC level and up again with RB7 still high (released by
    // the read): not the entry condition.
    r().vhh_pin(mclr, false);
    r().wait(1 * ms);
    r().vhh_pin(mclr, true);
    r().wait(1 * ms);
    EXPECT_EQ(device_id(), 0x3fff) << "no mode, nobody drives the line";
    // Again with RB6 and RB7 low: the mode is entered anew, at 0.
    r().vhh_pin(mclr, false);
    // RB7 needs lowering by hand because the last read released it high; RB6 is low already, since
    // every clock() ends that way.
    r().pin(rb7, false);
    r().wait(1 * ms);
    r().vhh_pin(mclr, true);
    r().wait(1 * ms);
    // Word 1 holds 0x0456, so reading 0x0123 shows that the counter is back at 0 and did not stay
    // at its old place.
    EXPECT_EQ(read(), 0x0123);
    // A read without the mode: nobody drives the line, the weak high reads 1s.
    r().vhh_pin(mclr, false);
    // Word 0 holds 0x0123, so all ones here can only come from an undriven line.
    EXPECT_EQ(read(), 0x3fff);
}

TEST_F(Pic, WordsAreFourteenBitsLeastSignificantFirst) {
    insert("pic16f84");
    enter();
    const uint16_t words[] = {0x1234, 0x2aaa, 0x1555, 0x0001, 0x2000, 0xffff, 0x4000};
    // What each written word comes back as. 0xffff loses its two top bits and gives 0x3fff; 0x4000
    // has only bit 14 set and gives 0. 0x0001 and 0x2000 are mirror images in 14 bits, so a bit
    // order reversed in one direction would swap them.
    const uint16_t held[] = {0x1234, 0x2aaa, 0x1555, 0x0001, 0x2000, 0x3fff, 0x0000};
    for (uint16_t w : words) {
        program(w);
        step();
    }
    off();
    enter();
    for (uint16_t w : held) {
        EXPECT_EQ(read(), w);
        step();
    }
    off();
}

TEST_F(Pic, CounterWrapsAtTheProgramMemorySize) {
    const struct {
        const char* name;
        int words;
    } parts[] = {{"pic16f83", 512}, {"pic16f84", 1024}};
    for (const auto& p : parts) {
        insert(p.name);
        enter();
        // Three steps past the end must land on word 3: on the PIC16F83, 512 + 3 = 515 wraps to 3.
        step(p.words + 3);
        program(0x0abc);
        off();
        enter();
        step(3);
        EXPECT_EQ(read(), 0x0abc) << p.name;
        // Half the memory further on, the word must still be blank: 3 + 256 = 259 on the PIC16F83.
        // A counter wrapping at half the size would come back to word 3 and show 0x0abc.
        step(p.words / 2);
        EXPECT_EQ(read(), 0x3fff) << p.name;
        off();
    }
}

TEST_F(Pic, ProgrammingIsSelfTimedAndReadsTheOldValueUntilItEnds) {
    insert("pic16f84");
    enter();
    program(0x1111);
    load(load_data, 0x2222);
    command(begin_programming);
    r().wait(1 * ms);
    EXPECT_EQ(read(), 0x1111) << "the old value while the cycle runs";
    r().wait(9 * ms);
    // 0x1111 and 0x2222 share no bits, so a cycle that could only clear bits would leave 0 here.
    EXPECT_EQ(read(), 0x2222) << "erase-then-write: the loaded value replaces the old one";
    off();

    // wtime=2 doubles the cycle: 10 ms are no longer enough.
    insert("pic16f84", {{"wtime", "2"}});
    enter();
    load(load_data, 0x0f0f);
    command(begin_programming);
    r().wait(10 * ms);
    EXPECT_EQ(read(), 0x3fff);
    // The second wait brings the total to 20 ms, twice the nominal cycle.
    r().wait(10 * ms);
    EXPECT_EQ(read(), 0x0f0f);
    off();
}

// The programming guide's cycle is 10 ms for every location and for the
// erase, on both parts; a wait a little short of it reads the old contents.
TEST_F(Pic, ProgrammingAndEraseCyclesTakeTenMilliseconds) {
    struct Case {
        const char* what;
        uint8_t load;    // its load command
        int location;    // in the configuration space; -1: program word 0, or EEPROM byte 0
        uint16_t value;
        uint16_t before;  // what a read gives while the cycle runs
    };
    const Case cases[] = {
        {"program word", load_data, -1, 0x1234, 0x3fff},
        {"EEPROM byte", load_data_memory, -1, 0x3f5a, 0x3fff},
        {"ID location", load_data, 0, 0x0005, 0x3fff},
        {"configuration word", load_data, 7, 0x3ff2, 0x3fff},
    };
    for (const char* name : {"pic16f84", "pic16f83"}) {
        for (const Case& c : cases) {
            insert(name);
            enter();
            if (c.location >= 0) to_configuration(c.location);
            load(c.load, c.value);
            command(begin_programming);
            // Program memory and EEPROM share the counter but have separate read commands, so the
            // read must match the load.
            const uint8_t rd = c.load == load_data_memory ? read_data_memory : read_data;
            // The 400 us left before the end of the cycle give the first read time to be clocked
            // out while the old contents still stand.
            r().wait(9600 * us);
            EXPECT_EQ(read(rd), c.before) << name << ", " << c.what << ": 9.6 ms into the cycle";
            r().wait(400 * us);
            EXPECT_EQ(read(rd), c.value) << name << ", " << c.what << ": after 10 ms";
            off();
        }
        // The erase at the configuration word.
        insert(name);
        enter();
        program(0x0abc);
        to_configuration(7);
        // A configuration word that differs from the erased 0x3fff makes the erase visible: it
        // reads 0x3ff2 until the cycle ends and 0x3fff after it.
        program(0x3ff2);
        command(0x01);
        command(0x07);
        command(begin_programming);
        r().wait(9600 * us);
        EXPECT_EQ(read(), 0x3ff2) << name << ": the erase 9.6 ms on";
        r().wait(400 * us);
        // The same pair of commands is sent once more after the cycle to close the erase sequence
        // before the word is read.
        command(0x01);
        command(0x07);
        EXPECT_EQ(read(), 0x3fff) << name << ": erased after 10 ms";
        off();
    }
}

// MCLR leaving VIHH or VDD going resets the chip: a cycle in progress is
// cut off, and the chip takes the next one at once.
TEST_F(Pic, ResetCutsAProgrammingCycleOff) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> reset;
    };
    const Case cases[] = {
        {"MCLR from VHH to the VCC level", [](Rig& r) { r.vhh_pin(mclr, false); }},
        {"MCLR low", [](Rig& r) { r.vhh_pin(mclr, false); r.pin(mclr, false); }},
        {"VDD off", [](Rig& r) { r.vcc_pin(vdd, false); }},
    };
    for (const Case& c : cases) {
        insert("pic16f84");
        enter();
        program(0x1111);
        load(load_data, 0x2222);
        command(begin_programming);
        r().wait(2 * ms);
        c.reset(r());
        // Twice the length of a full cycle: one that had survived the reset would finish here, and
        // the read below would give 0x2222.
        r().wait(20 * ms);
        off();
        enter();
        const uint16_t left = read();
        // The test does not fix what an interrupted cycle leaves behind, just that it is not the
        // new value.
        EXPECT_NE(left, 0x2222) << c.what << ": the cycle did not complete";
        program(0x0f0f);
        EXPECT_EQ(read(), 0x0f0f) << c.what << ": a new cycle runs after the reset";
        off();
    }
}

TEST_F(Pic, DataEepromBytes) {
    insert("pic16f84");
    enter();
    program(0x5a, load_data_memory);
    step();
    program(0x3fa5, load_data_memory);  // only bits 0-7 count
    EXPECT_EQ(read(read_data_memory), 0x3fa5) << "the six upper bits read as 1s";
    step(64);  // location 65: the low 6 bits give 1
    EXPECT_EQ(read(read_data_memory), 0x3fa5);
    step(63);  // 128: 0
    // The byte was loaded as 0x005a and comes back as 0x3f5a, so the six upper ones are added by
    // the read and are not an echo of the load.
    EXPECT_EQ(read(read_data_memory), 0x3f5a);
    EXPECT_EQ(read(), 0x3fff) << "program memory untouched";
    off();
}

TEST_F(Pic, ConfigurationSpace) {
    insert("pic16f84");
    enter();
    // Load Configuration loads its frame; location 0 is ID[0].
    load(load_configuration, 0x0001);
    command(begin_programming);
    r().wait(10 * ms);
    step();
    program(0x0002);
    step();
    program(0x3fff);
    step();
    program(0x000c);
    // Locations 4 and 5 are passed over unwritten; they are expected to read 0, not as erased
    // words.
    step(3);
    program(0x0000);  // the device id is read only
    step();
    program(0x3ff2);  // WDTE 0, PWRTE 0, FOSC HS
    off();
    enter();
    to_configuration(0);
    const uint16_t expected[8] = {0x0001, 0x0002, 0x3fff, 0x000c, 0x0000, 0x0000, 0x3fff, 0x3ff2};
    for (int loc = 0; loc < 8; ++loc) {
        EXPECT_EQ(read(), expected[loc]) << "location " << loc;
        step();
    }
    EXPECT_EQ(read(), 0x0000) << "beyond 0x2007";
    off();
    enter();
    // ID[0] and program word 0 both sit at offset 0 of their space, so a write sent to the wrong
    // one would show here.
    EXPECT_EQ(read(), 0x3fff) << "program word 0 untouched";
}

TEST_F(Pic, CodeProtectionAndTheEraseThatLiftsIt) {
    const std::string path = state_path();
    insert("pic16f84", {{"state", path}});
    enter();
    program(0x1234);
    program(0x77, load_data_memory);
    to_configuration(0);
    program(0x0005);  // ID[0]
    step(7);
    // 0x000b has every bit from 4 up at 0, the code protection bits among them. The tests below
    // see the protection after the mode is entered again.
    program(0x000b);  // CP on
    off();

    enter();
    EXPECT_EQ(read(), 0x0000) << "protected program memory reads 0";
    EXPECT_EQ(read(read_data_memory), 0x3f00) << "protected EEPROM reads 0";
    // A protected location reads 0 whether or not these two writes took, so the state file is what
    // shows, further down, that they were refused.
    program(0x0000);
    program(0x00, load_data_memory);
    to_configuration(0);
    EXPECT_EQ(read(), 0x0005) << "IDs stay readable";
    step(7);
    EXPECT_EQ(read(), 0x000b);
    // Writing all ones over 0x000b brings bit 2 back, giving 0x000f, while bits 4 to 13 stay 0.
    // Protection can therefore not be lifted by ordinary programming.
    program(0x3fff);
    EXPECT_EQ(read(), 0x000f) << "programming sets no CP bit back to 1";
    off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.memories["program"][0], 0x34) << "the protected word was not written";
    EXPECT_EQ(s.memories["eeprom"][0], 0x77);

    // The erase sequence at 0x2007.
    insert("pic16f84", {{"state", path}});
    enter();
    to_configuration(7);
    command(0x01);
    command(0x07);
    command(begin_programming);
    r().wait(10 * ms);
    command(0x01);
    command(0x07);
    EXPECT_EQ(read(), 0x3fff) << "the configuration word erased";
    off();
    enter();
    EXPECT_EQ(read(), 0x3fff);
    EXPECT_EQ(read(read_data_memory), 0x3fff);
    to_configuration(0);
    EXPECT_EQ(read(), 0x0005) << "the IDs stay";
    off();
    s = load_state(path);
    // 1024 words of two bytes each; an erased word is kept as 0xff 0xff, though a read gives
    // 0x3fff.
    EXPECT_EQ(s.memories["program"], std::vector<uint8_t>(2048, 0xff));
    EXPECT_EQ(s.memories["eeprom"], std::vector<uint8_t>(64, 0xff));
    EXPECT_EQ(s.memories["config"], std::vector<uint8_t>(2, 0xff));
    EXPECT_EQ(s.memories["id"][0], 0x05);
}

TEST_F(Pic, EraseNeedsTheWholeSequenceAtTheConfigurationWord) {
    const struct {
        const char* what;
        int loc;
        std::vector<uint8_t> commands;
    } cases[] = {
        {"at 0x2006", 6, {0x01, 0x07, begin_programming}},
        {"without 07", 7, {0x01, begin_programming}},
        {"07 before 01", 7, {0x07, 0x01, begin_programming}},
        {"in program memory", -1, {0x01, 0x07, begin_programming}},
    };
    for (const auto& c : cases) {
        insert("pic16f84");
        enter();
        // A word that is not blank: a successful erase would turn it into 0x3fff. The incomplete
        // sequences still end in Begin Programming, which may run an ordinary cycle, so the check
        // is made on this word after a new entry.
        program(0x0042);
        // With -1 the chip stays at program word 0, where the latch still holds 0x0042 from the
        // last load.
        if (c.loc >= 0) to_configuration(c.loc);
        for (uint8_t k : c.commands) command(k);
        r().wait(10 * ms);
        off();
        enter();
        EXPECT_NE(read(), 0x3fff) << c.what;
        off();
    }
}

TEST_F(Pic, MarginalWordMisreadsBelow4V75Only) {
    insert("pic16f84", {{"marginal", "5"}});
    enter();
    for (int a = 0; a < 8; ++a) {
        program(static_cast<uint16_t>(0x100 + a));
        step();
    }
    off();
    const struct {
        // Word 5 holds 0x105. At 4.48 V its bit 0 reads as 0, giving 0x104, while the seven other
        // words must read true at each voltage.
        uint8_t code;
        uint16_t word5;
    } cases[] = {{vdd_5v0, 0x105}, {vdd_5v5, 0x105}, {vdd_4v5, 0x104}};
    for (const auto& c : cases) {
        enter(c.code);
        for (int a = 0; a < 8; ++a) {
            EXPECT_EQ(read(), a == 5 ? c.word5 : 0x100 + a) << "code " << int(c.code) << " word " << a;
            step();
        }
        off();
    }
}

TEST_F(Pic, StuckBitStaysOne) {
    // The address is hexadecimal and the bit number decimal: word 0x1ff is the last of 512, and
    // bit 13 alone is 0x2000.
    insert("pic16f83", {{"stuck", "1ff:13"}});
    enter();
    step(0x1ff);
    program(0x0000);
    EXPECT_EQ(read(), 0x2000);
    program(0x3fff);
    EXPECT_EQ(read(), 0x3fff);
    off();

    // A word that already held a 0 there reads the bit as 1 all the same.
    const std::string path = state_path();
    insert("pic16f83", {{"state", path}});
    enter();
    step(3);
    program(0x0000);
    off();
    // The first chip stored a plain 0 at word 3. The fault comes in only with this one, and bit 2
    // makes the 0 read as 0x0004.
    insert("pic16f83", {{"state", path}, {"stuck", "3:2"}});
    enter();
    step(3);
    EXPECT_EQ(read(), 0x0004);
    off();
}

TEST_F(Pic, OptionsOfTheModel) {
    // Text that is not a number, an empty value and a missing or invalid bit number must be
    // refused, as must values just past the limits: bit 14 of a 14-bit word, address 0x200 on 512
    // words and 0x400 on 1024.
    const struct {
        const char* name;
        sim::Options options;
    } bad[] = {
        {"pic16f84", {{"marginal", "xyz"}}}, {"pic16f84", {{"marginal", ""}}},
        {"pic16f84", {{"stuck", "3"}}},      {"pic16f84", {{"stuck", "3:14"}}},
        {"pic16f84", {{"stuck", "3:x"}}},    {"pic16f83", {{"marginal", "200"}}},
        {"pic16f84", {{"stuck", "400:1"}}},
    };
    for (const auto& b : bad) {
        // make_chip() takes the options by reference and changes them, so it gets a copy and the
        // table stays intact.
        sim::Options o = b.options;
        std::string error;
        EXPECT_EQ(sim::make_chip(b.name, o, error), nullptr) << b.options.begin()->second;
        EXPECT_NE(error, "");
    }
    // The last address of the PIC16F84, 0x3ff, and the lowest bit are still accepted.
    sim::Options o{{"marginal", "3ff"}, {"stuck", "0:0"}};
    std::string error;
    EXPECT_NE(sim::make_chip("pic16f84", o, error), nullptr) << error;
    // The options a model understands are taken out of the map, so an empty one means that both
    // were used.
    EXPECT_TRUE(o.empty());
}

TEST_F(Pic, DeadChipNeverEntersTheMode) {
    insert("pic16f84", {{"dead", "1"}});
    enter();
    EXPECT_EQ(device_id(), 0x3fff);
    program(0x0000);
    EXPECT_EQ(read(), 0x3fff);
    off();
}

TEST_F(Pic, Ratings) {
    struct Case {
        const char* what;
        std::function<void(Pic&)> act;
        bool damages;
    };
    const Case cases[] = {
        {"the latch's weak high at 4.48 V",
         [](Pic& t) {
             t.enter(vdd_4v5);
             t.r().pin(rb7, true);
             t.r().pin(rb6, true);
             t.r().wait(5 * ms);
         },
         false},
        {"MCLR at 13 V, VDD off",
         [](Pic& t) {
             t.r().wr(reg_vhh, vhh_13v);
             t.r().vhh_pin(mclr, true);
             t.r().wait(5 * ms);
         },
         false},
        {"VDD at 7.52 V", [](Pic& t) { t.enter(203); }, true},
        {"MCLR at 14.1 V",
         [](Pic& t) {
             t.enter();
             // The converter is raised while MCLR is already switched to it, so the chip sees the
             // voltage climb on a connected pin.
             t.r().wr(reg_vhh, 245);
         },
         true},
        {"VHH on RB7",
         [](Pic& t) {
             t.enter();
             t.r().vhh_pin(rb7, true);
         },
         true},
        {"a supply of 5.04 V on RB7 with VDD at 4.48 V",
         [](Pic& t) {
             t.enter(vdd_4v5);
             t.r().wr(reg_vhh, 94);  // 5.04 V: above 4.48 + 0.3 V
             t.r().vhh_pin(rb7, true);
         },
         true},
    };
    for (const Case& c : cases) {
        insert("pic16f84");
        c.act(*this);
        // Damage is read before off(), so the switching-off cannot add to the result.
        EXPECT_EQ(!r().card.damage().empty(), c.damages) << c.what;
        off();
    }
}

TEST_F(Pic, StateFileHoldsWordsLowByteFirst) {
    const std::string path = state_path();
    insert("pic16f83", {{"state", path}});
    enter();
    program(0x1234);
    step();
    program(0x0abc);
    // The counter is shared by both memories: after the one step above, this byte goes to EEPROM
    // location 1.
    program(0x42, load_data_memory);
    to_configuration(1);
    program(0x000d);
    off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.chip, "pic16f83");
    ASSERT_EQ(s.memories["program"].size(), 1024u);
    EXPECT_EQ(s.memories["program"][0], 0x34);
    EXPECT_EQ(s.memories["program"][1], 0x12);
    EXPECT_EQ(s.memories["program"][2], 0xbc);
    EXPECT_EQ(s.memories["program"][3], 0x0a);
    EXPECT_EQ(s.memories["eeprom"][1], 0x42);
    // Location 1 fills bytes 2 and 3: 0x000d is stored as 0x0d 0x00. Erased words are 0xff 0xff,
    // so the two unused top bits are 1 there but 0 in a programmed word.
    EXPECT_EQ(s.memories["id"], (std::vector<uint8_t>{0xff, 0xff, 0x0d, 0x00, 0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(s.memories["config"].size(), 2u);

    // A new run starts from the file.
    insert("pic16f83", {{"state", path}});
    enter();
    step();
    // Word 1 is rebuilt from bytes 2 and 3 of the file, 0xbc and 0x0a.
    EXPECT_EQ(read(), 0x0abc);
    off();
}

}  // namespace
