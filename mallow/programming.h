// Programming with read-back and repeat pulses, the verify pass, the verify
// command and the paged list of differing bytes.
#pragma once

namespace mallow {

inline constexpr unsigned flash_image_size = 20480;

// The image to program and compare against, and the chip as last verified;
// only the first max_flash_addr bytes of each are used.
extern unsigned char flash[flash_image_size];
extern unsigned char aflash[flash_image_size];

// Repeat pulses after the first when a byte does not read back.
inline constexpr unsigned max_repeat_pulses = 20;

void write();
void verify();
// Lists the indexes below count where expected and actual differ, 24 lines
// a page.
void dump_diff(const unsigned char* expected, const unsigned char* actual, unsigned count);

}  // namespace mallow
