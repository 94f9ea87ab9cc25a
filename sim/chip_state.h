// A simulated chip's non-volatile contents kept in a file between runs.
//
// The file is text:
//   all03-sim-chip 1
//   chip <name>
//   value <name> <decimal>        one line per lock bit, fuse or the like
//   memory <name> <size>          followed by the bytes as lower-case hex,
//   <hex, 32 bytes a line>        32 bytes a line; a word memory is stored
//   ...                           low byte first, as in an image file
//   end
// It is written aside and renamed over the old one, so a reader never sees
// half a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct ChipState {
    std::string chip;
    std::map<std::string, long> values;
    std::map<std::string, std::vector<uint8_t>> memories;

    // false with a message in error when the file cannot be read or is malformed.
    bool load(const std::string& path, std::string& error);
    bool save(const std::string& path, std::string& error) const;
};

}  // namespace sim
