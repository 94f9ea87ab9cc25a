// The options of the simulated chip, from ALL03_SIM=<chip>,key=value,...,
// and the parsers every part of the simulator reads option values with.
//
// Options every chip takes:
//   state=FILE  every memory and value of the chip lives in FILE (format of
//               chip_state.h). A missing FILE is created in the factory
//               state; a malformed one, or one of another chip, is an error.
//               It is saved, atomically, each time the chip loses power, and
//               when the program ends if something changed while the chip
//               stayed powered; a save that fails is an unsaved event. A
//               damaged chip stays damaged, and says so at start. FILE may
//               be a symbolic link: the file it names is the state file.
//               While the chip lives it holds a lock on FILE (FILE.lock
//               beside the real file, and the file itself, state_lock.h), so
//               that a second program on the same file, by whatever name, is
//               refused.
//   wtime=F     every self-timed operation takes F times its datasheet time
//               (F a decimal number above 0); wtime=never: none of them ever
//               finishes, the chip stays busy.
//   dead=1      the chip powers up but never enters a programming mode and
//               never drives an output (dead=0: a working chip, the default).
// And, for the chips that program a byte per pulse (their ports use them):
//   pulses=A:N[/A:N...]  the byte at hex address A takes N programming
//               pulses before it holds what was written (N = 1 or more).
//   never=A[/A...]       the byte at hex address A never takes.
//   busy=A      from hex address A on, RDY/BSY stays low (busy) for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Options of the chip from ALL03_SIM (key=value). A factory takes out the
// keys it knows; what is left over is an error for the caller to report.
using Options = std::map<std::string, std::string>;

// Takes `key` out of `options` into `value`; false when it is not there.
bool take_option(Options& options, const char* key, std::string& value);

// `s` cut at every `sep`, empty pieces kept ("a//b": "a", "", "b").
std::vector<std::string> split(const std::string& s, char sep);

// One to `max_digits` hex digits and nothing else; false when `s` is not that.
bool parse_hex(const std::string& s, size_t max_digits, uint32_t& out);

// A plain decimal number (digits with at most one point, no sign, no
// exponent) from `min` to `max`; false when `s` is not that.
bool parse_decimal(const std::string& s, double min, double max, double& out);

// One to `max_digits` decimal digits and nothing else, from `min` to `max`;
// false when `s` is not that.
bool parse_count(const std::string& s, size_t max_digits, int min, int max, int& out);

// Programming pulses a byte needs (the pulses=, never= and busy= options).
struct PulseFaults {
    std::map<uint32_t, int> needs;  // address -> pulses; 0: never takes
    int64_t busy_from = -1;         // RDY/BSY stuck low from this address on; -1: never
    // Pulses the byte at `address` needs before it takes; 0: never.
    int pulses(uint32_t address) const;
    bool stuck_busy(uint32_t address) const { return busy_from >= 0 && address >= static_cast<uint64_t>(busy_from); }
};

struct FaultOptions {
    std::string state_path;  // empty: nothing kept between runs
    double wtime = 1.0;
    bool never = false;      // wtime=never
    bool dead = false;
    PulseFaults pulses;
};

// Takes the options above out of `options`; false with a message in
// `error` when one of their values is malformed.
bool take_fault_options(Options& options, FaultOptions& out, std::string& error);

}  // namespace sim
