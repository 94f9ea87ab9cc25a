// tansy's configuration state (the five configuration flags, the four ID
// words, the device id), the model menu, the configuration screen and its
// edit menu, and the chip commands of the configuration space: read and
// write the configuration word and IDs, and the chip erase.
#pragma once

#include <cstdint>

namespace tansy {

// Flags in the chip's own sense: 0 programmed, 1 unprogrammed.
extern int cp;      // code protection: 0 = on
extern int pwrite;  // power-up timer: 0 = enabled
extern int wdte;    // watchdog: 1 = enabled
extern int fosc1;   // oscillator: FOSC1 FOSC0 = 11 RC, 10 HS, 01 XT, 00 LP
extern int fosc0;
extern uint16_t id[4];    // the words for the ID locations
extern uint16_t chip_id;  // the device id as last read

// The configuration word the flags give, and the flags a word gives.
uint16_t encode_configuration_word();
void decode_configuration_word(uint16_t word);

void edit_chip_model();
void display_configuration_bits();
void edit_configuration_bits();
// Prints the prompt and waits for a hex digit (echoed; 0-15) or Esc (-1).
int get_hex(const char* prompt);

void read_configuration_bits();
void write_configuration_bits();
void chip_erase();

}  // namespace tansy
