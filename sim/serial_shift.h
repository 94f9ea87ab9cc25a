// The serial programming interface shared by the chips that take four-byte
// instructions over MOSI, MISO and SCK in SPI mode 0: the chip samples MOSI
// on the rising SCK edge and changes MISO after the falling edge. It reacts
// to edges only, never to levels that stay the same.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class SerialShift {
public:
    // What the chip does with the bytes as they come in.
    class Handler {
    public:
        virtual ~Handler() = default;
        // Bytes 1..n of the current instruction have arrived (n = 1..3);
        // returns the byte the chip shifts out during byte n + 1.
        virtual uint8_t next_out(int n, const std::array<uint8_t, 4>& bytes) = 0;
        // The fourth byte has arrived: the instruction is complete.
        virtual void complete(const std::array<uint8_t, 4>& bytes) = 0;
    };

    // Starts a new frame, as at power-up or reset; `stray` rising edges
    // already counted (a chip that is out of step by that many bits).
    void reset(int stray = 0);
    // The same, with `sck` the level SCK has now: the first edge counted
    // is the next change from it.
    void reset(int stray, bool sck) {
        reset(stray);
        sck_ = sck;
    }
    // Feeds the current SCK and MOSI levels; acts only on an SCK edge.
    void clock(bool sck, bool mosi, Handler& handler);
    // Takes the SCK level without acting on it: the chip is not listening
    // (held in reset, no clock), so an edge now counts for nothing.
    void follow(bool sck) { sck_ = sck; }
    // The level the chip drives on MISO.
    bool miso() const { return miso_; }
    // Bits of the current frame received so far (0..31).
    int bit() const { return bit_; }

private:
    bool sck_ = false;
    bool miso_ = false;
    int bit_ = 0;             // bit position within the 32-bit frame
    uint8_t in_ = 0;          // byte being received
    uint8_t out_ = 0;         // byte being sent
    std::array<uint8_t, 4> bytes_{};
};

}  // namespace sim
