#include "support.h"

#include <cstdio>
#include <cstring>

#include "all03.h"
#include "operations.h"
#include "platform.h"
#include "sleep.h"

namespace fenneltest {

namespace {

struct Script {
    std::string keys;
    size_t next = 0;
};
std::shared_ptr<Script> script;

}  // namespace

void set_keys(const std::string& keys) {
    script = std::make_shared<Script>(Script{keys, 0});
    auto s = script;
    platform::use_key_source([s]() -> int {
        if (s->next >= s->keys.size()) return -1;
        return static_cast<unsigned char>(s->keys[s->next++]);
    });
}

size_t keys_left() { return script ? script->keys.size() - script->next : 0; }

std::string hex4(const std::array<uint8_t, 4>& b) {
    char s[16];
    std::snprintf(s, sizeof s, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    return s;
}

Wire::Wire(sim::Card& card) : card_(card) {
    latch0_ = card.reg(reg_latch0);
    card.set_observer([this](const sim::PortAccess& a) { on(a); });
}

Wire::~Wire() { card_.set_observer(nullptr); }

void Wire::on(const sim::PortAccess& a) {
    const uint16_t base = card_.base();
    if (!a.out) return;
    if (a.port == base) {
        selected_ = a.value;
        return;
    }
    if (a.port != static_cast<uint16_t>(base + 2)) return;
    writes.push_back(Write{selected_, a.value, a.ns});
    if (selected_ == 0xe5) {
        // The converter codes come last in a reset: it is complete.
        resets.push_back(a.ns);
        bits_ = 0;
        frame_bytes_ = 0;
    }
    if (selected_ != reg_latch0) return;
    const bool rising = !(latch0_ & 0x80) && (a.value & 0x80);
    latch0_ = a.value;
    if (!rising) return;
    byte_ = static_cast<uint8_t>((byte_ << 1) | ((a.value >> 5) & 1));
    if (++bits_ < 8) return;
    bits_ = 0;
    frame_[frame_bytes_++] = byte_;
    if (frame_bytes_ == 4) {
        instructions.push_back(Instruction{frame_, a.ns});
        frame_bytes_ = 0;
    }
}

int Wire::find_write(uint8_t id, uint8_t set, size_t from) const {
    for (size_t i = from; i < writes.size(); ++i)
        if (writes[i].id == id && (writes[i].value & set) == set) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> Wire::sent() const {
    std::vector<std::string> s;
    for (const Instruction& i : instructions) s.push_back(hex4(i.bytes));
    return s;
}

void ScriptedChip::update(const sim::PinIn* pins, uint64_t) {
    const bool on = pins[40].source == sim::Source::supply && pins[40].volts > 4.5 && pins[40].volts < 5.5 &&
                    pins[20].source == sim::Source::ground && pins[19].source == sim::Source::oscillator &&
                    pins[9].high;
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
    if (b[0] == 0x20) return read(static_cast<uint16_t>((b[1] << 8 | b[2]) & 0x1fff));
    if (b[0] == 0x24) return lock_status;
    if (b[0] == 0x28 && b[1] < 3) return signature[b[1]];
    return 0x00;
}

void FennelTest::SetUp() {
    platform::use_backend(&backend);
    fennel::select_model_at89s52();
    std::memset(fennel::flash, 0, sizeof fennel::flash);
    std::memset(fennel::signature, 0, sizeof fennel::signature);
    fennel::lock_bit_1 = fennel::lock_bit_2 = fennel::lock_bit_3 = 1;
    std::strcpy(fennel::flash_file_name, "kx47.bin");
    all03_set_base_address(sim::Card::default_base);
    ASSERT_EQ(test_timer(), 0);
    ASSERT_NE(get_one_ms(), 0u);
    all03_init_h();
    wire = std::make_unique<Wire>(card);
}

void FennelTest::TearDown() {
    wire.reset();
    EXPECT_TRUE(card.damage().empty()) << card.damage().front();
    EXPECT_TRUE(card.faults().empty()) << card.faults().front();
    platform::use_backend(nullptr);
    platform::use_key_source(nullptr);
}

void FennelTest::insert(std::unique_ptr<sim::Chip> chip) { card.insert(std::move(chip)); }

ScriptedChip& FennelTest::insert_scripted() {
    auto chip = std::make_unique<ScriptedChip>();
    ScriptedChip& ref = *chip;
    card.insert(std::move(chip));
    return ref;
}

void FennelTest::uncalibrate() {
    RushingClock clock;
    platform::use_backend(&clock);
    EXPECT_EQ(test_timer(), 1);
    platform::use_backend(&backend);
    ASSERT_EQ(get_one_ms(), 0u);
}

std::string FennelTest::output_of(const std::function<void()>& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

bool FennelTest::programmer_off() const {
    for (uint8_t id : {0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1,
                       0xf2, 0xf3, 0xf4, 0xf5})
        if (card.reg(id) != 0) return false;
    return card.reg(reg_vcc) == 0;
}

}  // namespace fenneltest
