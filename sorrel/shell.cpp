#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "memory.h"
#include "models.h"
#include "sleep.h"

namespace sorrel {

namespace {

int skip_speed_test = 0;

void draw_menu() {
    clear_screen();
    std::printf("-----------------------------------------------------------------\n");
    std::printf("-- ALL03 - ATSORREL SERIAL LOW VOLTAGE PROGRAMMING MODULE --------\n");
    std::printf("----------------------------------by Kelo - Ver 1.0BETA3---------\n");
    std::printf("\n");
    std::printf("Model: %s\n", chip_model);
    std::printf("\n");
    std::printf("    Menu:\n");
    std::printf("\n");
    std::printf("2 - Read program file         4 - Read eeprom file\n");
    std::printf("3 - Save program file         5 - Save eeprom file\n");
    std::printf("6 - Edit base address\n");
    std::printf("B - Blank check               Z - Blank check eeprom\n");
    std::printf("R - Read                      O - Read eeprom\n");
    std::printf("P - Program                   F - Program eeprom\n");
    std::printf("L - Read fuse & lock bits\n");
    std::printf("I - Write lock bits           X - Write fuse bits\n");
    std::printf("S - Read signature\n");
    std::printf("E - Erase\n");
    std::printf("K - Edit fuse and lock bits\n");
    std::printf("V - Verify                    U - Verify eeprom\n");
    std::printf("T - Select chip model\n");
    std::printf("Q - quit\n");
    std::printf("\n");
    std::printf("Enter command: ");
}

// Applies one argument; false when it must be refused (already reported).
bool apply_argument(const char* arg) {
    if (std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "-S") == 0) {
        skip_speed_test = 1;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-H") == 0) {
        display_help();
    } else if (arg[0] == '-' && (arg[1] == 'b' || arg[1] == 'B')) {
        set_base_option("sorrel", arg);
    } else if (std::strcmp(arg, "-t2323") == 0 || std::strcmp(arg, "-T2323") == 0) {
        select_model_2323();
    } else if (std::strcmp(arg, "-t2343") == 0 || std::strcmp(arg, "-T2343") == 0) {
        select_model_2343();
    } else if (std::strcmp(arg, "-t8515") == 0 || std::strcmp(arg, "-T8515") == 0) {
        select_model_8515();
    } else {
        if (set_file_name_argument("sorrel", flash_file_name, arg)) return false;
    }
    return true;
}

// Runs the command of one menu key (already folded to upper case).
void dispatch(int key) {
    switch (key) {
        case '2': read_program_memory_buffer_from_file(); break;
        case '3': write_program_memory_buffer_to_file(); break;
        case '4': read_eeprom_memory_buffer_from_file(); break;
        case '5': write_eeprom_memory_buffer_to_file(); break;
        case '6': all03_edit_base(); break;
        case 'B': blank_check_program_memory(); break;
        case 'Z': blank_check_eeprom_memory(); break;
        case 'R': read_program_memory(); break;
        case 'O': read_eeprom_memory(); break;
        case 'P': write_program_memory(); break;
        case 'F': write_eeprom_memory(); break;
        case 'V': verify_program_memory(); break;
        case 'U': verify_eeprom_memory(); break;
        case 'L': read_lock_and_fuse_bits(); break;
        case 'I': write_lock_bits(); break;
        case 'X': write_fuse_bits(); break;
        case 'S': read_signature_bytes(); break;
        case 'E': chip_erase(); break;
        case 'K': edit_lock_and_fuse_bits(); break;
        case 'T': edit_chip_model(); break;
        case '{': test(); break;
        case '}': all03_dump(); break;
        default: break;
    }
}

}  // namespace

void display_help() {
    std::printf("use: sorrel [<option>] [<file_name>]\n");
    std::printf("option:\n");
    std::printf(" -s       skip processor speed test\n");
    std::printf(" -h       display this screen\n");
    std::printf(" -bxxx    set all03 base address\n");
    std::printf(" -t2323   select AT90S/LS2323\n");
    std::printf(" -t2343   select AT90S/LS2343\n");
    std::printf(" -t8515   select AT90S8515\n");
    std::fflush(stdout);
    std::exit(1);
}

int main(int argc, char** argv) {
    all03_init_h();
    disable_ctrl_c_break();

    // From the last argument to the first, so that the leftmost wins.
    for (int i = argc - 1; i >= 1; --i)
        if (!apply_argument(argv[i])) return 1;

    check_speed_and_programmer(skip_speed_test, 0);

    for (;;) {
        draw_menu();
        int key = get_menu_key();
        if (key == 'Q') {
            enable_ctrl_c_break();
            return 0;
        }
        dispatch(key);
        std::printf("Press <ENTER>\n");
        wait_enter();
    }
}

}  // namespace sorrel
