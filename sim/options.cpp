/*
 * Turns option text into checked values. The parsers test the characters of their input before
 * converting it, and write the result only on success. take_fault_options handles its keys in a
 * fixed order, removes each from the map before checking its value, and stops at the first bad one
 * with a message.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sim {

bool take_option(Options& options, const char* key, std::string& value) {
    auto it = options.find(key);
    if (it == options.end()) return false;
    // The copy must come before the erase, which invalidates the iterator.
    value = it->second;
    options.erase(it);
    return true;
}

// The piece after the last separator is pushed too, so the result is never empty: "" gives one
// empty piece, and "10/" gives "10" and "". A trailing '/' in an address list is therefore an
// error.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

bool parse_hex(const std::string& s, size_t max_digits, uint32_t& out) {
    // The character check also keeps out the sign, spaces and 0x prefix that strtoul would accept.
    // With max_digits at 8 or less the value fits 32 bits.
    if (s.empty() || s.size() > max_digits || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
    return true;
}

bool parse_decimal(const std::string& s, double min, double max, double& out) {
    const size_t point = s.find('.');
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos ||
        (point != std::string::npos && s.find('.', point + 1) != std::string::npos) || s == ".")
        return false;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // reject a good number.
    errno = 0;
    const double v = std::strtod(s.c_str(), nullptr);
    if (errno || !std::isfinite(v) || v < min || v > max) return false;
    out = v;
    return true;
}

bool parse_count(const std::string& s, size_t max_digits, int min, int max, int& out) {
    if (s.empty() || s.size() > max_digits || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const long long n = std::strtoll(s.c_str(), nullptr, 10);
    // The range is checked on the wide value, before the cast to int could cut it.
    if (n < min || n > max) return false;
    out = static_cast<int>(n);
    return true;
}

int PulseFaults::pulses(uint32_t address) const {
    auto it = needs.find(address);
    return it == needs.end() ? 1 : it->second;
}

namespace {

// A hex address of up to 8 digits.
bool parse_address(const std::string& s, uint32_t& out) { return parse_hex(s, 8, out); }

}  // namespace

bool take_fault_options(Options& options, FaultOptions& out, std::string& error) {
    out = FaultOptions{};
    std::string v;
    if (take_option(options, "state", v)) {
        if (v.empty()) {
            error = "ALL03_SIM: state= needs a file name";
            return false;
        }
        out.state_path = v;
    }
    if (take_option(options, "wtime", v)) {
        if (v == "never") {
            out.never = true;
        } else {
            double f = 0;
            // The lower bound of parse_decimal is inclusive, so 0 passes it and needs the second
            // test.
            if (!parse_decimal(v, 0.0, std::numeric_limits<double>::max(), f) || f <= 0.0) {
                error = "ALL03_SIM: wtime=" + v + " is not a decimal factor above 0 or 'never'";
                return false;
            }
            out.wtime = f;
        }
    }
    if (take_option(options, "dead", v)) {
        if (v != "0" && v != "1") {
            error = "ALL03_SIM: dead=" + v + " must be 0 or 1";
            return false;
        }
        out.dead = v == "1";
    }
    if (take_option(options, "pulses", v)) {
        for (const std::string& item : split(v, '/')) {
            size_t colon = item.find(':');
            uint32_t a = 0;
            int n = 0;
            // A count from 1 to 1000000.
            if (colon == std::string::npos || !parse_address(item.substr(0, colon), a) ||
                !parse_count(item.substr(colon + 1), 7, 1, 1000000, n)) {
                error = "ALL03_SIM: pulses=" + v + " is not a list of ADDRESS:COUNT (hex address, count 1 or more, '/' between)";
                return false;
            }
            // A repeated address keeps its last count: 10:2/10:5 leaves 5 at 0x10.
            out.pulses.needs[a] = n;
        }
    }
    if (take_option(options, "never", v)) {
        for (const std::string& item : split(v, '/')) {
            uint32_t a = 0;
            if (!parse_address(item, a)) {
                error = "ALL03_SIM: never=" + v + " is not a list of hex addresses ('/' between)";
                return false;
            }
            // This runs after pulses=, so never= wins for an address in both: pulses=10:3 with
            // never=10 leaves 0.
            out.pulses.needs[a] = 0;
        }
    }
    if (take_option(options, "busy", v)) {
        uint32_t a = 0;
        if (!parse_address(v, a)) {
            error = "ALL03_SIM: busy=" + v + " is not a hex address";
            return false;
        }
        out.pulses.busy_from = a;
    }
    return true;
}

}  // namespace sim
