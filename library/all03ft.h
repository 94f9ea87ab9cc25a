// The chronometer check, the timer check, the file-name prompt, image
// files, the break setting and the output flush.
#pragma once

#include <cstddef>

int test_if_timer();  // 0 = calibrated; 1 = not (the timing error printed)
void test();          // the 30-second chronometer screen
void flush_out();
void disable_ctrl_c_break();
void enable_ctrl_c_break();

// Asks for a file name in the field editor; 13 (Enter) or 27 (Esc).
// name is a 256-byte buffer.
int get_file_name(const char* prompt, char* name);
void read_file_to_buf(const char* prompt, char* name, unsigned char* image, unsigned size, unsigned char fill);
void write_buf_to_file(const char* prompt, char* name, const unsigned char* image, unsigned size);

// Reads a hexadecimal number for the command line as "%x" does: leading
// white space, an optional sign and an optional 0x or 0X are skipped,
// digits are read up to the first non-digit, the number is taken modulo
// 2^32 (negated for a minus sign) and its low 16 bits kept. 1 with *value
// set when there was a digit; else 0 and *value unchanged.
int scan_hex(const char* text, unsigned* value);

// Command-line arguments of the programs. The "-b" option: the hexadecimal
// number after its first two characters becomes the base address; with no
// digits the base stays and standard error says so.
void set_base_option(const char* program, const char* arg);
// A file-name argument into a 256-byte name buffer; 1 when it is too long
// (refused on standard error, nothing copied), else 0.
int set_file_name_argument(const char* program, char* name, const char* arg);

// The start-up checks every program runs after its arguments: the speed
// test (unless skipped), then the probe of the card at the chosen base,
// each reporting its failure; `wait_after_timing_error` adds a wait for
// Enter after the timing error. The program goes on either way.
void check_speed_and_programmer(int skip_speed_test, int wait_after_timing_error);
