// Runs the built sorrel program on the simulated card.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace sorreltest {

// Starts sorrel on the simulated card with the given arguments, key script and card description,
// and supplies the substring check and the error prefix that end-to-end tests match its output
// against.
inline all03test::Run run_sorrel(const std::vector<std::string>& args, const std::string& keys,
                                 const std::string& sim, int timeout_s = 120) {
    return all03test::run_on_sim("sorrel", args, keys, sim, timeout_s);
}

inline bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

const std::string err_prefix = "\n\a* ALL03 Error - ";

}  // namespace sorreltest
