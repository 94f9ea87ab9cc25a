// Placeholder until the AVR serial chip model lands.
#include "chips.h"
namespace sim {
std::unique_ptr<Chip> make_avr_serial(const std::string& name, Options&, std::string& error) {
    error = "chip " + name + " is not simulated yet";
    return nullptr;
}
}  // namespace sim
