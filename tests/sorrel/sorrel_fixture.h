// In-process runs of sorrel's routines on a simulated card: keys from a
// script, standard output captured, and what the programmer clocks out
// decoded from the card's latch writes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "all03.h"
#include "card.h"
#include "card_fixture.h"
#include "chips.h"
#include "in_process.h"
#include "memory.h"
#include "models.h"
#include "platform.h"
#include "serial.h"
#include "sim_backend.h"
#include "sleep.h"
#include "wire_decoder.h"

namespace sorreltest {

// The module's state as at program start.
inline void reset_module() {
    sorrel::select_model_8515();
    sorrel::lock_bit_1 = sorrel::lock_bit_2 = sorrel::spien = sorrel::fstrt = sorrel::rcen = 1;
    std::memset(sorrel::signature, 0, sizeof sorrel::signature);
    std::memset(sorrel::flash, 0, sizeof sorrel::flash);
    std::memset(sorrel::eeprom, 0, sizeof sorrel::eeprom);
    std::strcpy(sorrel::flash_file_name, "flash90.bin");
    std::strcpy(sorrel::eeprom_file_name, "eeprom90.bin");
}

class SorrelTest : public all03test::CardTest {
protected:
    void reset_module() override { sorreltest::reset_module(); }

    void SetUp() override {
        all03test::CardTest::SetUp();
        follow_module_pins();
    }

    // The decoder follows the pins of the module's current pin globals.
    void follow_module_pins() { wire.set_pins({sorrel::pin_mosi, sorrel::pin_sck, sorrel::pin_miso}); }
};

using all03test::contains;

}  // namespace sorreltest
