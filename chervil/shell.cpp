/*
 * Runs the command line and the main menu. Startup resets the programmer, applies the arguments
 * and checks speed and programmer, then a loop draws the menu, takes one key and runs its command
 * until Q. The commands share the image buffer, the selected type and the file name, so bytes read
 * from a chip or file are the ones later programmed, verified or saved.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all03.h"
#include "all03ft.h"
#include "bus.h"
#include "keys.h"
#include "operations.h"
#include "sleep.h"

namespace chervil {

char file_name[256] = "ep512.bin";

namespace {

constexpr const char* file_prompt = "ENTER FILE NAME:  ";

// Reads the arguments from the last to the first, so that of two that set
// the same thing the leftmost wins. Returns the skip flag.
int read_arguments(int argc, char** argv) {
    // Going from right to left, "a.bin b.bin" handles b.bin first and a.bin last, so a.bin stays.
    // A help option ends the process when reached, before arguments to its left are looked at.
    int skip = 0;
    for (int i = argc - 1; i >= 1; --i) {
        const char* arg = argv[i];
        // The skip and help options must match whole, while -b is known by two characters because
        // its value follows in the same argument. Whatever is left, unknown options included, is
        // taken as a file name.
        if (!std::strcmp(arg, "-s") || !std::strcmp(arg, "-S"))
            skip = 1;
        else if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-H"))
            display_help();
        else if (arg[0] == '-' && (arg[1] == 'b' || arg[1] == 'B'))
            set_base_option("chervil", arg);
        else if (set_file_name_argument("chervil", file_name, arg))
            std::exit(1);
    }
    return skip;
}

void draw_menu() {
    clear_screen();
    std::printf("-------------------------------------------------------\n");
    std::printf("-- ALL03 - 27C256/512A ---  PROGRAMMING MODULE --------\n");
    std::printf("------------------------by Kelo - Ver 1.0BETA3---------\n");
    std::printf("\n");
    std::printf("Eprom model: %s\n", eprom_model);
    std::printf("\n");
    std::printf("    Menu:\n");
    std::printf("\n");
    std::printf("2 - Read from file\n");
    std::printf("3 - Save to file\n");
    std::printf("6 - Edit base address\n");
    std::printf("B - Blank check\n");
    std::printf("R - Read\n");
    std::printf("P - Program\n");
    std::printf("S - Read signature\n");
    std::printf("V - Verify\n");
    std::printf("T - Select chip model\n");
    std::printf("Q - quit\n");
    std::printf("\n");
    std::printf("Enter command: ");
}

}  // namespace

void display_help() {
    std::printf("use: chervil [<option>] [<file_name>]\n");
    std::printf("option:\n");
    std::printf(" -s       skip processor speed test\n");
    std::printf(" -h       display this screen\n");
    std::printf(" -bxxx    set all03 base address\n");
    std::exit(1);
}

// The type text and max_address must change together: the text picks the pin handling and
// algorithm, the size bounds every address loop. The image is left alone, so after a switch to
// 27256 the bytes from 0x8000 up stay in the buffer, unused.
void edit_eprom_model() {
    while (true) {
        clear_screen();
        std::printf("*** EDIT EPROM MODEL ***\n\n");
        std::printf("Eprom model: %s\n", eprom_model);
        std::printf("\n");
        std::printf("A) 27256     B) 27C512A\n");
        std::printf("\n");
        std::printf("Q) QUIT\n");
        std::printf("\n");
        std::printf("Enter command: ");
        switch (get_menu_key()) {
        case 'A':
            std::strcpy(eprom_model, "27256");
            max_address = 0x8000;
            break;
        case 'B':
            std::strcpy(eprom_model, "27C512A");
            max_address = 0x10000;
            break;
        case 'Q': return;
        default: break;
        }
    }
}

void read_from_file() {
    clear_screen();
    std::printf("*** READ FILE TO BUFFER ***\n\n");
    // The selected type sets the length: 32768 bytes for the 27256, 65536 for the 27C512A, which
    // is the whole buffer.
    read_file_to_buf(file_prompt, file_name, eprom, static_cast<unsigned>(max_address), 0xff);
}

void write_to_file() {
    clear_screen();
    std::printf("*** WRITE BUFFER TO FILE ***\n\n");
    write_buf_to_file(file_prompt, file_name, eprom, static_cast<unsigned>(max_address));
}

int main(int argc, char** argv) {
    all03_init_h();
    disable_ctrl_c_break();
    int skip = read_arguments(argc, argv);
    check_speed_and_programmer(skip, 0);
    while (true) {
        draw_menu();
        switch (get_menu_key()) {
        case '2': read_from_file(); break;
        case '3': write_to_file(); break;
        case '6': all03_edit_base(); break;
        case 'B': blank_check(); break;
        case 'R': read(); break;
        case 'P': write(); break;
        case 'S': read_signature(); break;
        case 'V': verify(); break;
        case 'T': edit_eprom_model(); break;
        // These two keys work although the menu does not list them.
        case '{': test(); break;
        case '}': all03_dump(); break;
        case 'Q': enable_ctrl_c_break(); return 0;
        default: break;
        }
        // Unknown keys pause here too; without the pause, draw_menu would clear a command's output
        // at once.
        std::printf("Press <ENTER>\n");
        wait_enter();
    }
}

}  // namespace chervil
