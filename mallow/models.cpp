/*
 * Keeps the chip choice and the lock-bit settings as globals that the chip commands read when they
 * run, with a key-driven sub-menu for each. The three setters change the model digit and the
 * memory size together, so code that tests one can rely on the other. Both sub-menus redraw from
 * the globals after each key until Q returns to the caller.
 */
#include "models.h"

#include <cstdio>

#include "all03ft.h"
#include "keys.h"

namespace mallow {

int micro_controller_model = 2;
// A count, not a last address: 0x800 covers addresses 0 to 0x7ff. It must not exceed
// flash_image_size, as the passes index flash and aflash up to it.
uint16_t max_flash_addr = 0x800;
int lock_bit_1 = 1;
int lock_bit_2 = 1;

void set_model_at89c1051() {
    micro_controller_model = 1;
    max_flash_addr = 0x400;
}

void set_model_at89c2051() {
    micro_controller_model = 2;
    max_flash_addr = 0x800;
}

void set_model_at89c4051() {
    micro_controller_model = 4;
    max_flash_addr = 0x1000;
}

void edit_model_and_voltage() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT MODEL ***\n\n");
        std::printf("Model: AT89C%d051\n", micro_controller_model);
        std::printf("\n");
        std::printf("A) AT89C1051     B) AT89C2051\n");
        std::printf("C) AT89C4051\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
            case 'A': set_model_at89c1051(); break;
            case 'B': set_model_at89c2051(); break;
            case 'C': set_model_at89c4051(); break;
            case 'Q': return;
            default: break;
        }
    }
}

void print_lock_bits() {
    std::printf("Lock bits:\n\n");
    std::printf("LOCK BIT 1= %d\n", lock_bit_1);
    std::printf("LOCK BIT 2= %d\n", lock_bit_2);
}

// The model setters leave these settings alone, so a 0 chosen here stays in force after a change
// of model.
void edit_lock_bits() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT LOCK BITS ***\n\n");
        print_lock_bits();
        std::printf("\n");
        std::printf("A) LOCK BIT 1 <- 0     B) LOCK BIT 1 <- 1\n");
        std::printf("C) LOCK BIT 2 <- 0     D) LOCK BIT 2 <- 1\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
            case 'A': lock_bit_1 = 0; break;
            case 'B': lock_bit_1 = 1; break;
            case 'C': lock_bit_2 = 0; break;
            case 'D': lock_bit_2 = 1; break;
            case 'Q': return;
            default: break;
        }
    }
}

}  // namespace mallow
