// A program that shorts the socket on purpose, for the tests of what the
// simulated card tells at exit. Each argument is one short, then the
// programmer is reset: "pin" puts VCC and VHH on pin 30, "ground" puts VHH
// on the ground pin 20.
#include <cstring>

#include "all03.h"

int main(int argc, char** argv) {
    all03_init_h();
    for (int i = 1; i < argc; ++i) {
        all03_set_gnd_20();
        if (!std::strcmp(argv[i], "pin")) {
            all03_wr_vcc_pin(30, 1);
            all03_wr_vhh_pin(30, 1);
        } else if (!std::strcmp(argv[i], "ground")) {
            all03_wr_vhh_pin(20, 1);
        } else {
            return 1;
        }
        all03_init_h();
    }
    return 0;
}
