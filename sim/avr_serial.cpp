// The serial programming port of the AT90S8515, AT90S/LS2323 and
// AT90S/LS2343, as their datasheets describe it.
//
// With RESET low and power on, the chip listens on SCK (SPI mode 0: MOSI
// sampled on the rising edge, MISO changed after the falling edge) once its
// power-on reset has run out (the datasheets ask the programmer to wait
// 20 ms). The AT90S8515 and the AT90S/LS2323 need a clock on their clock
// input (the card's oscillator); the AT90S/LS2343 runs on its internal
// oscillator while RCEN is programmed. Instructions are four bytes;
// during bytes 2 to 4 the chip shifts out the byte it received before,
// except where the instruction outputs a byte of its own, so programming
// enable AC 53 xx xx echoes 0x53 during the third byte when the chip is in
// step. Before programming enable it echoes only in an instruction whose
// first byte, as the chip framed it, is 0xAC, and answers 0x00 otherwise:
// a chip out of step echoes no 0x53. Until programming enable has been
// received every other instruction is ignored. SPIEN unprogrammed shuts the
// serial interface off.
//
// Instruction set (byte 1, byte 2, byte 3, byte 4):
//   AC 53 xx xx           programming enable
//   AC 100x.xxxx xx xx    chip erase: flash and EEPROM to 0xFF, lock bits
//                         unprogrammed, fuses kept; after it the chip takes
//                         nothing more until RESET has been pulsed
//   AC 1111.1211 xx xx    write lock bits: a 0 in bit 1 programs LB1, in
//                         bit 2 LB2; only erase unprograms them
//   AC 1011.111F xx xx    write FSTRT (2323) or RCEN (2343), both ways; the
//                         8-pin parts only
//   20/28 aH aL oo        read the low/high byte of a flash word
//   40/48 aH aL ii        write the low/high byte of a flash word: clears
//                         bits only
//   A0 aH aL oo           read an EEPROM byte
//   C0 aH aL ii           write an EEPROM byte (replaces it)
//   58 xx xx oo           read lock and fuse bits (8-pin parts): bit 7 LB1,
//                         bit 6 LB2, bit 5 SPIEN, bit 0 FSTRT or RCEN, the
//                         unused bits 1; 1 = unprogrammed
//   30 xx 0i oo           read signature byte i
// Word and EEPROM addresses have as many bits as the memories need; higher
// bits are ignored.
//
// While a self-timed write runs, the chip starts no other write: a write,
// erase or lock instruction that comes in is lost. Reading the byte being
// written gives the part's busy pattern. LB1 programmed stops flash and
// EEPROM writes; LB2 programmed stops reads, which then give 0x00; with both
// programmed (lock mode 3) the signature reads give 0x00 too.
#include <array>
#include <memory>

#include "avr.h"
#include "spi_port.h"

namespace sim {

namespace {

class AvrSerialPort : public SpiPort {
public:
    AvrSerialPort(const AvrPart& part, int stray) : SpiPort(part.miso, stray), pi_(part) {}

    void power_on(Core& core, uint64_t now_ns) override {
        SpiPort::power_on(core, now_ns);
        ready_at_ = now_ns + static_cast<uint64_t>(pi_.start_up_ns);
        // Fuses take effect at reset.
        internal_clock_ = pi_.rcen_clock && core.value("rcen") == 0;
        spien_ = core.value("spien") == 0;
    }

    // Serial mode: powered with RESET low; clock edges count once the
    // power-on reset has run out, with a clock and SPIEN programmed.
    void run(Core& core, const PinIn* pins, uint64_t now_ns) override {
        const bool clocked = internal_clock_ || pins[pi_.clock].source == Source::oscillator;
        serve(core, core.powered() && !pins[pi_.reset].high, clocked && now_ns >= ready_at_ && spien_,
              pins[pi_.sck].high, pins[pi_.mosi].high);
    }

private:
    bool eight_pin() const { return pi_.fuse_serial; }
    std::vector<uint8_t>& flash() const { return core().memory("flash"); }
    std::vector<uint8_t>& eeprom() const { return core().memory("eeprom"); }

    size_t flash_index(const std::array<uint8_t, 4>& b) const {
        const size_t words = flash().size() / 2;
        const size_t word = (static_cast<size_t>(b[1]) << 8 | b[2]) & (words - 1);
        return word * 2 + ((b[0] & 0x08) ? 1 : 0);
    }
    size_t eeprom_index(const std::array<uint8_t, 4>& b) const {
        return (static_cast<size_t>(b[1]) << 8 | b[2]) & (eeprom().size() - 1);
    }
    bool reads_locked() const { return core().value("lb2") == 0; }
    bool writes_locked() const { return core().value("lb1") == 0; }

    uint8_t next_out(int n, const std::array<uint8_t, 4>& b) override {
        if (shut() || (!enabled() && b[0] != 0xac)) return 0x00;
        const uint8_t echo = b[static_cast<size_t>(n - 1)];
        if (n != 3 || !enabled()) return echo;
        Core& c = core();
        if ((b[0] & 0xf7) == 0x20) {
            const size_t i = flash_index(b);
            if (reads_locked()) return locked_read;
            if (c.writing(flash(), i)) return pi_.flash_busy;
            return c.stored(flash(), i);
        }
        if (b[0] == 0xa0) {
            const size_t i = eeprom_index(b);
            if (reads_locked()) return locked_read;
            if (c.writing(eeprom(), i)) return c.first_half() ? pi_.eeprom_busy_early : pi_.eeprom_busy_late;
            return c.stored(eeprom(), i);
        }
        if (b[0] == 0x58 && eight_pin()) {
            return static_cast<uint8_t>((c.value("lb1") << 7) | (c.value("lb2") << 6) | (c.value("spien") << 5) |
                                        0x1e | c.value(pi_.fuse));
        }
        if (b[0] == 0x30) {
            if (reads_locked() && writes_locked()) return locked_read;
            const unsigned i = b[2] & 0x03;
            const auto& sig = pi_.facts.signature;
            return i < sig.size() ? sig[i] : 0xff;
        }
        return echo;
    }

    void execute(const std::array<uint8_t, 4>& b) override {
        Core& c = core();
        if (b[0] == 0xac) {
            if ((b[1] & 0xe0) == 0x80) {
                c.start_erase({&flash(), &eeprom()}, {"lb1", "lb2"}, pi_.erase_ns);
                shut_until_reset();
            } else if ((b[1] & 0xf9) == 0xf9) {
                c.start_value_write({{"lb1", c.value("lb1") & ((b[1] >> 1) & 1)},
                                     {"lb2", c.value("lb2") & ((b[1] >> 2) & 1)}},
                                    pi_.fuse_ns);
            } else if ((b[1] & 0xfe) == 0xbe && eight_pin()) {
                c.start_value_write({{pi_.fuse, b[1] & 1}}, pi_.fuse_ns);
            }
            return;
        }
        if ((b[0] & 0xf7) == 0x40) {
            if (writes_locked()) return;
            const size_t i = flash_index(b);
            c.start_byte_write(flash(), i, static_cast<uint8_t>(flash()[i] & b[3]), b[3], pi_.write_flash_ns);
        } else if (b[0] == 0xc0) {
            if (writes_locked()) return;
            c.start_byte_write(eeprom(), eeprom_index(b), b[3], b[3], pi_.write_eeprom_ns);
        }
    }

    const AvrPart& pi_;
    bool internal_clock_ = false;
    bool spien_ = true;
    uint64_t ready_at_ = 0;
};

}  // namespace

std::unique_ptr<Port> make_avr_serial_port(const AvrPart& part, int stray) {
    return std::make_unique<AvrSerialPort>(part, stray);
}

}  // namespace sim
