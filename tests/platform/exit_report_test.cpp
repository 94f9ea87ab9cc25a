// What a program's end tells the user about the simulated socket: shorts
// are listed on standard error at exit, and a chip state that could not be
// saved is told at once, again at exit, and gives the exit code of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "card.h"
#include "platform.h"
#include "run_program.h"
#include "sim_backend.h"

namespace {

TEST(ExitReport, ShortsAreToldOnStandardErrorAtExit) {
    const std::string dir = all03test::temp_dir("ShortsAreToldOnStandardErrorAtExit");
    const std::string trace = dir + "/run.trace";
    all03test::Run r = all03test::run(all03test::program("short_circuit"), {"pin", "pin", "ground"}, "",
                                      {{"ALL03_SIM", "none,trace=" + trace}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "all03 simulator: short: 2 supplies on pin 30 (2 times)\n"
              "all03 simulator: short: supply switched onto ground pin 20\n");
    // The trace still has each one where it happened.
    EXPECT_EQ(all03test::count(all03test::read_file(trace), "fault 2 supplies on pin 30"), 2);

    r = all03test::run(all03test::program("short_circuit"), {}, "", {{"ALL03_SIM", "none"}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

// A chip whose state file cannot be written: it says so at its first update.
class UnsavedChip : public sim::Chip {
public:
    const char* name() const override { return "unsaved"; }
    int package_pins() const override { return 1; }
    int socket_pin(int) const override { return 40; }
    void update(const sim::PinIn*, uint64_t, const sim::PinChanges&) override {
        if (!told_) report(sim::EventKind::unsaved, "unsaved: state file x.sim not saved: Permission denied");
        told_ = true;
    }
    sim::Drive drive(int) const override { return sim::Drive::z; }

private:
    bool told_ = false;
};

// The platform's own simulated card, as a program gets it, with the chip above.
void start_with_unsaved_chip() {
    setenv("ALL03_SIM", "none", 1);
    platform::use_backend(nullptr);
    auto& sim_backend = dynamic_cast<platform::SimBackend&>(platform::backend());
    sim_backend.card().insert(std::make_unique<UnsavedChip>());
    std::fprintf(stderr, "running\n");
}

constexpr char told[] = "all03 simulator: unsaved unsaved: state file x.sim not saved: Permission denied\n";

TEST(ExitReportDeathTest, UnsavedStateGivesItsOwnExitCodeHoweverTheProgramEnds) {
    // Told when it happens and again at exit, after the program's own words.
    const std::string at_once_and_at_exit = std::string(told) + "running\n" + "the end\n" + told;
    EXPECT_EXIT(
        {
            start_with_unsaved_chip();
            std::fprintf(stderr, "the end\n");
            std::exit(0);  // as a return from main after the quit key
        },
        testing::ExitedWithCode(platform::exit_unsaved), at_once_and_at_exit);
    EXPECT_EXIT(
        {
            start_with_unsaved_chip();
            std::fprintf(stderr, "the end\n");
            platform::end_program(platform::exit_end_of_input, "end of input");
        },
        testing::ExitedWithCode(platform::exit_unsaved), at_once_and_at_exit + ".*end of input");
    // Without a lost state the exit code is the program's own.
    EXPECT_EXIT(
        {
            setenv("ALL03_SIM", "none", 1);
            platform::use_backend(nullptr);
            platform::backend();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
