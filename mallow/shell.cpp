/*
 * Runs the program from the command line to its exit: the arguments adjust the shared settings
 * (model, file name, speed-test flag), a start-up check follows, and then a loop draws the menu
 * and runs one command per key. The commands take no parameters and work from those same settings.
 * Each return to the loop clears the screen, so a result stays readable only if something waits
 * for Enter first.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "keys.h"
#include "models.h"
#include "operations.h"
#include "programming.h"
#include "signals.h"
#include "sleep.h"

namespace mallow {

namespace {

constexpr int version_major = 0;
constexpr int version_minor = 1;
constexpr int version_patch = 0;

int skip_speed_test = 0;

void draw_menu() {
    clear_screen();
    std::printf("***********  ATMALLOW PROGRAMMING MODULE\n");
    std::printf("** ALL03 **  ");
    std::printf("Version %d.%d.%d", version_major, version_minor, version_patch);
    std::printf("\n");
    std::printf("***********  by Kelo\n");
    std::printf("\n");
    std::printf("Model: AT89C%d051\n", micro_controller_model);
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

// Applies one argument; false when it must be refused (already reported).
bool apply_argument(const char* arg) {
    // Whole-word options are compared first; -b is matched on two characters because its address
    // follows in the same argument. Whatever matches nothing here, even with a leading dash, is
    // taken as a file name, and a nonzero result refuses it.
    if (!std::strcmp(arg, "-s") || !std::strcmp(arg, "-S"))
        skip_speed_test = 1;
    else if (!std::strcmp(arg, "-10"))
        set_model_at89c1051();
    else if (!std::strcmp(arg, "-20"))
        set_model_at89c2051();
    else if (!std::strcmp(arg, "-40"))
        set_model_at89c4051();
    else if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-H"))
        display_help();
    else if (arg[0] == '-' && (arg[1] == 'b' || arg[1] == 'B'))
        set_base_option("mallow", arg);
    else if (set_file_name_argument("mallow", flash_file_name, arg))
        return false;
    return true;
}

}  // namespace

// Runs while arguments are still being applied, so the menu is never reached and arguments to the
// left of -h are not looked at.
void display_help() {
    std::printf("use: mallow [<option>] [<file_name>]\n");
    std::printf("option\n");
    std::printf(" -s, -S        skip processor speed test\n");
    std::printf(" -10, -20, -40 set microcontroller type\n");
    std::printf(" -h, -H        display this screen\n");
    std::printf(" -bxxx, -Bxxx  set all03 base address\n");
    std::fflush(stdout);
    std::exit(1);
}

int main(int argc, char** argv) {
    all03_init_h();
    disable_ctrl_c_break();
    // The default is set before the arguments so that a model option can replace it. With "-10
    // -40" the loop applies -40 first and -10 last, which leaves model 1 and 0x400 bytes.
    set_model_at89c2051();
    skip_speed_test = 0;

    // From the last argument to the first, so that the leftmost wins.
    for (int i = argc - 1; i >= 1; --i)
        if (!apply_argument(argv[i])) return 1;

    check_speed_and_programmer(skip_speed_test, 1);

    for (;;) {
        draw_menu();
        switch (get_menu_key()) {
            // The wait comes before the next draw_menu, which would otherwise clear the file
            // command's messages at once.
            case '2': read_flash_buf_from_file(); msg_wait_enter(); break;
            case '3': write_flash_buf_to_file(); msg_wait_enter(); break;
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
            // The menu does not list { and }; get_menu_key folds only a to z, so they arrive
            // unchanged.
            case '{': test(); break;
            case '}': all03_dump(); break;
            case 'Q': enable_ctrl_c_break(); return 0;
            default: break;
        }
    }
}

}  // namespace mallow
