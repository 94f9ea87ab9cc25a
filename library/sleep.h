// Calibrated busy-wait timing against the PC's 18.2 Hz time-of-day tick.
#pragma once

int get_timer_ticks();
unsigned get_one_ms();
void dummy(int step);
int test_timer();  // 0 = calibrated, 1 = failed
void delay_ms(int ms);
void fdelay_ms(float ms);
