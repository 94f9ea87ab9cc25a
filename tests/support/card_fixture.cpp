/*
 * Builds the simulated card, makes it the platform's backend and takes both down again around each
 * test. The chip goes in first, then backend, reset and calibration, and the decoder comes last; a
 * test then drives the program through run, which scripts the keys and captures the output. Damage
 * the card recorded fails the test at the end.
 */
#include "card_fixture.h"

#include "all03.h"
#include "in_process.h"
#include "platform.h"
#include "sleep.h"

namespace all03test {

void CardTest::SetUp() {
    card = std::make_unique<sim::Card>();
    insert(chip_name(), chip_options());
    backend = std::make_unique<platform::SimBackend>(*card, 0);
    platform::use_backend(backend.get());
    set_keys("");
    all03_init_h();
    all03_set_base_address(sim::Card::default_base);
    all03_init_h();
    // Calibrated once for the whole binary; the virtual clock makes it exact.
    if (get_one_ms() == 0) {
        ASSERT_EQ(test_timer(), 0);
    }
    reset_module();
    // Watching starts last, so the resets and the calibration leave nothing in the decoder.
    wire.watch(*card);
}

void CardTest::TearDown() {
    // A test of the command line may have moved the base.
    all03_set_base_address(sim::Card::default_base);
    // No command may harm the chip in the socket.
    for (const std::string& d : card->damage()) ADD_FAILURE() << d;
    wire.unwatch();
    platform::use_key_source(nullptr);
    // The backend object dies with the fixture, so the platform must let go of it first.
    platform::use_backend(nullptr);
}

void CardTest::insert(std::unique_ptr<sim::Chip> chip) { card->insert(std::move(chip)); }

void CardTest::insert(const std::string& name, sim::Options options) {
    std::string error;
    std::unique_ptr<sim::Chip> chip = sim::make_chip(name, options, error);
    // A failed ASSERT leaves only this function: the socket keeps its former chip and the caller
    // goes on.
    ASSERT_EQ(error, "");
    card->insert(std::move(chip));
}

std::string CardTest::run(const std::string& keys, const std::function<void()>& f) {
    set_keys(keys);
    std::string out = output_of(f);
    EXPECT_EQ(keys_left(), 0u) << "keys left unread";
    return out;
}

MainRun CardTest::run_program_main(int (*main)(int, char**), const char* name, std::vector<std::string> args,
                                   const std::string& keys) {
    args.insert(args.begin(), name);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // argv ends in a null pointer that args.size() does not count, as main expects.
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    MainRun r;
    r.out = run(keys, [&] { r.code = main(static_cast<int>(args.size()), argv.data()); });
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

}  // namespace all03test
