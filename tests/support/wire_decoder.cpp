#include "wire_decoder.h"

#include <cstdio>

namespace all03test {

namespace {

// A reset closes with the LED register cleared and the three converter
// codes written in turn (VCC, VHH, VOP); setting one supply alone writes
// just its code.
constexpr std::array<uint8_t, 4> reset_tail{0xf7, 0xe7, 0xe6, 0xe5};

}  // namespace

WireDecoder::WireDecoder(sim::Card& card, SerialPins pins) : pins_(pins) { watch(card); }

WireDecoder::~WireDecoder() { unwatch(); }

void WireDecoder::watch(sim::Card& card) {
    unwatch();
    card_ = &card;
    for (size_t i = 0; i < latch_.size(); ++i) latch_[i] = card.reg(static_cast<uint8_t>(first_latch + i));
    card.set_observer([this](const sim::PortAccess& a) { on_access(a); });
}

void WireDecoder::unwatch() {
    if (card_) card_->set_observer(nullptr);
    card_ = nullptr;
}

void WireDecoder::clear() {
    writes.clear();
    resets.clear();
    bytes.clear();
    instructions.clear();
    mosi_at_edges.clear();
    edges = 0;
    miso_reads = 0;
    bits_ = 0;
    byte_ = 0;
    frame_bytes_ = 0;
}

void WireDecoder::on_access(const sim::PortAccess& a) {
    const uint16_t base = card_->base();
    if (a.port == base) {
        if (a.out) selected_ = a.value;
    } else if (a.port == static_cast<uint16_t>(base + 2)) {
        if (a.out)
            on_write(selected_, a.value, a.ns);
        else if (selected_ == latch_of(pins_.miso))
            ++miso_reads;
    }
    if (also) also(a);
}

void WireDecoder::on_write(uint8_t id, uint8_t value, uint64_t ns) {
    writes.push_back(Write{id, value, ns});
    if (id == reset_tail[reset_tail_] && (reset_tail_ > 0 || value == 0))
        ++reset_tail_;
    else
        reset_tail_ = id == reset_tail[0] && value == 0 ? 1 : 0;
    if (reset_tail_ == reset_tail.size()) {
        // The chip lost its supply: whatever it had clocked in is gone.
        resets.push_back(ns);
        reset_tail_ = 0;
        bits_ = 0;
        frame_bytes_ = 0;
    }
    if (id < first_latch || id > last_latch) return;
    const int sck_before = sck_level();
    latch_[id - first_latch] = value;
    if (id == latch_of(pins_.sck) && !sck_before && sck_level()) on_bit(mosi_level(), ns);
}

void WireDecoder::on_bit(int bit, uint64_t ns) {
    ++edges;
    mosi_at_edges.push_back(bit);
    byte_ = static_cast<uint8_t>((byte_ << 1) | bit);
    if (++bits_ < 8) return;
    bits_ = 0;
    bytes.push_back(Byte{byte_, ns});
    frame_[frame_bytes_++] = byte_;
    if (frame_bytes_ < 4) return;
    frame_bytes_ = 0;
    instructions.push_back(Instruction{frame_, ns});
}

int WireDecoder::find_write(uint8_t id, uint8_t set, size_t from) const {
    for (size_t i = from; i < writes.size(); ++i)
        if (writes[i].id == id && (writes[i].value & set) == set) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> WireDecoder::sent() const {
    std::vector<std::string> s;
    for (const Instruction& i : instructions) s.push_back(hex4(i.bytes));
    return s;
}

std::string hex4(const std::array<uint8_t, 4>& b) {
    char s[16];
    std::snprintf(s, sizeof s, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    return s;
}

}  // namespace all03test
