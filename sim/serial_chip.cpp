#include "serial_chip.h"

namespace sim {

Drive SerialChip::miso_drive(int p, int miso_pin) const {
    if (p != miso_pin || !serial_ || faults().dead) return Drive::z;
    return shift_.miso() ? Drive::high : Drive::low;
}

void SerialChip::power_on(uint64_t) { fresh_ = true; }

void SerialChip::power_off() {
    serial_ = false;
    enabled_ = false;
}

void SerialChip::serve(bool in_serial, bool listening, bool sck, bool mosi, uint64_t now_ns) {
    if (!in_serial) {
        serial_ = false;
        enabled_ = false;
        shift_.follow(sck);
        return;
    }
    if (!serial_) {
        // Entering serial mode starts a new frame; the stray edges of a
        // power-up put the first one out of step.
        serial_ = true;
        enabled_ = false;
        shift_.reset(fresh_ ? faults().stray : 0, sck);
        fresh_ = false;
    }
    if (!listening || faults().dead) {
        shift_.follow(sck);
        return;
    }
    now_ = now_ns;
    shift_.clock(sck, mosi, *this);
}

void SerialChip::complete(const std::array<uint8_t, 4>& b) {
    if (b[0] == 0xac && b[1] == 0x53) {
        enabled_ = true;
        return;
    }
    if (!enabled_ || busy()) return;  // a write while busy is not started
    execute(b);
}

}  // namespace sim
