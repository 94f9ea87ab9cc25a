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
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// The file a state path names: symbolic links and "." or ".." resolved,
// also for a missing file (its folder resolved, and a link that points
// nowhere yet followed to where it points). false with a message in error
// when the path cannot be resolved (a folder on the way is missing).
bool resolve_state_path(const std::string& path, std::string& real, std::string& error);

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

// Keeps a second program off a state file while one runs on it, so that two
// programs never take turns overwriting each other's chip. The lock is on a
// file beside it, "<path>.lock", because a save puts a new file in the state
// file's place, and on the state file itself, so that two names of one file
// (hard links) share it; `path` is the real file's (resolve_state_path), so
// that a symbolic link or ".." leads to the same lock file. Held until
// release or destruction, and by the system until the process ends, however
// it ends. Within one program the lock is shared: it goes when the last
// StateFileLock on the file lets go.
class StateFileLock {
public:
    StateFileLock() = default;
    ~StateFileLock() { release(); }
    StateFileLock(StateFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    StateFileLock& operator=(StateFileLock&& other) noexcept;
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;

    // false with a message in error when another program holds the lock, or
    // when "<path>.lock" or "<path>.new" is there as something other than a
    // regular file (a symbolic link, a device, a FIFO, a folder: never
    // followed or written into). `shown` names the file in the message of
    // one refused (default: path). Where the lock file can be neither
    // created nor opened (a folder that is not writable), nobody with these
    // rights can save there either: there is no lock to take and acquire
    // succeeds.
    bool acquire(const std::string& path, std::string& error, const std::string& shown = {});
    // A save has put a new file at path: the lock moves onto it.
    void follow_save(const std::string& path);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace sim
