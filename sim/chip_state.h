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
// half a file; the new file keeps the old one's permissions.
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
    // false with a message in error when the file cannot be written: its
    // folder is not writable, or the file itself is read-only (a user's
    // protection that a rename would otherwise pass over).
    bool save(const std::string& path, std::string& error) const;
};

// Keeps a second program off a state file while one runs on it, so that two
// programs never take turns overwriting each other's chip. The lock is on a
// file beside it, "<path>.lock", because a save puts a new file in the state
// file's place. Held until release or destruction, and by the system until
// the process ends, however it ends. Within one program the lock is shared:
// it goes when the last StateFileLock on the file lets go.
class StateFileLock {
public:
    StateFileLock() = default;
    ~StateFileLock() { release(); }
    StateFileLock(StateFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    StateFileLock& operator=(StateFileLock&& other) noexcept;
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;

    // false with a message in error when another program holds the lock.
    // Where the lock file can be neither created nor opened (a folder that is
    // not writable), nobody with these rights can save there either: there is
    // no lock to take and acquire succeeds.
    bool acquire(const std::string& path, std::string& error);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace sim
