// The chip model and the lock-bit settings of mallow, with their sub-menus.
#pragma once

#include <cstdint>

namespace mallow {

// 1, 2 or 4: the digit of "AT89C%d051".
extern int micro_controller_model;
// The model's code memory in bytes, the bound of every pass over it.
extern uint16_t max_flash_addr;
// 0: the next write-lock-bits command programs the bit; 1: it leaves it.
extern int lock_bit_1;
extern int lock_bit_2;

void set_model_at89c1051();
void set_model_at89c2051();
void set_model_at89c4051();

void edit_model_and_voltage();
void print_lock_bits();
void edit_lock_bits();

}  // namespace mallow
