// Base of the chips programmed through four-byte serial instructions on
// MOSI, MISO and SCK: the serial mode the chip enters and leaves, the shift
// engine, the MISO driver and the programming-enable gate. Until AC 53 xx xx
// has come in, no other instruction is carried out, and while a self-timed
// operation runs no new one is started.
#pragma once

#include <array>
#include <cstdint>

#include "chip_support.h"
#include "serial_shift.h"

namespace sim {

class SerialChip : public ModelChip, protected SerialShift::Handler {
protected:
    using ModelChip::ModelChip;

    // The chip's MISO driver on package pin p, which is `miso_pin`.
    Drive miso_drive(int p, int miso_pin) const;
    // Feeds SCK and MOSI to the shift engine. `in_serial`: the chip is in
    // serial mode (entering it starts a new frame, out of step by the stray
    // edges after a power-up); `listening`: it also takes clock edges
    // (clocked, started up, not dead).
    void serve(bool in_serial, bool listening, bool sck, bool mosi, uint64_t now_ns);

    bool enabled() const { return enabled_; }
    uint64_t now() const { return now_; }

    // A complete instruction after programming enable, with the chip idle.
    virtual void execute(const std::array<uint8_t, 4>& b) = 0;

    void power_on(uint64_t now_ns) override;
    void power_off() override;

private:
    void complete(const std::array<uint8_t, 4>& b) final;

    SerialShift shift_;
    bool fresh_ = false;    // powered up, serial mode not yet entered
    bool serial_ = false;   // in serial mode
    bool enabled_ = false;  // programming enable received
    uint64_t now_ = 0;
};

}  // namespace sim
