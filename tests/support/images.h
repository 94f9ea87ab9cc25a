// Image files the end-to-end tests write for the programs to load.
#pragma once

#include <string>

namespace all03test {

// A PIC program memory image of `words` 14-bit words, low byte first: every
// word different and none of them erased (0x3FFF), so each one programs.
inline std::string pic_words(unsigned words) {
    std::string s;
    for (unsigned a = 0; a < words; ++a) {
        const unsigned w = (a * 0x1d3 + 0x0a5) & 0x3fff;
        s += static_cast<char>(w & 0xff);
        s += static_cast<char>(w >> 8);
    }
    return s;
}

}  // namespace all03test
