// The ALL03 programmer: register access, reset and probe, supplies, socket
// pins and their switches, the base-address menu and the register dump.
#pragma once

#include <cstdint>

// Raw register access; values are used as bytes (their low 8 bits).
void all03_wr_id(int id);
void all03_wr_data(int value);
int all03_rd_data();
void all03_wr(int id, int value);
int all03_rd(int id);

// Programmer state.
void all03_init_h();
int all03_test_base_address();  // 0 = a card answers, 1 = none
void all03_set_vcc(float v);
void all03_set_vhh(float v);
void all03_set_vop(float v);
void all03_wr_led_good(int on);
uint16_t all03_get_base_address();
void all03_set_base_address(unsigned int base);

// Shadow accessors: they never touch the card.
int all03_rd_ttl_buf(int n);
void all03_wr_ttl_buf(int n, int v);
int all03_rd_vop_en_buf(int n);
void all03_wr_vop_en_buf(int n, int v);
int all03_rd_vhh_en_buf(int n);
void all03_wr_vhh_en_buf(int n, int v);
int all03_rd_vcc_en_buf(int n);
void all03_wr_vcc_en_buf(int n, int v);
int all03_rd_vhh_en_c_buf(int n);
void all03_wr_vhh_en_c_buf(int n, int v);
int all03_rd_vop_buf();
void all03_wr_vop_buf(int v);
int all03_rd_vhh_buf();
void all03_wr_vhh_buf(int v);
int all03_rd_vcc_buf();
void all03_wr_vcc_buf(int v);
int all03_rd_other_en_buf();
void all03_wr_other_en_buf(int v);
int all03_rd_id_f7_buf();
void all03_wr_id_f7_buf(int v);

// Socket pins 1..40: latch and level.
void all03_wr_pin(int pin, int level);
int all03_rd_pin(int pin);

// Single switches.
void all03_wr_vop_pin(int pin, int on);
void all03_wr_vhh_pin(int pin, int on);
void all03_wr_vcc_pin(int pin, int on);
void all03_wr_vhh_c_pin(int pin, int on);

// Which supply can reach which pin: 1 or 0.
int all03_is_ttl_pin(int pin);
int all03_is_vcc_pin(int pin);
int all03_is_vhh_pin(int pin);
int all03_is_vop_pin(int pin);
int all03_is_vhh_c_pin(int pin);

// Exclusive switches: free the pin of the other supplies first.
void all03_set_vcc_pin(int pin, int on);
void all03_set_vhh_pin(int pin, int on);
void all03_set_vhh_c_pin(int pin, int on);
void all03_set_vop_pin(int pin, int on);

// Fixed routings.
void all03_set_gnd_20();
void all03_set_gnd_11_30();
void all03_set_vop24_7(int on);
void all03_set_vop24_25(int on);
void all03_set_osc_2_3(int on);
void all03_set_osc_18_19(int on);
void all03_select_f_osc(int sel);

// Screens and helpers.
void all03_edit_base();
void all03_dump();
char all03_dec_to_hex(int n);
int all03_hex_to_dec(int ch);
int all03_reverse_bits(int b);
void all03_msg(const char* text);
int all03_msg_rv(const char* text, const char* second);
