// Placeholder until the AT89S52 chip model lands.
#include "chips.h"
namespace sim {
std::unique_ptr<Chip> make_at89s52(const std::string& name, Options&, std::string& error) {
    error = "chip " + name + " is not simulated yet";
    return nullptr;
}
}  // namespace sim
