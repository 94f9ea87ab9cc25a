/*
 * Stands in for the flash chip in the programmer's socket, recording PROG pulses and answering
 * reads. Each update decodes the pin levels, follows the supply and the PROG edges, and leaves a
 * busy flag and an output byte behind, which drive then turns into pin levels. Programmed data is
 * not kept: what a read returns comes from the answer callback.
 */
#include "yarrow_fixture.h"

namespace yarrowtest {

// Pins 27, 28, 16 and 17 give bits 0 to 3, so 27 and 16 high alone make 0x5.
int ProbeChip::code_of(const sim::PinIn* pins) {
    return (pins[27].high ? 1 : 0) | (pins[28].high ? 2 : 0) | (pins[16].high ? 4 : 0) | (pins[17].high ? 8 : 0);
}

uint16_t ProbeChip::address_of(const sim::PinIn* pins) {
    unsigned a = 0;
    for (int i = 0; i < 8; ++i)
        if (pins[1 + i].high) a |= 1u << i;
    for (int i = 0; i < 5; ++i)
        if (pins[21 + i].high) a |= 1u << (8 + i);
    return static_cast<uint16_t>(a);
}

uint8_t ProbeChip::data_of(const sim::PinIn* pins) {
    unsigned d = 0;
    for (int i = 0; i < 8; ++i)
        if (pins[39 - i].high) d |= 1u << i;
    return static_cast<uint8_t>(d);
}

void ProbeChip::update(const sim::PinIn* pins, uint64_t now, const sim::PinChanges&) {
    const bool on = pins[40].source == sim::Source::supply && pins[40].volts > 4.5 && pins[40].volts < 5.5 &&
                    pins[20].source == sim::Source::ground;
    // Power-up ends a hang, while the recorded pulses and max_vpp_volts carry over.
    if (on && !powered_) {
        ++power_ups;
        power_on_ns = now;
        rst_rise_ns = 0;
        rst_ = pins[9].high;
        prog_ = pins[30].high;
        busy_forever_ = false;
        busy_until_ = 0;
    }
    powered_ = on;
    out_ = -1;
    busy_ = false;
    if (!powered_) return;

    if (pins[31].volts > max_vpp_volts) max_vpp_volts = pins[31].volts;
    if (pins[9].high && !rst_ && rst_rise_ns == 0) rst_rise_ns = now;
    rst_ = pins[9].high;

    const bool prog = pins[30].high;
    if (prog_ && !prog) {
        Pulse p;
        p.fall_ns = now;
        p.code = code_of(pins);
        p.address = address_of(pins);
        p.data = data_of(pins);
        p.vpp_volts = pins[31].volts;
        p.rst_high = pins[9].high;
        p.psen_low = !pins[29].high;
        p.oscillator = pins[19].source == sim::Source::oscillator;
        pulses.push_back(p);
    } else if (!prog_ && prog && !pulses.empty()) {
        pulses.back().rise_ns = now;
        busy_until_ = now + busy_ns;
        if (hang && hang(pulses.back())) busy_forever_ = true;
    }
    prog_ = prog;
    busy_ = busy_forever_ || now < busy_until_;
    if (busy_) return;
    if (prog && answer) out_ = answer(code_of(pins), address_of(pins));
}

sim::Drive ProbeChip::drive(int p) const {
    if (!powered_) return sim::Drive::z;
    if (p == 14) return busy_ ? sim::Drive::low : sim::Drive::z;
    // Only 0 bits are driven, so the programmer has to release the bus before reading; -1 drives
    // nothing.
    if (out_ >= 0 && p >= 32 && p <= 39 && !((out_ >> (39 - p)) & 1)) return sim::Drive::low;
    return sim::Drive::z;
}

}  // namespace yarrowtest
