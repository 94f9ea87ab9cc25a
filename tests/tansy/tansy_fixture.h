// In-process runs of tansy's routines on a simulated card, with the PIC
// framing of what the programmer clocks out decoded from the latch writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "config.h"
#include "memory.h"
#include "serial.h"

namespace tansytest {

// The module's state as at program start.
inline void reset_module() {
    tansy::select_model_pic16f84();
    std::memset(tansy::flash, 0, sizeof tansy::flash);
    std::memset(tansy::eprom, 0, sizeof tansy::eprom);
    std::strcpy(tansy::flash_file_name, "led.bin");
    std::strcpy(tansy::eprom_file_name, "eprom.bin");
    tansy::cp = tansy::pwrite = tansy::fosc1 = 1;
    tansy::wdte = tansy::fosc0 = 0;
    for (uint16_t& w : tansy::id) w = 0xf;
    tansy::chip_id = 0;
}

class TansyTest : public all03test::CardTest {
protected:
    void reset_module() override { tansytest::reset_module(); }

    void SetUp() override {
        all03test::CardTest::SetUp();
        wire.set_pic_pins({24, 23});  // RB7 on socket pin 24, RB6 on 23
    }
};

using all03test::contains;

inline constexpr uint64_t ms = 1000000;  // virtual nanoseconds

const std::string cls = "\x1b[2J\x1b[H";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";

// Socket pins of the adapter "PIC16F84".
inline constexpr int socket_rb7 = 24, socket_rb6 = 23, socket_mclr = 15, socket_vdd = 26;

}  // namespace tansytest
