/*
 * Turns the ALL03_SIM text into a SimSetting, builds the simulated card with its chip from that,
 * and opens and closes the port trace. The trace is a stdio stream whose output goes through
 * trace_write and trace_close to a TraceSink, which remembers the first failure. A registry ties
 * each open stream to its sink, so that close_trace can find and report that failure.
 * make_sim_card has to run before open_trace, since opening empties the file and the check against
 * the state file is made in make_sim_card.
 */
#include "sim_backend.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chip_state.h"
#include "chips.h"

namespace platform {

namespace {
// A skew is a few per cent in practice; the bounds keep a calibration from
// lasting hours of real time or finding no step at all.
constexpr double min_skew = 0.1;
constexpr double max_skew = 10.0;

// The trace's file behind its stdio stream, so that a write that fails is
// seen when it fails, not lost in a buffer.
struct TraceSink {
    int fd = -1;
    std::string path;
    std::string failure;  // empty while everything went out
    bool closing = false;
};

void trace_failed(TraceSink& t, int e) {
    // Only the first failure is kept and told; later ones would mostly follow from it.
    if (!t.failure.empty()) return;
    t.failure = "trace file " + t.path + " not written: " + std::strerror(e) + "; the trace is incomplete";
    // While closing, close_trace prints the message itself, so it is held back here rather than
    // shown twice.
    if (!t.closing) std::fprintf(stderr, "all03 simulator: %s\n", t.failure.c_str());
}

ssize_t trace_write(void* cookie, const char* buf, size_t size) {
    TraceSink& t = *static_cast<TraceSink*>(cookie);
    // write may take only part of the buffer: if 1000 of 4096 bytes go out, the next round offers
    // the 3096 from buf + 1000. Once a failure is recorded the loop is not entered at all.
    for (size_t done = 0; t.failure.empty() && done < size;) {
        const ssize_t n = write(t.fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so it is reported as a full disk; without this case the
            // loop would never end.
            trace_failed(t, n < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Claiming the full size keeps stdio from seeing an error, so the stream's own status says
    // nothing about lost output; sink->failure does.
    return static_cast<ssize_t>(size);  // after a failure: dropped, as told
}

int trace_close(void* cookie) {
    TraceSink& t = *static_cast<TraceSink*>(cookie);
    // After EINTR the descriptor is not closed again: on Linux it is already released, and its
    // number may belong to another file by then.
    if (close(t.fd) != 0 && errno != EINTR) trace_failed(t, errno);
    t.fd = -1;
    return 0;
}

std::map<std::FILE*, TraceSink*>& trace_sinks() {
    // Never destroyed: the trace is closed at exit, after the statics go.
    static auto* sinks = new std::map<std::FILE*, TraceSink*>;
    return *sinks;
}

// Device and inode also match hard links and symbolic links to one file. False when either path
// cannot be examined, for instance because it does not exist yet.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// False with a message when the trace would be written over the state file
// or one of the files beside it: opening the trace empties it, and a save
// renames FILE.new over FILE.
bool trace_apart_from_state(const SimSetting& setting, std::string& error) {
    auto state = setting.chip_options.find("state");
    if (setting.trace.empty() || state == setting.chip_options.end() || state->second.empty()) return true;
    std::string trace_real, state_real, ignored;
    if (!sim::resolve_state_path(setting.trace, trace_real, ignored) ||
        !sim::resolve_state_path(state->second, state_real, ignored))
        return true;  // opening the one that cannot be found says why
    for (const char* suffix : {"", ".lock", ".new"}) {
        const std::string file = state_real + suffix;
        // The name comparison catches a file that is yet to be created, where stat fails;
        // same_file catches an existing one reached by another name.
        if (trace_real == file || same_file(trace_real, file)) {
            error = "ALL03_SIM: trace= and state= name the same file " +
                    (*suffix ? file + " (the state file's " + (suffix + 1) + " file)" : setting.trace) +
                    ": give the trace a file of its own";
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_sim_setting(const std::string& value, SimSetting& out, std::string& error) {
    out = SimSetting{};
    const std::vector<std::string> parts = sim::split(value, ',');
    if (parts[0].empty() || parts[0].find('=') != std::string::npos) {
        error = "ALL03_SIM must start with a chip name (" + sim::chip_names() + ")";
        return false;
    }
    out.chip = parts[0];
    std::set<std::string> given;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        size_t eq = p.find('=');
        // Only the first '=' separates, so "state=a=b" gives key "state" and value "a=b". An empty
        // key or value is refused.
        if (eq == std::string::npos || eq == 0 || eq + 1 == p.size()) {
            error = "ALL03_SIM: '" + p + "' is not key=value";
            return false;
        }
        std::string key = p.substr(0, eq), val = p.substr(eq + 1);
        if (!given.insert(key).second) {
            error = "ALL03_SIM: " + key + " is given twice";
            return false;
        }
        if (key == "base") {
            std::string digits = val;
            // An optional 0x is dropped: "0x2e0" and "2e0" both give port 0x2e0.
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
            uint32_t b = 0;
            if (!sim::parse_hex(digits, 8, b) || b > 0xffff) {
                error = "ALL03_SIM: base=" + val + " is not a hexadecimal port address up to ffff";
                return false;
            }
            out.base = static_cast<uint16_t>(b);
        } else if (key == "start") {
            double sec = 0;
            // The second test shuts out 86400 itself, which would be midnight of the next day.
            if (!sim::parse_decimal(val, 0.0, 86400.0, sec) || sec >= 86400.0) {
                error = "ALL03_SIM: start=" + val + " is not a number of seconds after midnight (0 to below 86400)";
                return false;
            }
            // Rounded, not truncated, to whole nanoseconds: start=1.5 gives 1500000000.
            out.start_ns = static_cast<uint64_t>(std::llround(sec * 1e9));
        } else if (key == "skew") {
            double f = 0;
            if (!sim::parse_decimal(val, min_skew, max_skew, f)) {
                error = "ALL03_SIM: skew=" + val + " is not a decimal factor from 0.1 to 10";
                return false;
            }
            out.skew = f;
        } else if (key == "trace") {
            out.trace = val;
        } else {
            // Any other key is accepted for now; make_sim_card refuses it if the chip does not
            // take it.
            out.chip_options[key] = val;
        }
    }
    return true;
}

std::unique_ptr<sim::Card> make_sim_card(SimSetting& setting, std::string& error) {
    if (!trace_apart_from_state(setting, error)) return nullptr;
    auto card = std::make_unique<sim::Card>(setting.base);
    // A copy, because options left over after make_chip count as unknown, while the caller's
    // setting stays whole.
    sim::Options options = setting.chip_options;
    std::unique_ptr<sim::Chip> chip = sim::make_chip(setting.chip, options, error);
    // Failure is judged by the message, not by the pointer, so the caller must pass error in
    // empty.
    if (!error.empty()) return nullptr;
    if (!options.empty()) {
        error = "ALL03_SIM: option '" + options.begin()->first + "' is not known for chip " + setting.chip;
        return nullptr;
    }
    card->insert(std::move(chip));
    return card;
}

std::FILE* open_trace(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "ALL03_SIM: cannot write the trace file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The sink must outlive the stream, which writes through it until closed; close_trace deletes
    // it.
    auto* sink = new TraceSink{fd, path, {}, false};
    std::FILE* f = fopencookie(sink, "w", cookie_io_functions_t{nullptr, trace_write, nullptr, trace_close});
    if (!f) {
        // The message is built before close, which could change errno.
        error = "ALL03_SIM: cannot write the trace file " + path + ": " + std::strerror(errno);
        close(fd);
        delete sink;
        return nullptr;
    }
    trace_sinks()[f] = sink;
    return f;
}

bool close_trace(std::FILE* trace) {
    auto it = trace_sinks().find(trace);
    // A stream that open_trace did not make has no sink, and fclose's own result counts.
    if (it == trace_sinks().end()) return std::fclose(trace) == 0;
    TraceSink* sink = it->second;
    trace_sinks().erase(it);
    // Set before fclose, which flushes the buffered rest through trace_write and then calls
    // trace_close; either can still fail. The sink may therefore be read and deleted only
    // afterwards.
    sink->closing = true;
    std::fclose(trace);
    const std::string failure = sink->failure;
    delete sink;
    if (failure.empty()) return true;
    std::fprintf(stderr, "all03 simulator: %s\n", failure.c_str());
    return false;
}

}  // namespace platform
