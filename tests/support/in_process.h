// Running a program's routines in-process on the simulated card: key
// scripts, captured standard output, the delay loop left uncalibrated, and
// the check that the programmer is back in its reset state.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "card.h"

namespace all03test {

// Keys for console_key, one byte each ('\n' counts as Enter). Asking for
// more than the script holds ends the test program (exit code 2). Each
// script starts a fresh key stream: nothing read ahead of the last carries over.
void set_keys(const std::string& keys);
// Keys of the last script not yet read.
size_t keys_left();

// Runs f and returns what it printed on standard output.
std::string output_of(const std::function<void()>& f);

// Leaves the delay loop uncalibrated, as after a failed speed test: the
// calibration runs on a clock that leaps 51 ticks at each read, so 1024
// steps "take" 51 ticks, a zero count per millisecond. The backend in use
// is put back afterwards.
void uncalibrate();

// Success when nothing is powered and every latch is low, the state the
// programmer's reset leaves; otherwise the registers that differ.
testing::AssertionResult programmer_off(const sim::Card& card);

}  // namespace all03test
