/*
 * Sets the program up from its command line and then serves a one-key menu for an AT89S52 chip.
 * main resets the card, applies the arguments, runs the speed and card checks and enters the menu
 * loop. The order matters: the probe inside the checks is what moves the ports to a base given
 * with -b. Each pass draws the menu, runs at most one operation and waits for Enter, until Q
 * returns 0.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "operations.h"
#include "sleep.h"

namespace fennel {

namespace {

// Reads the arguments from the last to the first, so that of two that set
// the same thing the leftmost wins. Returns the skip flag.
int read_arguments(int argc, char** argv) {
    int skip = 0;
    for (int i = argc - 1; i >= 1; --i) {
        // With "-b200 -b2c0" the loop stores 2c0 first and 200 last, so 200 stays. An argument
        // that matches no option becomes the file name, even if it starts with a dash.
        const char* arg = argv[i];
        if (!std::strcmp(arg, "-s") || !std::strcmp(arg, "-S"))
            skip = 1;
        else if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-H"))
            display_help();
        else if (arg[0] == '-' && (arg[1] == 'b' || arg[1] == 'B'))
            set_base_option("fennel", arg);
        else if (!std::strcmp(arg, "-tat89s52") || !std::strcmp(arg, "-TAT89S52"))
            select_model_at89s52();
        else
            if (set_file_name_argument("fennel", flash_file_name, arg)) std::exit(1);
    }
    return skip;
}

void draw_menu() {
    clear_screen();
    std::printf("-----------------------------------------------------------------\n");
    std::printf("-- ALL03 - AT89S52 SERIAL LOW VOLTAGE PROGRAMMING MODULE --------\n");
    std::printf("----------------------------------by Kelo - Ver 1.0ALPHA---------\n");
    std::printf("\n");
    std::printf("Model: %s\n", chip_model);
    std::printf("\n");
    std::printf("    Menu:\n");
    std::printf("\n");
    std::printf("2 - Read program file\n");
    std::printf("3 - Save program file\n");
    std::printf("6 - Edit base address\n");
    std::printf("B - Blank check\n");
    std::printf("R - Read\n");
    std::printf("P - Program\n");
    std::printf("L - Read lock bits\n");
    std::printf("I - Write lock bits\n");
    std::printf("S - Read signature\n");
    std::printf("E - Erase\n");
    std::printf("K - Edit lock bits\n");
    std::printf("V - Verify\n");
    std::printf("T - Select chip model\n");
    std::printf("Q - quit\n");
    std::printf("\n");
    std::printf("Enter command: ");
}

}  // namespace

void display_help() {
    std::printf("use: fennel [<option>] [<file_name>]\n");
    std::printf("option:\n");
    std::printf(" -s       skip processor speed test\n");
    std::printf(" -h       display this screen\n");
    std::printf(" -bxxx    set all03 base address\n");
    std::printf(" -tat89s52  select AT89S52\n");
    std::exit(1);
}

int main(int argc, char** argv) {
    // Comes before the arguments because it installs the shutdown hook, and display_help or an
    // overlong file name can end the program from there.
    all03_init_h();
    disable_ctrl_c_break();
    int skip = read_arguments(argc, argv);
    // The 0 means a timing error is reported without a wait for Enter; a card that does not answer
    // still waits. The menu opens in either case.
    check_speed_and_programmer(skip, 0);
    while (true) {
        draw_menu();
        // get_menu_key turns letters into capitals, so one case serves both 'b' and 'B'.
        switch (get_menu_key()) {
        case '2': read_program_memory_buffer_from_file(); break;
        case '3': write_program_memory_buffer_to_file(); break;
        case '6': all03_edit_base(); break;
        case 'B': blank_check_program_memory(); break;
        case 'R': read_program_memory(); break;
        case 'P': write_program_memory(); break;
        case 'L': read_lock_bits(); break;
        case 'I': write_lock_bits(); break;
        case 'S': read_signature_bytes(); break;
        case 'E': chip_erase(); break;
        case 'K': edit_lock_bits(); break;
        case 'V': verify_program_memory(); break;
        case 'T': edit_chip_model(); break;
        // This key and the next work although the menu does not list them.
        case '{': test(); break;
        case '}': all03_dump(); break;
        case 'Q': enable_ctrl_c_break(); return 0;
        default: break;
        }
        std::printf("Press <ENTER>\n");
        wait_enter();
    }
}

}  // namespace fennel
