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
// It is written aside, as "<path>.new", and renamed over the old one, so a
// reader never sees half a file; the new file keeps the old one's
// permissions. The path is the real file's (resolve_state_path): a rename
// over a symbolic link would replace the link and leave its target as it was.
// The lock that keeps a second program off the file is in state_lock.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sim {

// The file a state path names: symbolic links and "." or ".." resolved,
// also for a missing file (its folder resolved, and a link that points
// nowhere yet followed to where it points). false with a message in error
// when the path cannot be resolved (a folder on the way is missing).
bool resolve_state_path(const std::string& path, std::string& real, std::string& error);

// True when `path` is there as something other than a regular file: a
// device or a pipe would be read without end (/dev/zero) or block the start
// (a FIFO), and only a regular file can be replaced on save.
bool not_regular_file(const std::string& path);

// A file beside the state file (".lock", ".new"), with `mode` as found,
// that is not a regular file: the message that leaves it, and the state
// file with it, alone.
std::string left_alone(const std::string& path, mode_t mode);
// False with that message when `path` is there as anything but a regular
// file (never followed); true when it is a regular file or missing.
bool neighbour_ok(const std::string& path, std::string& error);

struct ChipState {
    std::string chip;
    std::map<std::string, long> values;
    std::map<std::string, std::vector<uint8_t>> memories;

    // false with a message in error when the file cannot be read or is malformed.
    bool load(const std::string& path, std::string& error);
    // false with a message in error when the file cannot be written: its
    // folder is not writable, the file itself is read-only (a user's
    // protection that a rename would otherwise pass over), or "<path>.new"
    // is there as something other than a regular file (never followed or
    // written into; a regular one left by an earlier run is replaced).
    bool save(const std::string& path, std::string& error) const;
};

}  // namespace sim
