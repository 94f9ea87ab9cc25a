/*
 * Sets up the card, reads the command line, then loops over one menu: draw it, take a key, run
 * that key's routine, wait for Enter. The set-up order matters: a default model is selected before
 * the arguments may replace it, and the speed check needs the skip flag they yield. State is
 * shared through globals: the model selectors set chip_model, which the menu prints, and a file
 * argument goes into flash_file_name.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "config.h"
#include "keys.h"
#include "memory.h"
#include "serial.h"
#include "sleep.h"

namespace tansy {

namespace {

// Reads the arguments from the last to the first, so that of two that set
// the same thing the leftmost wins. Returns the skip flag.
int read_arguments(int argc, char** argv) {
    int skip = 0;
    // Stops at 1 because argv[0] is not an argument. With -t16f83 -t16f84 the 84 is selected first
    // and the 83 last, so the 83 stays. For the same reason -h ends the process before anything to
    // its left is read.
    for (int i = argc - 1; i >= 1; --i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "-s") || !std::strcmp(arg, "-S"))
            skip = 1;
        else if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-H"))
            display_help();
        else if (arg[0] == '-' && (arg[1] == 'b' || arg[1] == 'B'))
            set_base_option("tansy", arg);
        else if (!std::strcmp(arg, "-t16f84") || !std::strcmp(arg, "-T16F84"))
            select_model_pic16f84();
        else if (!std::strcmp(arg, "-t16f83") || !std::strcmp(arg, "-T16F83"))
            select_model_pic16f83();
        else if (set_file_name_argument("tansy", flash_file_name, arg))
            std::exit(1);
    }
    return skip;
}

void draw_menu() {
    clear_screen();
    std::printf("-----------------------------------------------------------------\n");
    std::printf("-- ALL03 - TANSY PROGRAMMING MODULE --------------------------\n");
    std::printf("----------------------------------by Kelo - Ver 1.0ALPHA---------\n");
    std::printf("\n");
    // Read anew on each pass, so a change of model shows in the next menu.
    std::printf("Model: %s\n", chip_model);
    std::printf("\n");
    std::printf("    Menu:\n");
    std::printf("\n");
    std::printf("2 - Read program file         4 - Read eprom file\n");
    std::printf("3 - Save program file         5 - Save eprom file\n");
    std::printf("6 - Edit base address\n");
    std::printf("R - Read                      O - Read eprom\n");
    std::printf("P - Program                   F - Program eprom\n");
    std::printf("L - Read configuration bits\n");
    std::printf("I - Write configuration bits\n");
    std::printf("K - Edit configuration bits\n");
    std::printf("V - Verify                    U - Verify eprom\n");
    std::printf("T - Select chip model         E - Chip erase\n");
    std::printf("Q - quit\n");
    std::printf("\n");
    std::printf("Enter command: ");
}

}  // namespace

void display_help() {
    std::printf("use: tansy [<option>] [<file_name>]\n");
    std::printf("option:\n");
    std::printf(" -s       skip processor speed test\n");
    std::printf(" -h       display this screen\n");
    std::printf(" -bxxx    set all03 base address\n");
    std::printf(" -t16f84a select PIC16f84a\n");
    // Ends the process inside read_arguments, so neither the speed check nor the menu runs.
    std::exit(1);
}

int main(int argc, char** argv) {
    all03_init_h();
    disable_ctrl_c_break();
    select_model_pic16f84();
    const int skip = read_arguments(argc, argv);
    check_speed_and_programmer(skip, 0);
    while (true) {
        draw_menu();
        // P and V share one routine, as do F and U, with 0 to program and 1 to verify. The keys {
        // and } work without being listed in the menu. An unknown key runs nothing but still gets
        // the Enter prompt below.
        switch (get_menu_key()) {
        case '2': read_program_memory_buffer_from_file(); break;
        case '3': write_program_memory_buffer_to_file(); break;
        case '4': read_eprom_memory_buffer_from_file(); break;
        case '5': write_eprom_memory_buffer_to_file(); break;
        case '6': all03_edit_base(); break;
        case 'R': read_program_memory(); break;
        case 'O': read_eprom_memory(); break;
        case 'P': write_program_memory(0); break;
        case 'V': write_program_memory(1); break;
        case 'F': write_eprom_memory(0); break;
        case 'U': write_eprom_memory(1); break;
        case 'L': read_configuration_bits(); break;
        case 'I': write_configuration_bits(); break;
        case 'K': edit_configuration_bits(); break;
        case 'T': edit_chip_model(); break;
        case 'E': chip_erase(); break;
        case '{': test(); break;
        case '}': all03_dump(); break;
        // Returns from inside the switch, so Q skips the Enter prompt.
        case 'Q': enable_ctrl_c_break(); return 0;
        default: break;
        }
        // Without this wait the next draw_menu would clear the screen before the routine's output
        // could be read.
        std::printf("Press <ENTER>");
        wait_enter();
    }
}

}  // namespace tansy
