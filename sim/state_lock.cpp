#include "state_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chip_state.h"

namespace sim {

namespace {

// The locks this process holds: one open lock file each, and the state file
// open beside it, shared by every StateFileLock on either. The lock keeps
// other programs off the file; within one program a new chip may take the
// file before the old one lets go.
struct HeldLock {
    dev_t dev;  // the lock file
    ino_t ino;
    pid_t pid;  // a forked child inherits the table, not the locks
    int fd;
    int state_fd;  // the state file, locked as well; -1: none (not made yet)
    dev_t state_dev;
    ino_t state_ino;
    int users;
};

std::vector<HeldLock>& held_locks() {
    // Never destroyed: a chip held by a static (the platform's card) lets go
    // of its lock at exit, after the statics of this file are gone.
    static std::vector<HeldLock>* held = new std::vector<HeldLock>;
    return *held;
}

HeldLock* held_lock_of(int fd) {
    for (HeldLock& h : held_locks())
        if (h.fd == fd && h.pid == getpid()) return &h;
    return nullptr;
}

// The state file at path opened to be locked, or -1 when there is none to
// open. Never through a link (path is resolved) nor into a device or FIFO.
int open_state_file(const std::string& path, struct stat& st) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool try_lock(int fd, int& error) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

StateFileLock& StateFileLock::operator=(StateFileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool StateFileLock::acquire(const std::string& path, std::string& error, const std::string& shown) {
    release();
    const std::string& name = shown.empty() ? path : shown;
    const std::string lock_path = path + ".lock";
    // Neither file beside the state file is followed or written into unless
    // it is a regular file.
    if (!neighbour_ok(path + ".new", error) || !neighbour_ok(lock_path, error)) return false;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = open(lock_path.c_str(), O_RDONLY | flags);  // one left by a user who can write there
    if (fd < 0) {
        if (errno == EACCES || errno == EROFS || errno == EPERM || errno == ENOENT) return true;
        error = errno == ELOOP ? left_alone(lock_path, S_IFLNK) : lock_path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = lock_path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {  // one put there since the look above
        error = left_alone(lock_path, st.st_mode);
        close(fd);
        return false;
    }
    struct stat state_st;
    int state_fd = open_state_file(path, state_st);
    for (HeldLock& h : held_locks()) {
        if (h.pid != getpid()) continue;
        const bool same_lock = h.dev == st.st_dev && h.ino == st.st_ino;
        const bool same_state = state_fd >= 0 && h.state_fd >= 0 && h.state_dev == state_st.st_dev &&
                                h.state_ino == state_st.st_ino;
        if (same_lock || same_state) {
            close(fd);
            if (state_fd >= 0) close(state_fd);
            ++h.users;
            fd_ = h.fd;
            return true;
        }
    }
    int e = 0;
    const bool locked = try_lock(fd, e);
    // The state file under another name (a hard link) is another lock file:
    // the lock on the file itself tells.
    const bool state_locked = !locked || state_fd < 0 || try_lock(state_fd, e);
    if (!locked || !state_locked) {
        std::string holder;
        char buf[32] = {};
        if (!locked && e == EWOULDBLOCK && pread(fd, buf, sizeof buf - 1, 0) > 0) {
            long pid = std::strtol(buf, nullptr, 10);
            if (pid > 0) holder = " (process " + std::to_string(pid) + ")";
        }
        close(fd);
        if (state_fd >= 0) close(state_fd);
        error = e == EWOULDBLOCK ? "state file " + name + " is in use by another program" + holder
                                 : (locked ? name : lock_path) + ": " + std::strerror(e);
        return false;
    }
    // Who holds it, for the message of the one refused. Best effort: a lock
    // file opened read-only keeps the last holder's number; one with another
    // name (a hard link) is not written, as what it also is stays as it was.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (st.st_nlink == 1 && ftruncate(fd, 0) == 0) {
        ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;
    }
    held_locks().push_back({st.st_dev, st.st_ino, getpid(), fd, state_fd, state_fd >= 0 ? state_st.st_dev : 0,
                            state_fd >= 0 ? state_st.st_ino : 0, 1});
    fd_ = fd;
    return true;
}

void StateFileLock::follow_save(const std::string& path) {
    HeldLock* h = held_lock_of(fd_);
    if (!h) return;
    // The lock file keeps other programs off the new file by its name; the
    // lock on the file itself keeps them off its other names, made later.
    struct stat st;
    const int fd = open_state_file(path, st);
    if (fd < 0) return;
    if (h->state_fd >= 0 && st.st_dev == h->state_dev && st.st_ino == h->state_ino) {
        close(fd);
        return;
    }
    int e = 0;
    if (!try_lock(fd, e)) {
        close(fd);
        return;
    }
    if (h->state_fd >= 0) close(h->state_fd);
    h->state_fd = fd;
    h->state_dev = st.st_dev;
    h->state_ino = st.st_ino;
}

void StateFileLock::release() {
    if (fd_ < 0) return;
    std::vector<HeldLock>& held = held_locks();
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->fd == fd_ && it->pid == getpid()) {
            if (--it->users == 0) {
                close(fd_);  // the lock goes with the last descriptor of the open file
                if (it->state_fd >= 0) close(it->state_fd);
                held.erase(it);
            }
            fd_ = -1;
            return;
        }
    }
    close(fd_);  // a forked child's copy: the parent's lock stays
    fd_ = -1;
}

}  // namespace sim
