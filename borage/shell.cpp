/*
 * Runs the program from its command line to its menu. main resets the hardware, applies the
 * arguments, runs the speed and programmer check, then loops: draw the menu, read a key, run its
 * command, wait for Enter. The commands work on the buffers and settings of the memory and fuse
 * modules, which keep their contents from one command to the next, so a file loaded with one key
 * can be programmed with another.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "lock_fuse.h"
#include "memory.h"
#include "sleep.h"

namespace borage {

namespace {

// Set by -s and read once, by the check in main, after the arguments are applied.
int skip_speed_test = 0;

void draw_menu() {
    clear_screen();
    std::printf("------------------------------------------------\n");
    std::printf("-- ALL03 - AT90S8515 PROGRAMMING MODULE --------\n");
    std::printf("-----------------by Kelo - Ver 1.0BETA4---------\n");
    std::printf("\n");
    std::printf("    Menu:\n");
    std::printf("\n");
    std::printf("2 - Read flash file           4 - Read eeprom file\n");
    std::printf("3 - Save flash file           5 - Save eeprom file\n");
    std::printf("6 - Edit base address\n");
    std::printf("B - Blank check flash         Z - Blank check eeprom\n");
    std::printf("R - Read flash                O - Read eeprom\n");
    std::printf("P - Program flash             F - Program eeprom\n");
    std::printf("L - Read fuse & lock bits\n");
    std::printf("I - Write lock bits           X - Write fuse bits\n");
    std::printf("S - Read signature\n");
    std::printf("E - Erase\n");
    std::printf("K - Edit fuse and lock bits\n");
    std::printf("V - Verify flash              U - Verify eeprom\n");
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
        // Matches on the prefix alone and passes the whole argument on, since the address follows
        // the letter directly, as in -bxxx.
        set_base_option("borage", arg);
    } else {
        // Whatever matched no option lands here, an unknown one such as -x included, and is taken
        // as the flash file name. The file is not read yet; that takes key 2.
        if (set_file_name_argument("borage", flash_file_name, arg)) return false;
    }
    return true;
}

// Runs the command of one menu key (already folded to upper case).
void dispatch(int key) {
    switch (key) {
        case '2': read_flash_buf_from_file(); break;
        case '3': write_flash_buf_to_file(); break;
        case '4': read_eeprom_buf_from_file(); break;
        case '5': write_eeprom_buf_to_file(); break;
        case '6': all03_edit_base(); break;
        case 'B': blank_check(); break;
        case 'Z': blank_check_eeprom(); break;
        case 'R': read_flash(); break;
        case 'O': read_eeprom(); break;
        case 'P': write_flash(); break;
        case 'F': write_eeprom(); break;
        case 'V': verify_flash(); break;
        case 'U': verify_eeprom(); break;
        case 'L': read_lock_fuse(); break;
        case 'I': write_lock(); break;
        case 'X': write_fuse(); break;
        case 'S': read_signature(); break;
        case 'E': erase(); break;
        case 'K': edit_lock_fuse(); break;
        // This key and the next work but are not listed in the menu.
        case '{': test(); break;
        case '}': all03_dump(); break;
        default: break;
    }
}

}  // namespace

// Does not return: it ends the program with exit code 1, so with -h neither the check nor the menu
// is reached.
void display_help() {
    std::printf("use: borage [<option>] [<file_name>]\n");
    std::printf("option:\n");
    std::printf(" -s, -S        skip processor speed test\n");
    std::printf(" -h, -H        display this screen\n");
    std::printf(" -bxxx, -Bxxx  set all03 base address\n");
    std::fflush(stdout);
    std::exit(1);
}

int main(int argc, char** argv) {
    all03_init_h();
    disable_ctrl_c_break();

    // From the last argument to the first, so that the leftmost wins.
    for (int i = argc - 1; i >= 1; --i)
        if (!apply_argument(argv[i])) return 1;

    // Has to follow the argument loop, which may set skip_speed_test.
    check_speed_and_programmer(skip_speed_test, 0);

    for (;;) {
        draw_menu();
        const int key = get_menu_key();
        // Q is handled here rather than in dispatch, because leaving must first undo the
        // disable_ctrl_c_break made at the start.
        if (key == 'Q') {
            enable_ctrl_c_break();
            return 0;
        }
        dispatch(key);
        // draw_menu clears the screen, so this wait keeps a command's results readable. It also
        // follows a key that dispatch ignores.
        std::printf("Press <ENTER>\n");
        wait_enter();
    }
}

}  // namespace borage
