/*
 * Turns pin levels into commands and data frames. Each run compares the clock with its level at
 * the call before and passes an edge to rising or falling. The falling edges count bits and hand
 * complete commands and words to the derived class; the rising edges put read data on the line.
 */
#include "pic_port.h"

namespace sim {

void PicSerialPort::run(Core& core, const PinIn* pins, uint64_t) {
    const PinIn& mclr = pins[pins_.mclr];
    const bool high = mclr.source == Source::supply && vihh_.contains(mclr.volts);
    const bool clock = pins[pins_.clock].high;
    const bool data = pins[pins_.data].high;
    if (mode_ && (!core.powered() || !high)) {
        // The chip resets: a programming cycle in progress is cut off.
        core.abort();
        leave();
    }
    // Entry needs MCLR to rise: if clock or data is high at that moment, the mode stays off until
    // MCLR drops and rises again.
    if (!mode_ && high && !mclr_high_ && core.powered() && !core.faults().dead && !clock && !data) {
        mode_ = true;
        phase_ = Phase::command;
        code_ = 0;
        clocks_ = 0;
        clock_ = clock;
        enter(core);
    }
    mclr_high_ = high;
    if (!mode_) return;
    if (clock && !clock_) rising(core);
    if (!clock && clock_) falling(core, data);
    clock_ = clock;
}

Drive PicSerialPort::drive(int p) const { return p == pins_.data && mode_ ? drive_ : Drive::z; }

void PicSerialPort::power_off(Core&) { leave(); }

void PicSerialPort::leave() {
    mode_ = false;
    drive_ = Drive::z;
}

void PicSerialPort::rising(Core& core) {
    if (phase_ != Phase::read) return;
    ++risings_;
    // The word is fetched once per frame, so all 14 bits come from one value even if a write ends
    // meanwhile.
    if (risings_ == 2) out_ = read(core, code_);
    if (risings_ >= 2 && risings_ <= 15)
        drive_ = (out_ >> (risings_ - 2)) & 1 ? Drive::high : Drive::low;
    else if (risings_ == 16)
        drive_ = Drive::z;
}

void PicSerialPort::falling(Core& core, bool data) {
    ++clocks_;
    switch (phase_) {
    case Phase::command: {
        // Command 06 arrives as 0, 1, 1, 0, 0, 0: edges 2 and 3 set bits 1 and 2.
        if (data) code_ = static_cast<uint8_t>(code_ | (1u << (clocks_ - 1)));
        if (clocks_ < 6) return;
        clocks_ = 0;
        bool input = false;
        if (command(core, code_, input)) {
            phase_ = input ? Phase::read : Phase::load;
            shift_ = 0;
            risings_ = 0;
            return;
        }
        code_ = 0;
        return;
    }
    case Phase::load:
        // Edge 1 is the start bit, edges 2-15 data bits 0-13, edge 16 the stop bit.
        if (clocks_ >= 2 && clocks_ <= 15 && data) shift_ = static_cast<uint16_t>(shift_ | (1u << (clocks_ - 2)));
        if (clocks_ < 16) return;
        load(core, code_, shift_);
        break;
    case Phase::read:
        if (clocks_ < 16) return;
        drive_ = Drive::z;
        break;
    }
    phase_ = Phase::command;
    code_ = 0;
    clocks_ = 0;
}

}  // namespace sim
