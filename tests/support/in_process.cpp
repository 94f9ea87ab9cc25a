/*
 * Feeds scripted keys to routines run in this process, captures what they print and checks the
 * card's registers afterwards. The current script is shared between the key source, which advances
 * it, and keys_left, which reports the rest, so set_keys has to come before the routine that
 * reads. The speed test can also be made to fail on purpose, with a clock that runs too fast.
 */
#include "in_process.h"

#include <cstdio>
#include <memory>

#include "platform.h"
#include "sleep.h"

namespace all03test {

namespace {

struct Script {
    std::string keys;
    size_t next = 0;
};
std::shared_ptr<Script> script;

class RushingClock : public platform::Backend {
public:
    void out(uint16_t, uint8_t) override {}
    uint8_t in(uint16_t) override { return 0xff; }
    int32_t ticks() override { return t_ += 51; }
    void step() override {}

private:
    int32_t t_ = 0;
};

}  // namespace

void set_keys(const std::string& keys) {
    script = std::make_shared<Script>(Script{keys, 0});
    // The source holds its own reference to the script, so it stays valid after a later call
    // replaces the global one.
    platform::use_key_source([s = script]() -> int {
        if (s->next >= s->keys.size()) return -1;
        // The cast keeps a 0xff key at 255, apart from the -1 that marks the end.
        return static_cast<unsigned char>(s->keys[s->next++]);
    });
}

size_t keys_left() { return script ? script->keys.size() - script->next : 0; }

std::string output_of(const std::function<void()>& f) {
    // Text still buffered from before would otherwise land in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

void uncalibrate() {
    RushingClock clock;
    platform::Backend& previous = platform::backend();
    platform::use_backend(&clock);
    const int failed = test_timer();
    platform::use_backend(&previous);
    EXPECT_EQ(failed, 1) << "the speed test passed on a rushing clock";
    EXPECT_EQ(get_one_ms(), 0u);
}

testing::AssertionResult programmer_off(const sim::Card& card) {
    // Latches 0xE0-0xE4, VCC's converter code 0xE7, switches 0xE8-0xF6.
    std::string differ;
    for (int id = 0xe0; id <= 0xf6; ++id) {
        if (id == 0xe5 || id == 0xe6) continue;  // VOP and VHH rest at their reset codes
        const uint8_t v = card.reg(static_cast<uint8_t>(id));
        if (v == 0) continue;
        char s[24];
        std::snprintf(s, sizeof s, " %02X=%02X", id, v);
        differ += s;
    }
    if (differ.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "registers not in their reset state:" << differ;
}

}  // namespace all03test
