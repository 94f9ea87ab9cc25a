// The chip models of sorrel with their sizes, adapters and pins, the lock
// and fuse settings with their menu, and the chip commands that are not
// about the memory images: lock and fuse bits, chip erase, signature.
#pragma once

#include <cstdint>

namespace sorrel {

extern char chip_model[64];     // "AT90S8515", "AT90S/LS2323" or "AT90S/LS2343"
extern char adapter_model[64];  // shown in the insert prompt
extern unsigned max_flash_address;   // flash size in words (a count: 0x10000 fits)
extern unsigned max_eeprom_address;  // EEPROM size in bytes (a count)

// Lock and fuse settings in the chip's sense: 1 = unprogrammed.
extern int lock_bit_1;
extern int lock_bit_2;
extern int spien;  // shown and edited, never written
extern int fstrt;  // AT90S/LS2323
extern int rcen;   // AT90S/LS2343
extern uint8_t signature[3];

void select_model_8515();
void select_model_2323();
void select_model_2343();

// True when a just-written EEPROM byte equal to `data` cannot be told from
// the selected model's busy pattern, so polling would end too early.
bool eeprom_byte_needs_fixed_wait(uint8_t data);

void display_lock_and_fuse_bits();
void edit_chip_model();
void edit_lock_and_fuse_bits();

void read_lock_and_fuse_bits();
void write_fuse_bits();
void write_lock_bits();
void chip_erase();
void read_signature_bytes();

}  // namespace sorrel
