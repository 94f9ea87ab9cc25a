#include "serial_shift.h"

namespace sim {

void SerialShift::reset(int stray) {
    bit_ = ((stray % 32) + 32) % 32;
    in_ = 0;
    out_ = 0;
    miso_ = false;
    bytes_ = {};
}

void SerialShift::clock(bool sck, bool mosi, Handler& handler) {
    if (sck == sck_) return;
    sck_ = sck;
    if (sck) {
        // Rising edge: sample MOSI, most significant bit first.
        in_ = static_cast<uint8_t>((in_ << 1) | (mosi ? 1 : 0));
        ++bit_;
        if (bit_ % 8 == 0) {
            int n = bit_ / 8;  // bytes complete in this frame
            bytes_[n - 1] = in_;
            in_ = 0;
            if (n < 4) {
                out_ = handler.next_out(n, bytes_);
            } else {
                bit_ = 0;
                out_ = 0;
                handler.complete(bytes_);
                bytes_ = {};
            }
        }
    } else {
        // Falling edge: present the next output bit. Bit 7 of a byte goes
        // out after the last falling edge of the byte before it.
        int pos = 7 - (bit_ % 8);
        miso_ = (out_ >> pos) & 1;
    }
}

}  // namespace sim
