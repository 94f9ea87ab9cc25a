// Programming a simulated 27256 or 27C512A in-process: the pulses each
// byte gets, as the card's register writes show them, and what the chip
// holds afterwards.
#include "chervil_fixture.h"

#include <cstdio>
#include <vector>

#include "core.h"
#include "platform.h"

namespace chervilfixture {
namespace {

class ChervilChip : public ChervilTest {
protected:
    std::vector<uint8_t>& chip_memory() {
        auto* chip = dynamic_cast<sim::CoreChip*>(card->chip());
        EXPECT_NE(chip, nullptr);
        return chip->core().memory("eprom");
    }
    // The pulse lengths the last command gave, in whole 0.1 ms steps: the
    // 27256's CE# pulses, or the 27C512A's VPP pulses on OE#/VPP.
    std::vector<int> pulse_tenths(bool is_27256) const {
        std::vector<int> out;
        for (const Pulse& p : is_27256 ? pulses(0xe3, 1, 0) : pulses(0xeb, 3, 1))
            out.push_back(static_cast<int>((p.end - p.start) / (100 * us)));
        return out;
    }
};

std::string failure_at(unsigned a) {
    char line[64];
    std::snprintf(line, sizeof line, "Programming failure at address %04x\n", a);
    return line;
}

// The image: 0x00 at 0, 0x12 at 1, 0xFF (skipped) at 2, 0x80 at 3; the
// rest 0xFF.
TEST_F(ChervilChip, PulsesPerByte) {
    struct Case {
        const char* chip;
        sim::Options options;
        std::vector<int> tenths;  // every pulse, in 0.1 ms
        std::string result;       // after the progress lines
        std::vector<uint8_t> held;  // the chip's bytes 0..3 afterwards
    };
    const std::vector<int> never_256(25, 10), never_512(10, 1);
    std::vector<int> never_256_all = {10, 30};
    never_256_all.insert(never_256_all.end(), never_256.begin(), never_256.end());
    std::vector<int> never_512_all = {1};
    never_512_all.insert(never_512_all.end(), never_512.begin(), never_512.end());
    const Case cases[] = {
        // One pulse per byte; the 27256 adds a 3 ms over-program pulse.
        {"27256", {}, {10, 30, 10, 30, 10, 30}, "\nOK\n", {0x00, 0x12, 0xff, 0x80}},
        {"27c512a", {}, {1, 1, 1}, "\nOK\n", {0x00, 0x12, 0xff, 0x80}},
        // A byte needing 3 pulses: on the 27256 a 9 ms over-program pulse.
        {"27256", {{"pulses", "1:3"}}, {10, 30, 10, 10, 10, 90, 10, 30}, "\nOK\n", {0x00, 0x12, 0xff, 0x80}},
        {"27c512a", {{"pulses", "1:3"}}, {1, 1, 1, 1, 1}, "\nOK\n", {0x00, 0x12, 0xff, 0x80}},
        // A byte that never takes: all its pulses, the failure line, and
        // the later bytes untouched.
        {"27256", {{"never", "1"}}, never_256_all, failure_at(1) + "\nOK\n", {0x00, 0xff, 0xff, 0xff}},
        {"27c512a", {{"never", "1"}}, never_512_all, failure_at(1) + "\nOK\n", {0x00, 0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases) {
        insert(c.chip, c.options);
        const bool is_27256 = std::string(c.chip) == "27256";
        chervilfixture::reset_module();
        if (is_27256) select_27256();
        std::memset(chervil::eprom, 0xff, sizeof chervil::eprom);
        chervil::eprom[0] = 0x00;
        chervil::eprom[1] = 0x12;
        chervil::eprom[3] = 0x80;
        wire.clear();
        std::string out = run("\n", chervil::write);
        const bool fails = c.result != "\nOK\n";
        const std::string progress = fails ? "Address: 0000\rAddress: 0001\r" : "Address: 0000\rAddress: 0001\rAddress: 0003\r";
        EXPECT_TRUE(contains(out, "WRITING...\n" + progress + c.result)) << c.chip << "\n" << out;
        EXPECT_EQ(pulse_tenths(is_27256), c.tenths) << c.chip;
        const std::vector<uint8_t>& m = chip_memory();
        EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 4), c.held) << c.chip;
        EXPECT_EQ(m.back(), 0xff);
        expect_programmer_off();

        // Verify finds the bytes that failed and the ones never reached.
        out = run("\n", chervil::verify);
        EXPECT_TRUE(contains(out, fails ? "\nCounted 2 errors!\nOK\n" : "\nNo errors!\nOK\n")) << c.chip;
    }
}

// The wrong type selected: programming puts a high voltage on a pin that
// cannot take it, and the chip is damaged.
TEST_F(ChervilChip, TheWrongTypeDamagesTheChip) {
    for (const char* chip : {"27256", "27c512a"}) {
        insert(chip);
        chervilfixture::reset_module();
        if (std::string(chip) == "27c512a") select_27256();
        std::memset(chervil::eprom, 0xff, sizeof chervil::eprom);
        chervil::eprom[0] = 0x00;
        run("\n", chervil::write);
        EXPECT_EQ(card->damage().size(), 1u) << chip;
        // A fresh card, so that the teardown's damage check passes.
        wire.unwatch();
        platform::use_backend(nullptr);
        card = std::make_unique<sim::Card>();
        backend = std::make_unique<platform::SimBackend>(*card, 0);
        platform::use_backend(backend.get());
        wire.watch(*card);
    }
}

}  // namespace
}  // namespace chervilfixture
