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

// The shared decoder, on the pins the module uses for the chip model.
class ModuleWire : public all03test::WireDecoder {
public:
    // Sets the pins to follow from the module's current pin globals.
    void follow_module_pins() { set_pins({sorrel::pin_mosi, sorrel::pin_sck, sorrel::pin_miso}); }
};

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

class SorrelTest : public ::testing::Test {
protected:
    // The chip in the socket, by its ALL03_SIM name; "none" leaves it empty.
    virtual std::string chip_name() const { return "none"; }
    virtual sim::Options chip_options() const { return {}; }

    void SetUp() override {
        card = std::make_unique<sim::Card>();
        sim::Options options = chip_options();
        std::string error;
        std::unique_ptr<sim::Chip> chip = sim::make_chip(chip_name(), options, error);
        ASSERT_EQ(error, "");
        card->insert(std::move(chip));
        backend = std::make_unique<platform::SimBackend>(*card, 0);
        platform::use_backend(backend.get());
        all03test::set_keys("");
        all03_init_h();
        all03_set_base_address(sim::Card::default_base);
        all03_init_h();
        // Calibrated once for the whole binary; the virtual clock makes it exact.
        if (get_one_ms() == 0) {
            ASSERT_EQ(test_timer(), 0);
        }
        reset_module();
        wire.watch(*card);
        wire.follow_module_pins();
    }

    void TearDown() override {
        // No command may harm the chip in the socket.
        for (const std::string& d : card->damage()) ADD_FAILURE() << d;
        wire.unwatch();
        platform::use_key_source(nullptr);
        platform::use_backend(nullptr);
    }

    // Runs f with `k` as the key script and returns what it printed.
    std::string run(const std::string& k, const std::function<void()>& f) {
        all03test::set_keys(k);
        std::string out = all03test::output_of(f);
        EXPECT_EQ(all03test::keys_left(), 0u) << "keys left unread";
        return out;
    }

    // Nothing is powered and every latch is low: the programmer's reset state.
    void expect_programmer_off() { EXPECT_TRUE(all03test::programmer_off(*card)); }

    std::unique_ptr<sim::Card> card;
    std::unique_ptr<platform::SimBackend> backend;
    ModuleWire wire;
};

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

}  // namespace sorreltest
