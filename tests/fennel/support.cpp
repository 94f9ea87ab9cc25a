/*
 * Plays the target chip on the simulated card and puts the module's globals back before a test.
 * Each pin update decides whether the chip is powered and then clocks the shifter, which calls
 * back for answer bytes; drive() shows the result on pin 7.
 */
#include "support.h"

#include <cstring>

#include "operations.h"
#include "sleep.h"

namespace fenneltest {

void ScriptedChip::update(const sim::PinIn* pins, uint64_t, const sim::PinChanges&) {
    const bool on = pins[40].source == sim::Source::supply && pins[40].volts > 4.5 && pins[40].volts < 5.5 &&
                    pins[20].source == sim::Source::ground && pins[19].source == sim::Source::oscillator &&
                    pins[9].high;
    // Resets only on the off-to-on edge and before clocking, so bits from an instruction cut short
    // by power loss cannot shift the next frame.
    if (on && !powered_) shift_.reset();
    powered_ = on;
    if (powered_) shift_.clock(pins[8].high, pins[6].high, *this);
}

sim::Drive ScriptedChip::drive(int p) const {
    if (p != 7 || !powered_) return sim::Drive::z;
    return shift_.miso() ? sim::Drive::high : sim::Drive::low;
}

uint8_t ScriptedChip::next_out(int n, const std::array<uint8_t, 4>& b) {
    if (n != 3) return 0x00;
    if (b[0] == 0xac && b[1] == 0x53) return enable_answer;
    // Keeps 13 address bits: bytes 0x3f, 0x10 give 0x3f10, masked to 0x1f10.
    if (b[0] == 0x20) return read(static_cast<uint16_t>((b[1] << 8 | b[2]) & 0x1fff));
    if (b[0] == 0x24) return lock_status;
    // The top bit of byte 3 is the lowest address bit of a signature read:
    // set, it reads another location (none that this chip has).
    if (b[0] == 0x28 && b[1] < 3 && !(b[2] & 0x80)) return signature[b[1]];
    return 0x00;
}

void FennelTest::reset_module() {
    fennel::select_model_at89s52();
    std::memset(fennel::flash, 0, sizeof fennel::flash);
    std::memset(fennel::signature, 0, sizeof fennel::signature);
    fennel::lock_bit_1 = fennel::lock_bit_2 = fennel::lock_bit_3 = 1;
    std::strcpy(fennel::flash_file_name, "kx47.bin");
    ASSERT_NE(get_one_ms(), 0u);
}

void FennelTest::TearDown() {
    EXPECT_TRUE(card->faults().empty()) << card->faults().front();
    all03test::CardTest::TearDown();
}

ScriptedChip& FennelTest::insert_scripted() {
    auto chip = std::make_unique<ScriptedChip>();
    ScriptedChip& ref = *chip;
    // The reference is taken first because the move leaves chip null.
    insert(std::move(chip));
    return ref;
}

}  // namespace fenneltest
