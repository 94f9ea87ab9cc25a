// The serial programming port of the PIC16F8x (PIC16F8X EEPROM memory
// programming guide): a clock on RB6 and a bidirectional data
// line on RB7, with MCLR raised to the programming voltage.
//
// Program/verify mode is entered when MCLR rises into VIHH (12-14 V) while
// the chip is powered and RB6 and RB7 are held low; the address counter
// then starts at 0. MCLR leaving VIHH, or the supply going, ends the mode
// and resets the chip, which cuts off a programming cycle in progress.
//
// Bit engine, edges only: the chip latches the data line at each falling
// clock edge, least significant bit first. A command is 6 clocks; a load or
// read command is followed by a data frame of 16 clocks (start bit, 14 data
// bits, stop bit). In a read frame the chip drives the line from the second
// rising edge, bit i from rising edge i + 2, and releases it after the
// sixteenth.
#pragma once

#include <cstdint>

#include "core.h"

namespace sim {

// Package pins of the port.
struct PicPins {
    int clock;  // RB6
    int data;   // RB7
    int mclr;   // MCLR/VPP
};

class PicSerialPort : public Port {
public:
    PicSerialPort(PicPins pins, Range vihh) : pins_(pins), vihh_(vihh) {}

    void run(Core& core, const PinIn* pins, uint64_t now_ns) final;
    Drive drive(int p) const final;
    uint64_t outputs() const final { return 1ull << (pins_.data - 1); }
    void power_off(Core& core) override;

protected:
    // Program/verify mode has just been entered.
    virtual void enter(Core& core) = 0;
    // A complete 6-bit command. True when a data frame follows; `input`
    // says which way it goes (true: the chip sends it).
    virtual bool command(Core& core, uint8_t code, bool& input) = 0;
    // The 14 data bits of a complete output frame after `code`.
    virtual void load(Core& core, uint8_t code, uint16_t word) = 0;
    // The 14 bits a read frame after `code` sends, asked for as the chip
    // starts to drive the line.
    virtual uint16_t read(Core& core, uint8_t code) = 0;

private:
    enum class Phase { command, load, read };
    void leave();
    void falling(Core& core, bool data);
    void rising(Core& core);

    PicPins pins_;
    Range vihh_;
    bool mode_ = false;
    bool mclr_high_ = false;  // MCLR within VIHH at the last look
    bool clock_ = false;
    Phase phase_ = Phase::command;
    uint8_t code_ = 0;
    int clocks_ = 0;   // falling edges into the command or frame
    int risings_ = 0;  // rising edges into a read frame
    uint16_t shift_ = 0;
    uint16_t out_ = 0;
    Drive drive_ = Drive::z;
};

}  // namespace sim
