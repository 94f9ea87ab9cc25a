// The simulated card as the platform's backend, and the ALL03_SIM setting
// that chooses it: "<chip>[,key=value]...", for example
// "at90s8515,state=chip.sim,base=2e0,trace=run.trace" or "none".
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "card.h"
#include "options.h"
#include "platform.h"

namespace platform {

struct SimSetting {
    std::string chip = "none";
    uint16_t base = sim::Card::default_base;
    std::string trace;           // file for the port trace; empty: none
    // start=S: the simulated PC starts S seconds after midnight, so that a
    // run, its calibration and its trace repeat exactly; unset: the time of day.
    std::optional<uint64_t> start_ns;
    // skew=F: the PC timer runs 1/F times as fast as it should, so the delay
    // loop calibrates to F times the steps a millisecond really holds and
    // every calibrated wait lasts F times what was asked.
    double skew = 1.0;
    sim::Options chip_options;   // state=, and the chip model's own options
};

// false with a message in error when the value is malformed.
bool parse_sim_setting(const std::string& value, SimSetting& out, std::string& error);

class SimBackend : public Backend {
public:
    // The tick is the time of day (ns since local midnight) plus the card's
    // virtual time, divided by the skew when there is one.
    SimBackend(sim::Card& card, uint64_t time_of_day_ns, double skew = 1.0)
        : card_(card), tod_ns_(time_of_day_ns), skew_(skew) {}
    void out(uint16_t port, uint8_t value) override { card_.out(port, value); }
    uint8_t in(uint16_t port) override { return card_.in(port); }
    int32_t ticks() override {
        uint64_t t = card_.now();
        if (skew_ != 1.0) t = static_cast<uint64_t>(static_cast<long double>(t) / skew_);
        return sim::ticks_at(tod_ns_ + t);
    }
    void step() override { card_.advance(sim::step_ns); }
    // A millisecond of virtual time at most in one call, so that a signal
    // during a long wait is taken within a millisecond.
    uint32_t steps(uint32_t n) override {
        const uint32_t k = n < steps_per_call ? n : steps_per_call;
        card_.advance(static_cast<uint64_t>(k) * sim::step_ns);
        return k;
    }
    static constexpr uint32_t steps_per_call = 1000000 / sim::step_ns;
    void finish() override { card_.finish(); }
    bool lost_state() const override { return card_.lost_state(); }
    sim::Card& card() { return card_; }

private:
    sim::Card& card_;
    uint64_t tod_ns_;
    double skew_;
};

// Builds the card and its chip from a setting; nullptr with a message in
// error when the chip or one of its options is wrong, or when the trace
// would overwrite the state file (or its FILE.lock or FILE.new).
std::unique_ptr<sim::Card> make_sim_card(SimSetting& setting, std::string& error);

// The trace file, opened for writing (created or emptied); nullptr with a
// message in error. A write that fails (a full disk, /dev/full) is told on
// standard error when it happens; the rest of the trace is dropped and the
// program goes on.
std::FILE* open_trace(const std::string& path, std::string& error);
// Closes the trace; false, after telling it on standard error again, when
// any of it could not be written.
bool close_trace(std::FILE* trace);

}  // namespace platform
