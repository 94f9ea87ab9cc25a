/*
 * Turns the command line into settings, then runs the menu loop until Q. Arguments and the two
 * edit screens only change variables shared with the chip commands, which read them when their key
 * is pressed. Each turn of the loop draws the menu, takes one key, lets dispatch run it to
 * completion and waits for ENTER.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "operations.h"
#include "parallel.h"
#include "sleep.h"

namespace yarrow {

namespace {

// strcmp gives 0 on a match, hence the negations. The whole argument has to match, so "-lx" is not
// taken as -l.
bool is(const char* arg, const char* a, const char* b) { return !std::strcmp(arg, a) || !std::strcmp(arg, b); }

// Applies one argument; false when it must be refused (already reported).
bool apply_argument(const char* arg, int& skip_speed_test) {
    // Exact options are tested first, then the -b prefix. Whatever is left, a mistyped option
    // included, goes to set_file_name_argument, and a nonzero result from it refuses the argument.
    if (is(arg, "-l", "-L"))
        long_delay = 1;
    else if (is(arg, "-s", "-S"))
        skip_speed_test = 1;
    else if (!std::strcmp(arg, "-51"))
        set_model_at89c51();
    else if (!std::strcmp(arg, "-52"))
        set_model_at89c52();
    else if (is(arg, "-5v", "-5V"))
        programming_voltage = 5;
    else if (is(arg, "-12v", "-12V"))
        programming_voltage = 12;
    else if (is(arg, "-h", "-H"))
        display_help();
    else if (arg[0] == '-' && (arg[1] == 'b' || arg[1] == 'B'))
        set_base_option("yarrow", arg);
    else if (set_file_name_argument("yarrow", flash_file_name, arg))
        return false;
    return true;
}

// The model number supplies the last digit, so 2 prints 89C52. Any nonzero long_delay shows as
// 10ms, the same test that picks the pulse width when programming.
void print_status_line() {
    std::printf("Model: 89C5%d  Programming voltage (Vpp): %dV  Programming pulse (Tp): %s\n",
                micro_controller_model, programming_voltage, long_delay ? "10ms" : "100us");
}

void draw_menu() {
    clear_screen();
    std::printf("---------------------------------------------\n");
    std::printf("-- ALL03 - ATYARROW PROGRAMMING MODULE -------\n");
    std::printf("------------------V 1.0BETA4--by Kelo--------\n");
    std::printf("\n");
    print_status_line();
    std::printf("\n");
    std::printf("    Menu:\n");
    std::printf("2 - Read file\n");
    std::printf("3 - Save file\n");
    std::printf("6 - Edit base address\n");
    std::printf("B - Blank check\n");
    std::printf("R - Read flash\n");
    std::printf("P - Program flash\n");
    std::printf("I - Write lock bits\n");
    std::printf("S - Read signature\n");
    std::printf("E - Erase\n");
    std::printf("K - Edit lock bits\n");
    std::printf("V - Verify flash\n");
    std::printf("T - Change model\n");
    std::printf("\n");
    std::printf("Q - Quit\n");
    std::printf("\n");
    std::printf("Enter command: ");
}

// Runs the command of one main-menu key (already folded to upper case).
void dispatch(int key) {
    switch (key) {
        case '2': read_flash_buf_from_file(); break;
        case '3': write_flash_buf_to_file(); break;
        case '6': all03_edit_base(); break;
        case 'B': blank_check(); break;
        case 'R': read(); break;
        case 'P': write(); break;
        case 'I': write_lock_bits(); break;
        case 'S': read_signature(); break;
        case 'E': erase(); break;
        case 'K': edit_lock_bits(); break;
        case 'V': verify(); break;
        case 'T': edit_model_and_voltage(); break;
        // This key and the next work although the menu does not list them.
        case '{': test(); break;
        case '}': all03_dump(); break;
        // An unknown key does nothing here, but main still asks for ENTER afterwards.
        default: break;
    }
}

}  // namespace

// Ends the process with status 1 and does not return, so -h stops the program before the speed
// check and the menu.
void display_help() {
    std::printf("use: yarrow [<option>] [<file_name>]\n");
    std::printf("option\n");
    std::printf(" -L, -l        enable 10ms programming pulse (default 100us)\n");
    std::printf(" -s, -S        skip processor speed test\n");
    std::printf(" -51, -52      set microcontroller type\n");
    std::printf(" -5v, -5V      set programming voltage to 5V\n");
    std::printf(" -12v, -12V    set programming voltage to 12V\n");
    std::printf(" -h, -H        display this screen\n");
    std::printf(" -bxxx, -Bxxx  set all03 base address\n");
    std::fflush(stdout);
    std::exit(1);
}

// Each choice takes effect at once and Q merely leaves, so there is nothing to cancel. A or B also
// changes max_flash_addr: after A, the flash passes cover 0x1000 bytes instead of 0x2000. With 5 V
// chosen, start_command leaves VHH off EA/VPP.
void edit_model_and_voltage() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT MODEL -  Vpp - Tp ***\n\n");
        print_status_line();
        std::printf("\n");
        std::printf("A) 89C51     B) 89C52\n");
        std::printf("D) Vpp=5V    E) Vpp=12V\n");
        std::printf("F) Tp=100us  G) Tp=10ms\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        // A break only leaves the switch, and the loop then redraws the screen with the new
        // values; the return on Q is the way out.
        switch (get_menu_key()) {
            case 'A': set_model_at89c51(); break;
            case 'B': set_model_at89c52(); break;
            case 'D': programming_voltage = 5; break;
            case 'E': programming_voltage = 12; break;
            case 'F': long_delay = 0; break;
            case 'G': long_delay = 1; break;
            case 'Q': return;
            default: break;
        }
    }
}

// Shows the settings in memory, not what the chip holds.
void print_lock_bits() {
    std::printf("Lock bits:\n\n");
    std::printf("LOCK BIT 1= %d\n", lock_bit_1);
    std::printf("LOCK BIT 2= %d\n", lock_bit_2);
    std::printf("LOCK BIT 3= %d\n", lock_bit_3);
}

// Changes settings only; the chip is programmed later by write_lock_bits, which skips every bit
// set to 1. Pressing A, C and Q from the defaults leaves 0, 0, 1, so that command writes bits 1
// and 2 and passes over 3.
void edit_lock_bits() {
    for (;;) {
        clear_screen();
        std::printf("*** EDIT LOCK BITS ***\n\n");
        print_lock_bits();
        std::printf("\n");
        std::printf("A) LOCK BIT 1 <- 0     B) LOCK BIT 1 <- 1\n");
        std::printf("C) LOCK BIT 2 <- 0     D) LOCK BIT 2 <- 1\n");
        std::printf("E) LOCK BIT 3 <- 0     F) LOCK BIT 3 <- 1\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
            case 'A': lock_bit_1 = 0; break;
            case 'B': lock_bit_1 = 1; break;
            case 'C': lock_bit_2 = 0; break;
            case 'D': lock_bit_2 = 1; break;
            case 'E': lock_bit_3 = 0; break;
            case 'F': lock_bit_3 = 1; break;
            case 'Q': return;
            default: break;
        }
    }
}

int main(int argc, char** argv) {
    all03_init_h();
    disable_ctrl_c_break();

    // From the last argument to the first, so that the leftmost wins.
    int skip_speed_test = 0;
    // With "-5v -12v", -12v is applied first and -5v then overwrites it, leaving 5 V.
    for (int i = argc - 1; i >= 1; --i)
        if (!apply_argument(argv[i], skip_speed_test)) return 1;

    // Has to follow the argument loop, since -s sets the flag passed here.
    check_speed_and_programmer(skip_speed_test, 1);

    for (;;) {
        draw_menu();
        const int key = get_menu_key();
        // Q is handled before dispatch, so quitting skips the ENTER prompt.
        if (key == 'Q') {
            enable_ctrl_c_break();
            return 0;
        }
        dispatch(key);
        // The pause keeps the command's output readable, because draw_menu clears the screen next.
        std::printf("Press <ENTER>\n");
        wait_enter();
    }
}

}  // namespace yarrow
