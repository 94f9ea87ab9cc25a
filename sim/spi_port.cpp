/*
 * Turns the pin levels handed to serve() into four-byte instructions and gates which of them reach
 * execute(). serve() tracks entry to and exit from serial mode and passes clock edges to the shift
 * engine, which calls back complete() with the finished bytes. Leaving serial mode clears the
 * enable and shut flags, so each new entry has to be enabled again.
 */
#include "spi_port.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

bool take_spi_options(Options& options, int& stray, std::string& error) {
    stray = 0;
    std::string v;
    if (!take_option(options, "stray", v)) return true;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    // strtol reports overflow only through errno, hence the reset above; "12x" fails because end
    // stops at the x. The upper limit keeps the cast to int in range.
    if (v.empty() || *end || errno || n < 0 || n > 1000000 || v[0] == '+' || v[0] == ' ') {
        error = "ALL03_SIM: stray=" + v + " is not a number of SCK edges (0 or more)";
        return false;
    }
    stray = static_cast<int>(n);
    return true;
}

Drive SpiPort::drive(int p) const {
    if (p != miso_pin_ || !serial_) return Drive::z;
    return shift_.miso() ? Drive::high : Drive::low;
}

void SpiPort::power_on(Core&, uint64_t) { fresh_ = true; }

void SpiPort::power_off(Core&) {
    serial_ = false;
    enabled_ = false;
    shut_ = false;
}

void SpiPort::serve(Core& core, bool in_serial, bool listening, bool sck, bool mosi) {
    core_ = &core;
    if (!in_serial || core.faults().dead) {
        serial_ = false;
        enabled_ = false;
        shut_ = false;
        // Remembering the level here keeps a change made while unheard from counting as an edge
        // later.
        shift_.follow(sck);
        return;
    }
    if (!serial_) {
        // Entering serial mode starts a new frame; the stray edges of a
        // power-up put the first one out of step.
        serial_ = true;
        enabled_ = false;
        // With stray_ = 3 the first frame after power-up starts at bit 3 and completes after 29
        // rising edges. Clearing fresh_ makes later entries start at bit 0.
        shift_.reset(fresh_ ? stray_ : 0, sck);
        fresh_ = false;
    }
    if (!listening) {
        shift_.follow(sck);
        return;
    }
    shift_.clock(sck, mosi, *this);
}

void SpiPort::complete(const std::array<uint8_t, 4>& b) {
    if (shut_) return;
    // Tested ahead of busy(), so the enable is accepted even during a self-timed operation.
    if (b[0] == 0xac && b[1] == 0x53) {
        enabled_ = true;
        return;
    }
    if (!enabled_ || core_->busy()) return;  // a write while busy is not started
    execute(b);
}

}  // namespace sim
