#include "sim_backend.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform {

namespace {
// A skew is a few per cent in practice; the bounds keep a calibration from
// lasting hours of real time or finding no step at all.
constexpr double min_skew = 0.1;
constexpr double max_skew = 10.0;
}  // namespace

bool parse_sim_setting(const std::string& value, SimSetting& out, std::string& error) {
    out = SimSetting{};
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = value.find(',', start);
        parts.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts[0].empty() || parts[0].find('=') != std::string::npos) {
        error = "ALL03_SIM must start with a chip name (" + sim::chip_names() + ")";
        return false;
    }
    out.chip = parts[0];
    bool have_base = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        size_t eq = p.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == p.size()) {
            error = "ALL03_SIM: '" + p + "' is not key=value";
            return false;
        }
        std::string key = p.substr(0, eq), val = p.substr(eq + 1);
        if (key == "base") {
            std::string digits = val;
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
            char* end = nullptr;
            errno = 0;
            unsigned long b = std::strtoul(digits.c_str(), &end, 16);
            if (digits.empty() || *end || errno || b > 0xffff) {
                error = "ALL03_SIM: base=" + val + " is not a hexadecimal port address up to ffff";
                return false;
            }
            if (have_base) {
                error = "ALL03_SIM: base is given twice";
                return false;
            }
            have_base = true;
            out.base = static_cast<uint16_t>(b);
        } else if (key == "start") {
            char* end = nullptr;
            errno = 0;
            double sec = std::strtod(val.c_str(), &end);
            if (*end || errno || !(sec >= 0.0 && sec < 86400.0) || !std::isdigit(static_cast<unsigned char>(val[0]))) {
                error = "ALL03_SIM: start=" + val + " is not a number of seconds after midnight (0 to below 86400)";
                return false;
            }
            if (out.have_start) {
                error = "ALL03_SIM: start is given twice";
                return false;
            }
            out.have_start = true;
            out.start_ns = static_cast<uint64_t>(std::llround(sec * 1e9));
        } else if (key == "skew") {
            char* end = nullptr;
            errno = 0;
            double f = std::strtod(val.c_str(), &end);
            if (*end || errno || !(f >= min_skew && f <= max_skew) || !std::isdigit(static_cast<unsigned char>(val[0]))) {
                error = "ALL03_SIM: skew=" + val + " is not a decimal factor from 0.1 to 10";
                return false;
            }
            if (out.skew_given) {
                error = "ALL03_SIM: skew is given twice";
                return false;
            }
            out.skew_given = true;
            out.skew = f;
        } else if (key == "trace") {
            if (!out.trace.empty()) {
                error = "ALL03_SIM: trace is given twice";
                return false;
            }
            out.trace = val;
        } else {
            if (out.chip_options.count(key)) {
                error = "ALL03_SIM: " + key + " is given twice";
                return false;
            }
            out.chip_options[key] = val;
        }
    }
    return true;
}

std::unique_ptr<sim::Card> make_sim_card(SimSetting& setting, std::string& error) {
    auto card = std::make_unique<sim::Card>(setting.base);
    sim::Options options = setting.chip_options;
    std::unique_ptr<sim::Chip> chip = sim::make_chip(setting.chip, options, error);
    if (!error.empty()) return nullptr;
    if (!options.empty()) {
        error = "ALL03_SIM: option '" + options.begin()->first + "' is not known for chip " + setting.chip;
        return nullptr;
    }
    card->insert(std::move(chip));
    return card;
}

}  // namespace platform
