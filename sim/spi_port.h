// The serial programming port of the chips that take four-byte instructions
// over MOSI, MISO and SCK (SPI mode 0): the serial mode the chip enters and
// leaves, the shift engine, the MISO driver and the programming-enable gate.
// Until AC 53 xx xx has come in, no other instruction is carried out, and
// while a self-timed operation runs no new one is started.
//
// Its option, from ALL03_SIM:
//   stray=N  N stray rising SCK edges are counted at every power-up: the
//            chip starts N bits out of step (N = 0 or more).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core.h"
#include "serial_shift.h"

namespace sim {

// Takes stray= out of `options`; false with a message in `error`.
bool take_spi_options(Options& options, int& stray, std::string& error);

class SpiPort : public Port, protected SerialShift::Handler {
public:
    SpiPort(int miso_pin, int stray) : miso_pin_(miso_pin), stray_(stray) {}

    Drive drive(int p) const override;
    uint64_t outputs() const override { return 1ull << (miso_pin_ - 1); }
    void power_on(Core& core, uint64_t now_ns) override;
    void power_off(Core& core) override;

protected:
    // Feeds SCK and MOSI to the shift engine. `in_serial`: the chip is in
    // serial mode (entering it starts a new frame, out of step by the stray
    // edges after a power-up); `listening`: it also takes clock edges
    // (clocked, started up, not dead).
    void serve(Core& core, bool in_serial, bool listening, bool sck, bool mosi);

    bool enabled() const { return enabled_; }
    // Takes no instruction, programming enable included, until serial mode
    // is left and entered again.
    void shut_until_reset() {
        shut_ = true;
        enabled_ = false;
    }
    bool shut() const { return shut_; }
    Core& core() const { return *core_; }

    // A complete instruction after programming enable, with the chip idle.
    virtual void execute(const std::array<uint8_t, 4>& b) = 0;

private:
    void complete(const std::array<uint8_t, 4>& b) final;

    int miso_pin_;
    int stray_;
    Core* core_ = nullptr;
    SerialShift shift_;
    bool fresh_ = false;    // powered up, serial mode not yet entered
    bool serial_ = false;   // in serial mode
    bool enabled_ = false;  // programming enable received
    bool shut_ = false;
};

}  // namespace sim
