// A simulated card at the default base, installed as the platform's backend,
// with the delay loop calibrated and the card's register writes decoded: the
// base of every program's in-process tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card.h"
#include "chips.h"
#include "in_process.h"
#include "sim_backend.h"
#include "wire_decoder.h"

namespace all03test {

// What a program's main did when run in-process.
struct MainRun {
    int code = -1;
    std::string out;
    std::string err;
};

class CardTest : public ::testing::Test {
protected:
    // The chip put in the socket at SetUp, by its ALL03_SIM name ("none":
    // empty), and its options.
    virtual std::string chip_name() const { return "none"; }
    virtual sim::Options chip_options() const { return {}; }
    // Puts the program's module state back as at program start.
    virtual void reset_module() {}

    void SetUp() override;
    void TearDown() override;

    // Puts another chip in the socket (nullptr: empty), by object or by name.
    void insert(std::unique_ptr<sim::Chip> chip);
    void insert(const std::string& name, sim::Options options = {});
    void insert(std::nullptr_t) { insert(std::unique_ptr<sim::Chip>()); }

    // Runs f with `keys` as the key script and returns what it printed;
    // every key must be read.
    std::string run(const std::string& keys, const std::function<void()>& f);

    // Runs a program's `main` with `args` after its name and `keys` as the
    // key script; standard output and standard error captured.
    MainRun run_program_main(int (*main)(int, char**), const char* name, std::vector<std::string> args,
                             const std::string& keys);

    // Nothing is powered and every latch is low: the programmer's reset state.
    void expect_programmer_off() { EXPECT_TRUE(programmer_off(*card)); }

    std::unique_ptr<sim::Card> card;
    std::unique_ptr<platform::SimBackend> backend;
    WireDecoder wire;
};

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

}  // namespace all03test
