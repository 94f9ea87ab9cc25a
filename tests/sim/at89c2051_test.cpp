// The AT89C1051, AT89C2051 and AT89C4051 models, driven through the card's
// registers as a programmer would drive the real chips: the address counter
// on RST and XTAL1, the mode code on P3.3-P3.7, PROG pulses with 12 V on
// RST/VPP, RDY/BSY on P3.1. Expected values are the datasheets'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"

using namespace simtest;

namespace {

// Socket pins: package pin n on socket pin n + 10.
constexpr int s_rst = 11, s_rdy = 13, s_xtal1 = 15, s_prog = 16, s_d0 = 22, s_vcc = 30;
constexpr int s_mode[4] = {17, 18, 19, 21};  // P3.3, P3.4, P3.5, P3.7

// Mode codes of the datasheet's table.
constexpr int read_signature = 0x0, chip_erase = 0x1, write_lock_2 = 0x3, read_code = 0xc, write_code = 0xe,
              write_lock_1 = 0xf;

// The byte write, from the datasheet: "the byte-write cycle is self-timed
// and typically takes 1.2 ms" ("Programming the Flash"); tWC, the write
// cycle time, 2.0 ms max. busy_time() polls every 10 us.
constexpr uint64_t write_typical = 1200 * us;
constexpr uint64_t twc_max = 2000 * us;

struct Part {
    const char* name;
    unsigned size;
    uint8_t signature1;
};
const Part parts[] = {{"at89c1051", 1024, 0x11}, {"at89c2051", 2048, 0x21}, {"at89c4051", 4096, 0x41}};

class At89c2051 : public ::testing::Test {
protected:
    Rig& insert(const std::string& name = "at89c2051", sim::Options options = {}) {
        rig_ = std::make_unique<Rig>(make(name, std::move(options)), ParallelPins{s_d0, 1, s_vcc});
        return *rig_;
    }
    Rig& r() { return *rig_; }

    // VCC at 4.96 V (code 139, the programs' 5.0 V) with RST and XTAL1
    // low for `hold`, then RST high, PROG high and P1 released; VHH set to
    // 12.0 V (code 210) but not on RST.
    void power_up(uint64_t hold = 12 * ms) {
        r().wr(reg_vcc, 139);
        r().wr(reg_vhh, 210);
        r().pin(s_rdy, true);
        r().pin(s_rst, false);
        r().pin(s_xtal1, false);
        r().vcc_pin(s_vcc, true);
        r().wait(hold);
        r().pin(s_rst, true);
        r().pin(s_prog, true);
        release();
    }
    void mode(int code) {
        for (int b = 0; b < 4; ++b) r().pin(s_mode[b], (code >> b) & 1);
    }
    void data(uint8_t d) { r().data(d); }
    void release() { data(0xff); }
    uint8_t read_data() {
        release();
        return r().data_lines();
    }
    // One positive pulse on XTAL1: the counter steps.
    void step(unsigned n = 1) {
        for (unsigned i = 0; i < n; ++i) {
            r().pin(s_xtal1, true);
            r().pin(s_xtal1, false);
        }
    }
    // RST low, then high: the counter goes back to 0.
    void restart() {
        r().pin(s_rst, false);
        r().pin(s_rst, true);
    }
    void vpp(bool on) {
        if (on) {
            r().pin(s_rst, true);
            r().vhh_pin(s_rst, true);
        } else {
            r().vhh_pin(s_rst, false);
        }
    }
    void pulse(uint64_t low_ns = 0) {
        r().pin(s_prog, false);
        r().wait(low_ns);
        r().pin(s_prog, true);
    }
    bool ready() { return r().read_pin(s_rdy); }
    // Waits for RDY/BSY, polling every 10 us; the time it was low, 0 when
    // it never went low, or UINT64_MAX after 10 ms.
    uint64_t busy_time(uint64_t since) {
        bool was_low = false;
        for (int i = 0; i < 1000; ++i) {
            if (ready()) return was_low ? r().card.now() - since : 0;
            was_low = true;
            r().wait(10 * us);
        }
        return UINT64_MAX;
    }
    // Programs byte d at the counter as the programs do: mode 0xE, the
    // data, 12 V, a short pulse, RST back to logic high; returns the busy
    // time from the PROG rising edge.
    uint64_t write(uint8_t d, int code = write_code, uint64_t low_ns = 0) {
        mode(code);
        data(d);
        vpp(true);
        r().wait(50 * us);
        r().pin(s_prog, false);
        r().wait(low_ns);
        r().pin(s_prog, true);
        const uint64_t rise = r().card.now();
        r().wait(50 * us);
        vpp(false);
        const uint64_t t = busy_time(rise);
        mode(read_code);
        return t;
    }
    uint8_t read_at(unsigned address) {
        restart();
        mode(read_code);
        step(address);
        return read_data();
    }
    int faults() { return static_cast<int>(r().card.faults().size()); }
    bool trace_has(const std::string& s) { return r().trace().find(s) != std::string::npos; }

    std::unique_ptr<Rig> rig_;
};

TEST_F(At89c2051, SignatureAndFactoryStateOfEachPart) {
    for (const Part& p : parts) {
        SCOPED_TRACE(p.name);
        insert(p.name);
        power_up();
        mode(read_signature);
        EXPECT_EQ(read_data(), 0x1e) << "(000H) Atmel";
        step();
        EXPECT_EQ(read_data(), p.signature1);
        mode(read_code);
        restart();
        unsigned blank = 0;
        for (unsigned a = 0; a < p.size; ++a, step()) blank += read_data() == 0xff;
        EXPECT_EQ(blank, p.size);
        // The counter has size bits: it comes back to 0 after the last byte.
        restart();
        const uint64_t busy = write(0x5a);
        EXPECT_GE(busy, write_typical);
        EXPECT_LE(busy, write_typical + 20 * us) << "two polls";
        EXPECT_LE(busy, twc_max) << "tWC";
        restart();
        step(p.size);
        EXPECT_EQ(read_data(), 0x5a);
        step();
        EXPECT_EQ(read_data(), 0xff);
        EXPECT_EQ(faults(), 0);
    }
}

TEST_F(At89c2051, CounterClearsOnRstRisingAndStepsOnXtal1) {
    insert();
    power_up();
    for (uint8_t d : {0x10, 0x21, 0x32, 0x43}) {
        write(d);
        step();
    }
    restart();
    mode(read_code);
    std::vector<uint8_t> got;
    for (int i = 0; i < 5; ++i, step()) got.push_back(read_data());
    EXPECT_EQ(got, (std::vector<uint8_t>{0x10, 0x21, 0x32, 0x43, 0xff}));
    // Only a rising edge of RST clears the counter: 12 V on a high RST does not.
    restart();
    step(2);
    vpp(true);
    vpp(false);
    EXPECT_EQ(read_data(), 0x32);
    // XTAL1 with RST low does not count.
    r().pin(s_rst, false);
    step(5);
    r().pin(s_rst, true);
    step(1);
    EXPECT_EQ(read_data(), 0x21);
}

TEST_F(At89c2051, PowerUpWantsMoreThan10MsWithRstAndXtal1Low) {
    struct Case {
        const char* what;
        uint64_t hold;
        bool xtal1_pulse;  // XTAL1 pulsed 1 ms before RST rises
        int faults;
    };
    const Case cases[] = {
        {"12 ms", 12 * ms, false, 0},
        {"10.1 ms", 10'100 * us, false, 0},
        {"0.1 ms", 100 * us, false, 1},
        {"9.99 ms", 9'990 * us, false, 1},
        {"12 ms with an XTAL1 pulse 1 ms before", 12 * ms, true, 1},
    };
    for (const Case& c : cases) {
        insert();
        r().wr(reg_vcc, 139);
        r().vcc_pin(s_vcc, true);
        if (c.xtal1_pulse) {
            r().wait(c.hold - 1 * ms);
            step();
            r().wait(1 * ms);
        } else {
            r().wait(c.hold);
        }
        r().pin(s_rst, true);
        r().pin(s_prog, true);
        EXPECT_EQ(faults(), c.faults) << c.what;
        if (c.faults) {
            EXPECT_TRUE(trace_has("RST rose after")) << c.what;
        }
        // It still works, and a later RST step is no power-up.
        mode(read_signature);
        EXPECT_EQ(read_data(), 0x1e) << c.what;
        restart();
        EXPECT_EQ(faults(), c.faults) << c.what;
    }
}

TEST_F(At89c2051, WriteStartsAtProgRisingAndKeepsRdyBsyLow) {
    for (const char* wtime : {"1", "2"}) {
        insert("at89c2051", {{"wtime", wtime}});
        power_up();
        EXPECT_TRUE(ready()) << "ready before any write";
        mode(write_code);
        data(0x3c);
        vpp(true);
        r().wait(10 * us);  // tSHGL
        r().pin(s_prog, false);
        EXPECT_TRUE(ready()) << "not busy while PROG is low";
        r().pin(s_prog, true);
        const uint64_t rise = r().card.now();
        r().wait(10 * us);  // tGHSL
        vpp(false);
        EXPECT_FALSE(ready());
        // Data polling: the written byte with P1.7 inverted while busy.
        mode(read_code);
        EXPECT_EQ(read_data(), 0x3c ^ 0x80);
        const uint64_t busy = busy_time(rise);
        const uint64_t want = std::string(wtime) == "1" ? write_typical : 2 * write_typical;
        EXPECT_GE(busy, want) << "wtime=" << wtime;
        EXPECT_LE(busy, want + 20 * us) << "wtime=" << wtime;
        EXPECT_EQ(read_data(), 0x3c);
    }
}

TEST_F(At89c2051, WritesNeed12VAndCanOnlyClearBits) {
    insert();
    power_up();
    // RST at logic high at the falling edge: nothing happens.
    mode(write_code);
    data(0x00);
    pulse();
    EXPECT_TRUE(ready());
    mode(read_code);
    EXPECT_EQ(read_data(), 0xff);
    // 0xF0 then 0x0F: 0x00, since a write only clears bits.
    write(0xf0);
    EXPECT_EQ(read_data(), 0xf0);
    write(0x0f);
    EXPECT_EQ(read_data(), 0x00);
    // A pulse while busy is lost.
    step();
    mode(write_code);
    data(0x7e);
    vpp(true);
    r().wait(10 * us);
    pulse();
    data(0x01);
    pulse();
    r().wait(10 * us);
    vpp(false);
    r().wait(2 * ms);
    mode(read_code);
    EXPECT_EQ(read_data(), 0x7e);
    // Widths: the 10 ms of a lock pulse still programs; 13 ms does not.
    step();
    EXPECT_GT(write(0x55, write_code, 10 * ms), 0u);
    EXPECT_EQ(read_data(), 0x55);
    step();
    EXPECT_EQ(write(0x55, write_code, 13 * ms), 0u) << "RDY/BSY never went low";
    EXPECT_EQ(read_data(), 0xff);
    EXPECT_TRUE(trace_has("too long to program"));
}

TEST_F(At89c2051, ShortVppSetupOrHoldIsRefusedLongPulsesAreNotedAndTaken) {
    struct Case {
        const char* what;
        int code;
        uint64_t setup, low, hold;  // 12 V before PROG falls, PROG low, 12 V after PROG rises
        bool done;                  // written or erased
        const char* event;          // the fault or note it gives, "" for none
    };
    // tSHGL and tGHSL 10 us minimum, tGLGH 110 us maximum.
    const Case cases[] = {
        {"write, 10 us setup and hold, a short pulse", write_code, 10 * us, 0, 10 * us, true, ""},
        {"write, 100 us pulse", write_code, 50 * us, 100 * us, 50 * us, true, ""},
        {"write, no setup time", write_code, 0, 0, 50 * us, false,
         "fault at89c2051: 12 V on RST 2 us before PROG fell in mode EH, less than tSHGL's 10 us: nothing done"},
        // Each pin change takes two port accesses, 2 us: 6 us of waiting make 8.
        {"write, 8 us setup", write_code, 6 * us, 0, 50 * us, false,
         "12 V on RST 8 us before PROG fell in mode EH, less than tSHGL's 10 us: nothing done"},
        {"write, 8 us hold", write_code, 50 * us, 0, 6 * us, false,
         "fault at89c2051: 12 V left RST 8 us after PROG rose in mode EH, less than tGHSL's 10 us: nothing written"},
        {"write, 1 ms pulse", write_code, 50 * us, 1 * ms, 50 * us, true,
         "note at89c2051: PROG pulse of 1.002 ms in mode EH, longer than tGLGH's 110 us: taken"},
        {"erase, 10 us setup and hold", chip_erase, 10 * us, 11 * ms, 10 * us, true, ""},
        {"erase, no setup time", chip_erase, 0, 11 * ms, 50 * us, false,
         "before PROG fell in mode 1H, less than tSHGL's 10 us: nothing done"},
        {"erase, 2 us hold", chip_erase, 50 * us, 11 * ms, 0, false,
         "fault at89c2051: 12 V left RST 2 us after PROG rose in mode 1H, less than tGHSL's 10 us: nothing erased"},
        {"lock bit 1, 2 us hold", write_lock_1, 50 * us, 100 * us, 0, false,
         "after PROG rose in mode FH, less than tGHSL's 10 us: nothing written"},
    };
    for (const Case& c : cases) {
        insert();
        power_up();
        // Address 0 programmed to 0x00 first, so that an erase shows.
        if (c.code == chip_erase) write(0x00);
        mode(c.code);
        data(c.code == write_code ? 0x5a : 0xff);
        vpp(true);
        r().wait(c.setup);
        pulse(c.low);
        r().wait(c.hold);
        vpp(false);
        busy_time(r().card.now());
        r().wait(2 * ms);
        uint8_t want = 0xff;
        if (c.code == write_code) want = c.done ? 0x5a : 0xff;
        if (c.code == chip_erase) want = c.done ? 0xff : 0x00;
        if (c.code == write_lock_1) {
            // Lock bit 1 programmed stops writes.
            step();
            write(0x66);
            EXPECT_EQ(read_data(), c.done ? 0xff : 0x66) << c.what;
        } else {
            EXPECT_EQ(read_at(0), want) << c.what;
        }
        const std::string t = r().trace();
        size_t events = 0;
        for (const char* kind : {" note ", " fault "})
            for (size_t at = t.find(kind); at != std::string::npos; at = t.find(kind, at + 1)) ++events;
        EXPECT_EQ(events, *c.event ? 1u : 0u) << c.what << "\n" << t;
        EXPECT_TRUE(trace_has(c.event)) << c.what << "\n" << t;
        EXPECT_EQ(faults(), c.done ? 0 : 1) << c.what;
    }
}

TEST_F(At89c2051, LockBitsStopWritesThenReadsAndEraseClearsThem) {
    const std::string path = state_path();
    insert("at89c1051", {{"state", path}});
    power_up();
    write(0xa5);
    EXPECT_GT(write(0xff, write_lock_1, 10 * ms), 1 * ms) << "busy after a lock pulse too";
    step();
    write(0x00);
    EXPECT_EQ(read_data(), 0xff) << "LB1 stops writes";
    EXPECT_EQ(read_at(0), 0xa5) << "but not reads";
    EXPECT_GT(write(0xff, write_lock_2, 10 * ms), 1 * ms);
    EXPECT_EQ(read_at(0), 0x00) << "LB2: the fixed pattern";
    mode(read_signature);
    restart();
    EXPECT_EQ(read_data(), 0x1e) << "the signature stays readable";
    r().all_off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.values["lb1"], 0);
    EXPECT_EQ(s.values["lb2"], 0);
    EXPECT_EQ(s.memories["flash"][0], 0xa5);

    // Erase: PROG low for 10 ms with 12 V: all 0xFF, both bits unprogrammed.
    power_up();
    mode(chip_erase);
    vpp(true);
    r().wait(10 * us);
    pulse(10 * ms);
    r().wait(10 * us);
    vpp(false);
    EXPECT_EQ(read_at(0), 0xff);
    write(0x12);
    EXPECT_EQ(read_data(), 0x12) << "writes work again";
    r().all_off();
    s = load_state(path);
    EXPECT_EQ(s.values["lb1"], 1);
    EXPECT_EQ(s.values["lb2"], 1);
    EXPECT_EQ(s.memories["flash"][0], 0x12);
    EXPECT_EQ(faults(), 0);
}

TEST_F(At89c2051, EraseNeedsTenMillisecondsOf12VWithProgLow) {
    struct Case {
        const char* what;
        uint64_t low;
        bool vpp_off_early;  // 12 V leaves RST 5 ms into the pulse
        bool with_vpp;
        bool erased;
    };
    const Case cases[] = {
        {"10 ms", 10 * ms, false, true, true},
        {"20 ms", 20 * ms, false, true, true},
        {"9.9 ms", 9'900 * us, false, true, false},
        {"no 12 V", 20 * ms, false, false, false},
        {"12 V gone after 5 ms", 20 * ms, true, true, false},
    };
    for (const Case& c : cases) {
        insert();
        power_up();
        write(0x00);
        mode(chip_erase);
        if (c.with_vpp) vpp(true);
        r().wait(10 * us);
        r().pin(s_prog, false);
        if (c.vpp_off_early) {
            r().wait(5 * ms);
            vpp(false);
            r().wait(c.low - 5 * ms);
        } else {
            r().wait(c.low);
        }
        r().pin(s_prog, true);
        EXPECT_TRUE(ready()) << c.what << ": no RDY/BSY for an erase";
        r().wait(10 * us);
        vpp(false);
        EXPECT_EQ(read_at(0), c.erased ? 0xff : 0x00) << c.what;
        if (!c.erased && c.with_vpp) {
            EXPECT_TRUE(trace_has("too short to erase")) << c.what;
        }
    }
}

TEST_F(At89c2051, PulseFaultOptions) {
    insert("at89c2051", {{"pulses", "5:3"}, {"never", "7"}, {"busy", "123"}});
    power_up();
    // Address 5 takes its byte at the third pulse; before that it reads 0xFF.
    step(5);
    EXPECT_GT(write(0x42), 0u);
    EXPECT_EQ(read_data(), 0xff);
    EXPECT_GT(write(0x42), 0u) << "busy as for any pulse";
    EXPECT_EQ(read_data(), 0xff);
    write(0x42);
    EXPECT_EQ(read_data(), 0x42);
    // Address 7 never takes.
    step(2);
    for (int i = 0; i < 25; ++i) write(0x00);
    EXPECT_EQ(read_data(), 0xff);
    // RDY/BSY stuck low from address 0x123 on.
    restart();
    step(0x122);
    EXPECT_TRUE(ready());
    const uint64_t busy = write(0x99);
    EXPECT_GT(busy, 0u) << "0x122 still works";
    EXPECT_NE(busy, UINT64_MAX) << "0x122 still works";
    step();
    EXPECT_FALSE(ready());
    EXPECT_EQ(write(0x99), UINT64_MAX);
    restart();
    EXPECT_FALSE(ready()) << "for good";
    r().all_off();
    power_up();
    EXPECT_TRUE(ready()) << "until power goes";
}

// pulses= counts the pulses since the last erase, on every part of the
// family.
TEST_F(At89c2051, PulseCountsStartAgainAtAnErase) {
    for (const Part& p : parts) {
        SCOPED_TRACE(p.name);
        insert(p.name, {{"pulses", "5:3"}});
        power_up();
        auto erase = [&](uint64_t low) {
            mode(chip_erase);
            vpp(true);
            r().wait(10 * us);
            pulse(low);
            r().wait(10 * us);
            vpp(false);
        };
        expect_pulse_counts_start_again_at_erase(
            [&] {
                restart();
                step(5);
                write(0x42);
                return read_data();
            },
            erase, 0x42);
    }
}

TEST_F(At89c2051, DeadChipNeverAnswers) {
    insert("at89c2051", {{"dead", "1"}});
    power_up();
    mode(read_signature);
    EXPECT_EQ(read_data(), 0xff) << "P1 released, nothing drives it";
    write(0x00);
    EXPECT_EQ(read_at(0), 0xff);
}

TEST_F(At89c2051, AbsoluteMaximumRatings) {
    // 13 V on RST/VPP at most: 12.0 V is fine, 13.5 V (code 235) is not.
    insert();
    power_up();
    vpp(true);
    EXPECT_FALSE(trace_has("damage"));
    r().wr(reg_vhh, 235);
    EXPECT_TRUE(trace_has("damaged")) << "13.5 V on RST/VPP";
    // A supply on a data pin above VCC + 0.5 V.
    insert();
    power_up();
    r().vhh_pin(s_d0 + 3, true);
    EXPECT_TRUE(trace_has("damaged")) << "12 V on P1.3";
}

}  // namespace
