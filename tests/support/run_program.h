// Runs a built program the way a user would, with a key script on standard
// input and the simulated card chosen through the environment.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "chip_state.h"

namespace all03test {

struct Run {
    int exit_code = -1;   // the process's exit code, or 128 + signal
    std::string out;      // standard output
    std::string err;      // standard error
    bool timed_out = false;
};

// Path of a built program: $ALL03_BIN/<name>.
std::string program(const std::string& name);

// A fresh, empty directory for one test's files under test_tmp_root(), in a
// folder of the running test's suite.
std::string temp_dir(const std::string& test_name);

// Runs program `path` with `args`, `keys` on standard input (a pipe, so a
// line feed counts as Enter) and `env` added to the environment. Kills it
// after `timeout_s` seconds.
Run run(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
        const std::map<std::string, std::string>& env, int timeout_s = 60);

// As run, but standard input stays open after the keys, and `signal` is
// sent to the program `after_ms` milliseconds after it started, or (with a
// non-empty `when_output_has`) as soon as its standard output holds that text.
Run run_then_signal(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
                    const std::map<std::string, std::string>& env, int signal, int after_ms,
                    const std::string& when_output_has = "", int timeout_s = 60);

// Runs the built program `name` on the simulated card `sim` (ALL03_SIM) and
// checks that it ended, harmed no chip and shorted no supply (the simulator
// reports damage and shorts on standard error).
Run run_on_sim(const std::string& name, const std::vector<std::string>& args, const std::string& keys,
               const std::string& sim, int timeout_s = 60);

// Runs the built program `name` with keys `keys` and ALL03_SIM=<chip>,<option>
// and checks that the simulator refuses the option before the program
// starts: its `address` (hex, as the option gives it) lies past the memory,
// which the message describes as `memory` ("the 27256 has 32768 bytes
// (addresses 0 to 7fff)").
void expect_past_the_memory(const std::string& name, const std::string& keys, const std::string& chip,
                            const std::string& option, const std::string& address, const std::string& memory);

// File helpers.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// A simulated chip's state file; fails the test when it cannot be read.
sim::ChipState load_state(const std::string& path);
// Bytes of a memory as a string, to compare with an image file.
inline std::string as_string(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Number of times `needle` occurs in `hay`.
int count(const std::string& hay, const std::string& needle);

}  // namespace all03test
