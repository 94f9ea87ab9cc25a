// What a program does on the simulated card, decoded from the port accesses
// the card reports: every register write, the programmer's resets, the
// serial bytes clocked out on a MOSI pin by an SCK pin (and read on MISO),
// and, when asked for, the PIC16F8x serial framing on a data and a clock pin.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card.h"

namespace all03test {

// Socket pins (1..40) of a serial link. Pin p is bit (p - 1) % 8 of latch
// register 0xE0 + (p - 1) / 8.
struct SerialPins {
    int mosi = 6;
    int sck = 8;
    int miso = 7;
};

// Socket pins of a PIC16F8x serial link: RB7 (data, both ways) and RB6
// (clock).
struct PicPins {
    int data = 24;
    int clock = 23;
};

class WireDecoder {
public:
    struct Write {
        uint8_t id;  // the register selected through the id port
        uint8_t value;
        uint64_t ns;
    };
    // A byte as the chip saw it on MOSI, sampled at eight rising SCK edges.
    struct Byte {
        uint8_t value;
        uint64_t ns;  // its last rising edge
    };
    struct Instruction {
        std::array<uint8_t, 4> bytes;
        uint64_t ns;  // when its last bit was clocked
    };

    // A PIC command with the data frame that follows it, as the chip sees
    // them: bits are latched at falling clock edges, least significant first;
    // a command is 6 clocks, a data frame 16 (start bit, 14 data bits, stop
    // bit).
    struct PicFrame {
        uint8_t command;
        bool has_frame;   // a data frame followed (load and read commands)
        bool input;       // a read: the chip drove the frame
        uint16_t data;    // output: the 14 data bits sent; input: the 14 bits
                          // read on the data line after falling edges 2 to 15
        int start_bit;    // output frames: the start and stop bit sent
        int stop_bit;
        int reads;        // input frames: reads of the data line during it
        uint64_t ns;      // its last falling edge
    };

    WireDecoder() = default;
    explicit WireDecoder(sim::Card& card, SerialPins pins = {});
    ~WireDecoder();
    WireDecoder(const WireDecoder&) = delete;
    WireDecoder& operator=(const WireDecoder&) = delete;

    // Becomes the card's observer, starting from its latches as they stand.
    void watch(sim::Card& card);
    // Stops observing the card.
    void unwatch();
    // Takes in a port trace as the card writes it (trace=FILE: one
    // "<ns> o|i <port> <value>" line per access, '#' lines skipped), from a
    // card at `base` whose latches start low, as after power-on.
    void read_trace(const std::string& text, uint16_t base = sim::Card::default_base);
    void set_pins(SerialPins pins) { pins_ = pins; }
    // Decodes the PIC framing on these pins from now on (from a command).
    void set_pic_pins(PicPins pins);

    // Forgets all that was seen, a byte or instruction under way included.
    void clear();

    // Levels the latches give the pins now.
    int mosi_level() const { return level(pins_.mosi); }
    int sck_level() const { return level(pins_.sck); }
    // Bits clocked into a byte not yet complete.
    int loose_bits() const { return bits_; }
    // The level the latch gives socket pin p (1..40) now.
    int latch_level(int p) const { return level(p); }
    // Falling clock edges into a PIC command or frame not yet complete.
    int pic_loose_clocks() const { return pic_clocks_; }
    // The PIC frames as text: "04 in 3FFF", "02 out 1234", "06" each.
    std::vector<std::string> pic_sent() const;

    // Index into writes of the first write to `id` whose value has all of
    // `set` set, at or after `from`; -1 when there is none.
    int find_write(uint8_t id, uint8_t set, size_t from = 0) const;
    // The instructions as text, "AC 53 FF FF" each.
    std::vector<std::string> sent() const;

    // Called for every access after the decoder has taken it in.
    std::function<void(const sim::PortAccess&)> also;

    std::vector<Write> writes;              // every register write, in order
    std::vector<uint64_t> resets;           // each programmer reset (its last write)
    std::vector<Byte> bytes;                // every complete byte
    std::vector<Instruction> instructions;  // complete four-byte groups, counted from the last reset
    std::vector<int> mosi_at_edges;         // MOSI at every rising SCK edge
    long edges = 0;                         // rising SCK edges
    long miso_reads = 0;                    // reads of MISO's latch register
    std::vector<PicFrame> pic_frames;       // complete PIC commands, framed anew after each reset

private:
    static constexpr uint8_t first_latch = 0xe0;
    static constexpr uint8_t last_latch = 0xe4;
    static uint8_t latch_of(int pin) { return static_cast<uint8_t>(first_latch + (pin - 1) / 8); }
    int level(int pin) const { return (latch_[latch_of(pin) - first_latch] >> ((pin - 1) % 8)) & 1; }

    void on_access(const sim::PortAccess& a);
    void on_write(uint8_t id, uint8_t value, uint64_t ns);
    void on_bit(int bit, uint64_t ns);
    void on_pic_falling(int bit, uint64_t ns);
    void reset_pic();

    sim::Card* card_ = nullptr;
    uint16_t base_ = sim::Card::default_base;
    SerialPins pins_;
    uint8_t selected_ = 0;
    std::array<uint8_t, 5> latch_{};
    size_t reset_tail_ = 0;  // writes of a reset's closing sequence seen in a row
    int bits_ = 0;
    uint8_t byte_ = 0;
    std::array<uint8_t, 4> frame_{};
    int frame_bytes_ = 0;
    bool pic_on_ = false;
    PicPins pic_;
    int pic_clocks_ = 0;  // falling edges into the current command or frame
    bool pic_in_frame_ = false;
    PicFrame pic_cur_{};
    bool pic_want_read_ = false;  // the next read of the data line is a frame bit
};

std::string hex4(const std::array<uint8_t, 4>& bytes);

}  // namespace all03test
