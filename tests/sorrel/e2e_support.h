// Runs the built sorrel program on the simulated card.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace sorreltest {

inline all03test::Run run_sorrel(const std::vector<std::string>& args, const std::string& keys,
                                 const std::string& sim, int timeout_s = 120) {
    all03test::Run r = all03test::run(all03test::program("sorrel"), args, keys, {{"ALL03_SIM", sim}}, timeout_s);
    EXPECT_FALSE(r.timed_out) << "sorrel did not end";
    // No run may harm the chip: the simulator reports damage on stderr.
    EXPECT_EQ(r.err.find("damage"), std::string::npos) << r.err;
    return r;
}

inline bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

const std::string err_prefix = "\n\a* ALL03 Error - ";

}  // namespace sorreltest
