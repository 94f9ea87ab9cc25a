// The process-wide registry of the locks on state files (chip_state.h).
#pragma once

#include <string>

namespace sim {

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
