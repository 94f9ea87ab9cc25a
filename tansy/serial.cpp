#include "serial.h"

#include <cstring>

#include "all03.h"
#include "sleep.h"

namespace tansy {

char chip_model[64] = "PIC16F84";
char adapter_model[64] = "PIC16F84";
uint16_t max_flash_address = 1024;
uint16_t max_eprom_address = 64;

int pin_sio = 24;
int pin_sck = 23;
int pin_nmclr = 15;
int pin_vcc = 26;

namespace {

void set_pins() {
    pin_sio = 24;
    pin_sck = 23;
    pin_nmclr = 15;
    pin_vcc = 26;
}

void clock_pulse() {
    all03_wr_pin(pin_sck, 1);
    all03_wr_pin(pin_sck, 0);
}

}  // namespace

void select_model_pic16f84() {
    std::strcpy(chip_model, "PIC16F84");
    std::strcpy(adapter_model, "PIC16F84");
    max_flash_address = 1024;
    max_eprom_address = 64;
    set_pins();
}

// The PIC16F83 sits on the same adapter as the PIC16F84.
void select_model_pic16f83() {
    std::strcpy(chip_model, "PIC16F83");
    std::strcpy(adapter_model, "PIC16F84");
    max_flash_address = 512;
    max_eprom_address = 64;
    set_pins();
}

int wr_command(uint8_t command) {
    all03_wr_pin(pin_sck, 0);
    all03_wr_pin(pin_sio, 0);
    for (int i = 0; i < 6; ++i) {
        all03_wr_pin(pin_sio, (command >> i) & 1);
        clock_pulse();
    }
    fdelay_ms(0.001f);
    all03_wr_pin(pin_sio, 1);
    fdelay_ms(0.001f);
    return 0;
}

int wr_data(uint16_t word) {
    all03_wr_pin(pin_sio, 0);  // start bit
    clock_pulse();
    for (int i = 0; i < 14; ++i) {
        all03_wr_pin(pin_sio, (word >> i) & 1);
        clock_pulse();
    }
    all03_wr_pin(pin_sio, 0);  // stop bit
    clock_pulse();
    return 0;
}

uint16_t rd_data() {
    all03_wr_pin(pin_sio, 1);  // released: the chip drives the line
    all03_wr_pin(pin_sck, 0);
    clock_pulse();  // start bit, not sampled
    uint16_t word = 0;
    for (int i = 0; i < 14; ++i) {
        clock_pulse();
        if (all03_rd_pin(pin_sio)) word = static_cast<uint16_t>(word | (1u << i));
    }
    clock_pulse();  // stop bit
    return word;
}

void set_nmclr(int state) {
    switch (state) {
    case nmclr_low:
        all03_wr_vhh_pin(pin_nmclr, 0);
        all03_wr_pin(pin_nmclr, 0);
        break;
    case nmclr_high:
        all03_wr_vhh_pin(pin_nmclr, 0);
        all03_wr_pin(pin_nmclr, 1);
        break;
    case nmclr_vhh:
        all03_wr_pin(pin_nmclr, 1);
        all03_wr_vhh_pin(pin_nmclr, 1);
        break;
    default:
        break;
    }
}

// MCLR goes to VHH only once VDD is up and RB6 and RB7 are held low: that
// enters programming mode with the address counter at 0.
void chip_init() {
    all03_set_vcc(5.0f);
    all03_set_vhh(13.0f);
    all03_set_gnd_20();
    set_nmclr(nmclr_low);
    all03_wr_pin(pin_sck, 0);
    all03_wr_pin(pin_sio, 0);
    all03_wr_vcc_pin(pin_vcc, 1);
    fdelay_ms(10.0f);
    set_nmclr(nmclr_vhh);
    fdelay_ms(10.0f);
}

}  // namespace tansy
