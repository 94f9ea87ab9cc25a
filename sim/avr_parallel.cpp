// The high-voltage parallel programming port of the AT90S8515, as its
// datasheet describes it ("High-voltage Parallel Programming").
//
// Entry: with VCC in range, RESET and BS low for at least 100 ns, then 12 V
// (11.5 to 12.5 V) on RESET. A programmer that raises RESET's latch a few
// accesses before the 12 V arrives is tolerated: until the power-on reset
// time-out has run out after RESET rose, the chip is still in reset. BS
// going high before the 12 V, or RESET low again, spoils the entry. The mode
// ends when RESET loses the 12 V or the chip its supply; a self-timed write
// then is cut off.
//
// Loading: a positive pulse on XTAL1 loads the bus PB0..PB7, what is loaded
// chosen by XA1/XA0: 10 a command, 00 an address byte (BS 1 high, BS 0
// low), 01 a data byte (BS 1 high, BS 0 low), 11 nothing. Bus, XA1/XA0 and
// BS must hold from before the rise to after the fall; a load whose inputs
// changed while XTAL1 was high is not taken.
//
// Commands: 0x80 chip erase, 0x40 write fuse bits, 0x20 write lock bits,
// 0x10 write flash, 0x11 write EEPROM, 0x08 read signature, 0x04 read fuse
// and lock bits, 0x02 read flash, 0x03 read EEPROM.
//
// Reads: while OE is low the chip drives PB with the byte the command and
// BS select: the low (BS 0) or high (BS 1) byte of the flash word, the
// EEPROM byte, signature byte 0..2 by the low address byte, or with 0x04
// and BS high the status byte (bit 7 LB1, bit 6 LB2, bit 5 SPIEN, bit 0
// FSTRT, bits 1-4 1; 1 = unprogrammed).
//
// Writes: WR going low starts the write of the byte BS selects (flash: the
// low or high data byte into the word, clearing bits only; EEPROM: the low
// data byte, replacing the old one) or of the lock byte (a 0 in bit 1
// programs LB1, in bit 2 LB2; only erase unprograms them). RDY/BSY is low
// until the byte is written; a WR pulse while busy is lost. The chip erase
// and the fuse write (bit 5 SPIEN, bit 0 FSTRT, 0 programs, both ways) show
// no RDY/BSY activity: they act while WR is held low and take effect when
// it rises after their minimum pulse width; a shorter pulse does nothing.
// Erase sets flash and EEPROM to 0xFF and the lock bits to unprogrammed and
// keeps the fuses. Once a lock bit is programmed the fuse write is refused.
// LB1 programmed stops flash and EEPROM writes, LB2 also stops their reads
// (0x00); the signature and status stay readable.
#include <memory>

#include "avr.h"

namespace sim {

namespace {

constexpr uint8_t cmd_chip_erase = 0x80;
constexpr uint8_t cmd_write_fuse = 0x40;
constexpr uint8_t cmd_write_lock = 0x20;
constexpr uint8_t cmd_write_flash = 0x10;
constexpr uint8_t cmd_write_eeprom = 0x11;
constexpr uint8_t cmd_read_signature = 0x08;
constexpr uint8_t cmd_read_lock_fuse = 0x04;
constexpr uint8_t cmd_read_flash = 0x02;
constexpr uint8_t cmd_read_eeprom = 0x03;
constexpr int no_command = -1;

class AvrParallelPort : public Port {
public:
    explicit AvrParallelPort(const AvrPart& part) : part_(part), pp_(*part.parallel) {}

    void power_off(Core&) override {
        mode_ = false;
        low_since_ = -1;
        armed_ = false;
    }

    void run(Core& core, const PinIn* pins, uint64_t now_ns) override {
        core_ = &core;
        const PinIn& reset = pins[part_.reset];
        const bool vpp = reset.source == Source::supply && pp_.vpp.contains(reset.volts);
        if (!core.powered()) return;
        if (mode_) {
            if (!vpp) {
                leave();
                return;
            }
            serve(pins);
            return;
        }
        watch_entry(pins, vpp, now_ns);
    }

    Drive drive(int p) const override {
        if (!mode_) return Drive::z;
        if (p == pp_.rdy_bsy) return busy() ? Drive::low : Drive::high;
        if (p >= pp_.pb0 && p < pp_.pb0 + 8 && output_) {
            return (out_byte_ >> (p - pp_.pb0)) & 1 ? Drive::high : Drive::low;
        }
        return Drive::z;
    }
    uint64_t outputs() const override { return 1ull << (pp_.rdy_bsy - 1) | 0xffull << (pp_.pb0 - 1); }

private:
    struct Inputs {
        bool xa1, xa0, bs;
        uint8_t bus;
        bool operator==(const Inputs&) const = default;
    };

    Core& core() const { return *core_; }
    std::vector<uint8_t>& flash() const { return core().memory("flash"); }
    std::vector<uint8_t>& eeprom() const { return core().memory("eeprom"); }
    bool writes_locked() const { return core().value("lb1") == 0; }
    bool reads_locked() const { return core().value("lb2") == 0; }
    bool any_lock() const { return writes_locked() || reads_locked(); }
    // RDY/BSY low: a self-timed write runs (held pulses show nothing).
    bool busy() const { return core_ && core_->busy() && !core_->holding(); }

    // RESET and BS low long enough, then RESET rising with BS still low,
    // then VPP within the power-on reset time-out.
    void watch_entry(const PinIn* pins, bool vpp, uint64_t now_ns) {
        const bool reset_low = !pins[part_.reset].high;
        const bool bs_low = !pins[pp_.bs].high;
        if (reset_low && bs_low) {
            if (low_since_ < 0) low_since_ = static_cast<int64_t>(now_ns);
            armed_ = false;
            return;
        }
        if (low_since_ >= 0) {
            armed_ = !reset_low && bs_low && now_ns - static_cast<uint64_t>(low_since_) >= pp_.entry_low_ns;
            armed_at_ = now_ns;
            low_since_ = -1;
        }
        if (!bs_low || now_ns - armed_at_ > part_.start_up_ns) armed_ = false;
        if (armed_ && vpp && !core().faults().dead) enter(pins);
    }

    void enter(const PinIn* pins) {
        mode_ = true;
        armed_ = false;
        command_ = no_command;
        address_ = 0;
        data_low_ = data_high_ = 0xff;
        xtal1_ = pins[pp_.xtal1].high;
        nwr_ = pins[pp_.nwr].high;
        output_ = false;
        core().report(EventKind::note, std::string(core().name()) + " in parallel programming mode");
    }

    void leave() {
        mode_ = false;
        output_ = false;
        core().abort();
    }

    Inputs inputs(const PinIn* pins) const {
        uint8_t bus = 0;
        for (int b = 0; b < 8; ++b)
            if (pins[pp_.pb0 + b].high) bus = static_cast<uint8_t>(bus | (1u << b));
        return {pins[pp_.xa1].high, pins[pp_.xa0].high, pins[pp_.bs].high, bus};
    }

    void serve(const PinIn* pins) {
        const Inputs now = inputs(pins);
        const bool xtal1 = pins[pp_.xtal1].high;
        if (xtal1 && !xtal1_) {
            strobed_ = now;
        } else if (!xtal1 && xtal1_ && strobed_ == now) {
            load(now);
        }
        xtal1_ = xtal1;

        const bool nwr = pins[pp_.nwr].high;
        if (!nwr && nwr_) wr_fell(now.bs);
        if (nwr && !nwr_) core().release();
        nwr_ = nwr;

        output_ = !pins[pp_.noe].high && selected_byte(now.bs, out_byte_);
    }

    void load(const Inputs& in) {
        if (in.xa1 && !in.xa0) {
            command_ = in.bus;
        } else if (!in.xa1 && !in.xa0) {
            address_ = in.bs ? static_cast<uint16_t>((address_ & 0x00ff) | (in.bus << 8))
                             : static_cast<uint16_t>((address_ & 0xff00) | in.bus);
        } else if (!in.xa1 && in.xa0) {
            (in.bs ? data_high_ : data_low_) = in.bus;
        }
    }

    size_t flash_index(bool high) const {
        const size_t words = flash().size() / 2;
        return (address_ & (words - 1)) * 2 + (high ? 1 : 0);
    }
    size_t eeprom_index() const { return address_ & (eeprom().size() - 1); }

    void wr_fell(bool bs) {
        Core& c = core();
        if (c.busy()) return;  // lost
        switch (command_) {
        case cmd_write_flash: {
            if (writes_locked()) return;
            const size_t i = flash_index(bs);
            const uint8_t data = bs ? data_high_ : data_low_;
            c.start_byte_write(flash(), i, static_cast<uint8_t>(flash()[i] & data), data, pp_.write_ns);
            break;
        }
        case cmd_write_eeprom:
            if (writes_locked()) return;
            c.start_byte_write(eeprom(), eeprom_index(), data_low_, data_low_, pp_.write_ns);
            break;
        case cmd_write_lock:
            c.start_value_write({{"lb1", c.value("lb1") & ((data_low_ >> 1) & 1)},
                                 {"lb2", c.value("lb2") & ((data_low_ >> 2) & 1)}},
                                pp_.write_ns);
            break;
        case cmd_write_fuse:
            if (any_lock()) return;
            c.hold_value_write({{"spien", (data_low_ >> 5) & 1}, {part_.fuse, data_low_ & 1}}, pp_.fuse_low_ns);
            break;
        case cmd_chip_erase:
            c.hold_erase({&flash(), &eeprom()}, {"lb1", "lb2"}, pp_.erase_low_ns);
            break;
        default:
            break;
        }
    }

    // The byte a read gives under OE; false when the command selects none.
    bool selected_byte(bool bs, uint8_t& out) const {
        const Core& c = core();
        switch (command_) {
        case cmd_read_flash:
            out = reads_locked() ? locked_read : c.stored(flash(), flash_index(bs));
            return true;
        case cmd_read_eeprom:
            out = reads_locked() ? locked_read : c.stored(eeprom(), eeprom_index());
            return true;
        case cmd_read_signature: {
            const unsigned i = address_ & 0x03;
            const auto& sig = part_.facts.signature;
            out = i < sig.size() ? sig[i] : 0xff;
            return true;
        }
        case cmd_read_lock_fuse:
            if (!bs) return false;
            out = static_cast<uint8_t>((c.value("lb1") << 7) | (c.value("lb2") << 6) | (c.value("spien") << 5) |
                                       0x1e | c.value(part_.fuse));
            return true;
        default:
            return false;
        }
    }

    const AvrPart& part_;
    const AvrParallel& pp_;
    Core* core_ = nullptr;
    bool mode_ = false;
    int64_t low_since_ = -1;  // RESET and BS low since then; -1: not both low
    bool armed_ = false;      // the low phase was long enough, VPP may come
    uint64_t armed_at_ = 0;
    int command_ = no_command;
    uint16_t address_ = 0;
    uint8_t data_low_ = 0xff, data_high_ = 0xff;
    bool xtal1_ = false, nwr_ = true;
    Inputs strobed_{};
    bool output_ = false;
    uint8_t out_byte_ = 0xff;
};

}  // namespace

std::unique_ptr<Port> make_avr_parallel_port(const AvrPart& part) {
    return std::make_unique<AvrParallelPort>(part);
}

}  // namespace sim
