// The four-byte SPI mode 0 instruction engine the serial chip models share.
#include <gtest/gtest.h>

#include <vector>

#include "serial_shift.h"

namespace {

// Answers byte n + 1 with 0xA0 + n and keeps what arrives.
struct Recorder : sim::SerialShift::Handler {
    std::vector<std::pair<int, std::array<uint8_t, 4>>> outs;
    std::vector<std::array<uint8_t, 4>> frames;
    uint8_t next_out(int n, const std::array<uint8_t, 4>& bytes) override {
        outs.push_back({n, bytes});
        return static_cast<uint8_t>(0xa0 + n);
    }
    void complete(const std::array<uint8_t, 4>& bytes) override { frames.push_back(bytes); }
};

// Clocks one byte in as a programmer does, sampling MISO while SCK is high.
uint8_t xfer(sim::SerialShift& s, Recorder& h, uint8_t out) {
    uint8_t in = 0;
    for (int i = 7; i >= 0; --i) {
        bool bit = (out >> i) & 1;
        s.clock(false, bit, h);
        s.clock(true, bit, h);
        if (s.miso()) in = static_cast<uint8_t>(in | (1u << i));
        s.clock(false, bit, h);
    }
    return in;
}

TEST(SerialShift, ShiftsFourBytesMsbFirstAndAnswersDuringTheNextByte) {
    sim::SerialShift s;
    Recorder h;
    s.reset();
    EXPECT_EQ(xfer(s, h, 0x20), 0x00);
    EXPECT_EQ(xfer(s, h, 0x0f), 0xa1);
    EXPECT_EQ(xfer(s, h, 0xfe), 0xa2);
    EXPECT_EQ(xfer(s, h, 0x01), 0xa3);
    ASSERT_EQ(h.outs.size(), 3u);
    EXPECT_EQ(h.outs[0].first, 1);
    EXPECT_EQ(h.outs[0].second[0], 0x20);
    EXPECT_EQ(h.outs[2].second, (std::array<uint8_t, 4>{0x20, 0x0f, 0xfe, 0x00}));
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0], (std::array<uint8_t, 4>{0x20, 0x0f, 0xfe, 0x01}));
    // The next frame starts afresh, its first byte answered with zeros.
    EXPECT_EQ(xfer(s, h, 0x00), 0x00);
    EXPECT_EQ(s.bit(), 8);
}

TEST(SerialShift, MisoChangesOnlyAfterTheFallingEdge) {
    sim::SerialShift s;
    Recorder h;
    s.reset();
    for (int i = 0; i < 8; ++i) xfer(s, h, 0xff);  // two frames, the engine at a byte boundary
    xfer(s, h, 0x00);                              // 0xA1 = 1010 0001 goes out next
    EXPECT_TRUE(s.miso()) << "bit 7 is out after the last falling edge of byte 1";
    s.clock(true, false, h);
    EXPECT_TRUE(s.miso()) << "a rising edge leaves MISO alone";
    s.clock(false, false, h);
    EXPECT_FALSE(s.miso()) << "bit 6 appears after the falling edge";
}

TEST(SerialShift, RepeatedLevelsAreNoEdges) {
    sim::SerialShift s;
    Recorder h;
    s.reset();
    for (int i = 0; i < 100; ++i) s.clock(true, true, h);
    EXPECT_EQ(s.bit(), 1);
    for (int i = 0; i < 100; ++i) s.clock(false, false, h);
    EXPECT_EQ(s.bit(), 1);
}

TEST(SerialShift, StrayEdgesPutTheFrameOutOfStep) {
    sim::SerialShift s;
    Recorder h;
    s.reset(8);  // one byte counted already
    xfer(s, h, 0xac);
    xfer(s, h, 0x53);
    xfer(s, h, 0x12);
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0], (std::array<uint8_t, 4>{0x00, 0xac, 0x53, 0x12}));
    s.reset(33);  // counts modulo the frame
    EXPECT_EQ(s.bit(), 1);
}

TEST(SerialShift, ResetTakesTheCurrentLevelAndFollowIgnoresEdges) {
    sim::SerialShift s;
    Recorder h;
    s.reset(0, true);
    s.clock(true, true, h);  // still high: no edge
    EXPECT_EQ(s.bit(), 0);
    s.follow(false);
    s.follow(true);
    s.clock(true, true, h);
    EXPECT_EQ(s.bit(), 0);
    s.clock(false, true, h);
    s.clock(true, true, h);
    EXPECT_EQ(s.bit(), 1);
}

}  // namespace
