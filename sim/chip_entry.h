// What a family file needs to export its registry rows: a row made from
// a part row at compile time, and the usual way of adding a family's port.
#pragma once

#include "chips.h"
#include "core.h"

namespace sim {

// The add_ports of a family whose one port P is made from the part row and
// takes no options of its own.
template <class P, class Part>
bool add_one_port(const Part& part, CoreChip& chip, Options&, std::string&) {
    chip.add_port(std::make_unique<P>(part));
    return true;
}

// The registry row of a family's part row `part` (a struct whose `facts`
// is its PartFacts): its factory calls build_chip on the row, with
// `add_ports(part, chip, options, error)` taking the ports' own options
// and adding them.
template <const auto& part, auto add_ports, unsigned accepted = no_pulse_options>
constexpr ChipEntry chip_entry() {
    return {&part.facts, [](Options& options, std::string& error) {
                return build_chip(part.facts, options, error,
                                  [](CoreChip& chip, Options& o, std::string& e) { return add_ports(part, chip, o, e); },
                                  accepted);
            }};
}

}  // namespace sim
