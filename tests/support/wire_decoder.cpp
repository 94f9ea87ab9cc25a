/*
 * Rebuilds register writes, resets and two kinds of serial traffic from a stream of port accesses,
 * which comes live from a card's observer or from a trace text. Both sources feed on_access, which
 * tracks the selected register and hands data writes to on_write. That function compares clock
 * levels before and after the latch changes and passes edges on to on_bit or on_pic_falling, which
 * assemble bytes, instructions and PIC frames. The latch copy is shared by both decoders, so it
 * must be right before the first edge arrives.
 */
#include "wire_decoder.h"

#include <algorithm>
#include <cstdio>

namespace all03test {

namespace {

// A reset closes with the LED register cleared and the three converter
// codes written in turn (VCC, VHH, VOP); setting one supply alone writes
// just its code.
constexpr std::array<uint8_t, 4> reset_tail{0xf7, 0xe7, 0xe6, 0xe5};

// PIC16F8x commands followed by a data frame: the loads (programmer to
// chip) and the reads (chip to programmer).
bool pic_load(uint8_t c) { return c == 0x00 || c == 0x02 || c == 0x03; }
bool pic_read(uint8_t c) { return c == 0x04 || c == 0x05; }

}  // namespace

WireDecoder::WireDecoder(sim::Card& card, SerialPins pins) : pins_(pins) { watch(card); }

// The card's observer captures `this`, so it has to be removed before the decoder goes away.
WireDecoder::~WireDecoder() { unwatch(); }

void WireDecoder::watch(sim::Card& card) {
    unwatch();
    card_ = &card;
    base_ = card.base();
    // Copying the current levels keeps the first write after this from looking like a clock edge
    // when the clock was already high.
    for (size_t i = 0; i < latch_.size(); ++i) latch_[i] = card.reg(static_cast<uint8_t>(first_latch + i));
    card.set_observer([this](const sim::PortAccess& a) { on_access(a); });
}

void WireDecoder::unwatch() {
    if (card_) card_->set_observer(nullptr);
    card_ = nullptr;
}

// Records are appended to those already held; clear() empties them first where a fresh list is
// wanted.
void WireDecoder::read_trace(const std::string& text, uint16_t base) {
    unwatch();
    base_ = base;
    latch_ = {};
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The last line may lack its line feed.
        if (end == std::string::npos) end = text.size();
        // One line at a time: scanning the whole text would measure it at
        // every line.
        char line[64] = {};
        // At most 63 characters are copied, so the zeroed buffer stays terminated for sscanf.
        text.copy(line, std::min(end - at, sizeof line - 1), at);
        unsigned long long ns = 0;
        char dir = 0;
        unsigned port = 0, value = 0;
        // Event lines start with '#' and do not scan.
        if (std::sscanf(line, "%llu %c %x %x", &ns, &dir, &port, &value) == 4 && (dir == 'o' || dir == 'i'))
            on_access(sim::PortAccess{ns, dir == 'o', static_cast<uint16_t>(port), static_cast<uint8_t>(value)});
        at = end + 1;
    }
}

// The latch levels, the selected register and the chosen pins stay, because they describe the card
// as it is now; the next edge is still judged against the true level.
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
    pic_frames.clear();
    reset_pic();
}

void WireDecoder::set_pic_pins(PicPins pins) {
    pic_ = pins;
    pic_on_ = true;
    reset_pic();
}

void WireDecoder::reset_pic() {
    pic_clocks_ = 0;
    pic_in_frame_ = false;
    pic_cur_ = PicFrame{};
    pic_want_read_ = false;
}

void WireDecoder::on_access(const sim::PortAccess& a) {
    const uint16_t base = base_;
    if (a.port == base) {
        if (a.out) selected_ = a.value;
    } else if (a.port == static_cast<uint16_t>(base + 2)) {
        // Data written here goes to the register last chosen through the id port.
        if (a.out)
            on_write(selected_, a.value, a.ns);
        else {
            if (selected_ == latch_of(pins_.miso)) ++miso_reads;
            if (pic_on_ && pic_in_frame_ && pic_cur_.input && selected_ == latch_of(pic_.data)) {
                // Each read in the frame is counted, but only the first after a falling edge can
                // supply a data bit, since pic_want_read_ is cleared below. Edge 2 fills bit 0 and
                // edge 15 fills bit 13.
                ++pic_cur_.reads;
                const int bit = (a.value >> ((pic_.data - 1) % 8)) & 1;
                // Data bit i is on the line after falling edge i + 2.
                if (pic_want_read_ && pic_clocks_ >= 2 && pic_clocks_ <= 15 && bit)
                    pic_cur_.data = static_cast<uint16_t>(pic_cur_.data | (1u << (pic_clocks_ - 2)));
                pic_want_read_ = false;
            }
        }
    }
    // Running the callback last lets it see the write or frame that this access completed.
    if (also) also(a);
}

void WireDecoder::on_write(uint8_t id, uint8_t value, uint64_t ns) {
    writes.push_back(Write{id, value, ns});
    // The sequence must open with 0xf7 written as 0; the three codes after it may have any value.
    // A write out of order drops the progress, unless it is itself a 0 to 0xf7, which starts a new
    // sequence at 1.
    if (id == reset_tail[reset_tail_] && (reset_tail_ > 0 || value == 0))
        ++reset_tail_;
    else
        reset_tail_ = id == reset_tail[0] && value == 0 ? 1 : 0;
    if (reset_tail_ == reset_tail.size()) {
        // The chip lost its supply: whatever it had clocked in is gone.
        resets.push_back(ns);
        reset_tail_ = 0;
        // byte_ needs no clearing: the next eight bits push the old ones out.
        bits_ = 0;
        frame_bytes_ = 0;
        reset_pic();
    }
    if (id < first_latch || id > last_latch) return;
    // The old levels have to be taken before the latch is updated, or no edge could be seen.
    const int sck_before = sck_level();
    const int clock_before = pic_on_ ? level(pic_.clock) : 0;
    const int data_before = pic_on_ ? level(pic_.data) : 0;
    latch_[id - first_latch] = value;
    // MOSI is read after the update, so a write that changes MOSI and raises SCK together delivers
    // the new MOSI level.
    if (id == latch_of(pins_.sck) && !sck_before && sck_level()) on_bit(mosi_level(), ns);
    // The chip latches the data line as it stood while the clock was high.
    if (pic_on_ && id == latch_of(pic_.clock) && clock_before && !level(pic_.clock)) on_pic_falling(data_before, ns);
}

// Commands and frames share one clock counter, which restarts after the sixth command clock. A
// command without a frame is stored right there; one with a frame waits in pic_cur_ for 16 more
// clocks.
void WireDecoder::on_pic_falling(int bit, uint64_t ns) {
    ++pic_clocks_;
    pic_want_read_ = true;
    if (!pic_in_frame_) {
        // Command 0x02 has a high data line at the second clock only: 1 << (2 - 1).
        if (bit) pic_cur_.command = static_cast<uint8_t>(pic_cur_.command | (1u << (pic_clocks_ - 1)));
        if (pic_clocks_ < 6) return;
        pic_cur_.ns = ns;
        pic_clocks_ = 0;
        if (pic_load(pic_cur_.command) || pic_read(pic_cur_.command)) {
            pic_cur_.has_frame = true;
            pic_cur_.input = pic_read(pic_cur_.command);
            pic_in_frame_ = true;
            return;
        }
        pic_frames.push_back(pic_cur_);
        pic_cur_ = PicFrame{};
        return;
    }
    // The bits of an input frame are gathered in on_access, from the program's own reads of the
    // data line.
    if (!pic_cur_.input) {
        if (pic_clocks_ == 1)
            pic_cur_.start_bit = bit;
        else if (pic_clocks_ == 16)
            pic_cur_.stop_bit = bit;
        else if (bit)
            pic_cur_.data = static_cast<uint16_t>(pic_cur_.data | (1u << (pic_clocks_ - 2)));
    }
    if (pic_clocks_ < 16) return;
    pic_cur_.ns = ns;
    pic_frames.push_back(pic_cur_);
    pic_cur_ = PicFrame{};
    pic_clocks_ = 0;
    pic_in_frame_ = false;
}

std::vector<std::string> WireDecoder::pic_sent() const {
    std::vector<std::string> s;
    for (const PicFrame& f : pic_frames) {
        char t[24];
        if (!f.has_frame)
            std::snprintf(t, sizeof t, "%02X", f.command);
        else
            std::snprintf(t, sizeof t, "%02X %s %04X", f.command, f.input ? "in" : "out", f.data);
        s.push_back(t);
    }
    return s;
}

void WireDecoder::on_bit(int bit, uint64_t ns) {
    ++edges;
    mosi_at_edges.push_back(bit);
    // The first bit ends up highest: 1, 0, 1, 0, 1, 1, 0, 0 gives 0xAC.
    byte_ = static_cast<uint8_t>((byte_ << 1) | bit);
    if (++bits_ < 8) return;
    bits_ = 0;
    bytes.push_back(Byte{byte_, ns});
    frame_[frame_bytes_++] = byte_;
    if (frame_bytes_ < 4) return;
    frame_bytes_ = 0;
    instructions.push_back(Instruction{frame_, ns});
}

// With `set` 0, any write to `id` matches.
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
