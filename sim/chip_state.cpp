#include "chip_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a file that is no regular file is, for the message that refuses it.
std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A file beside the state file (".lock", ".new") that is there as anything
// but a regular file is left alone, and the state file with it.
bool neighbour_ok(const std::string& path, std::string& error) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    error = path + " is " + kind_of(st.st_mode) + ", not a regular file: it is left alone; remove it";
    return false;
}

}  // namespace

bool resolve_state_path(const std::string& path, std::string& real, std::string& error) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (char* r = realpath(p.c_str(), nullptr)) {
            real = r;
            std::free(r);
            return true;
        }
        if (errno != ENOENT) break;
        // Missing: its folder must be there; the name itself may be a link
        // to a file yet to be made.
        const size_t slash = p.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
        if (base.empty() || base == "." || base == "..") break;
        char* d = realpath(dir.c_str(), nullptr);
        if (!d) break;
        const std::string folder = d;
        std::free(d);
        const std::string joined = (folder == "/" ? "" : folder) + "/" + base;
        char target[PATH_MAX];
        const ssize_t n = readlink(joined.c_str(), target, sizeof target - 1);
        if (n < 0) {
            if (errno != EINVAL && errno != ENOENT) break;
            real = joined;  // a missing file in a folder that is there
            return true;
        }
        target[n] = 0;
        p = target[0] == '/' ? std::string(target) : folder + "/" + target;
        if (hops == 39) errno = ELOOP;
    }
    error = path + ": " + std::strerror(errno);
    return false;
}

bool ChipState::load(const std::string& path, std::string& error) {
    // A device or a pipe (/dev/zero, a FIFO) may never end a line or the
    // file, and opening a FIFO waits for a writer; only a regular file is
    // read, and only one can be replaced on save.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    std::ifstream f(path);
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    chip.clear();
    values.clear();
    memories.clear();
    std::string line;
    int lineno = 0;
    auto bad = [&](const std::string& why) {
        error = path + ":" + std::to_string(lineno) + ": " + why;
        return false;
    };
    if (!std::getline(f, line) || line != "all03-sim-chip 1") {
        ++lineno;
        return bad("not a simulated chip state file");
    }
    ++lineno;
    bool ended = false;
    while (std::getline(f, line)) {
        ++lineno;
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word.empty()) continue;
        if (word == "chip") {
            if (!(in >> chip)) return bad("chip without a name");
        } else if (word == "value") {
            std::string name;
            long v;
            if (!(in >> name >> v)) return bad("malformed value line");
            values[name] = v;
        } else if (word == "memory") {
            std::string name;
            long size;
            if (!(in >> name >> size) || size < 0 || size > (1L << 24))
                return bad("malformed memory line");
            std::vector<uint8_t> bytes;
            bytes.reserve(static_cast<size_t>(size));
            while (static_cast<long>(bytes.size()) < size) {
                if (!std::getline(f, line)) return bad("memory " + name + " is cut short");
                ++lineno;
                if (line.size() % 2) return bad("odd number of hex digits");
                for (size_t i = 0; i < line.size(); i += 2) {
                    int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
                    if (hi < 0 || lo < 0) return bad("not a hex digit");
                    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
                }
            }
            if (static_cast<long>(bytes.size()) != size) return bad("memory " + name + " is too long");
            memories[name] = std::move(bytes);
        } else if (word == "end") {
            ended = true;
            break;
        } else {
            return bad("unknown line '" + word + "'");
        }
    }
    if (!ended) return bad("no end line: the file is cut short");
    if (chip.empty()) return bad("no chip line");
    return true;
}

bool ChipState::save(const std::string& path, std::string& error) const {
    struct stat old;
    const bool replacing = stat(path.c_str(), &old) == 0;
    if (replacing && access(path.c_str(), W_OK) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The file aside is made anew, never opened through a link or into a
    // device: a regular one left by an earlier run goes first (its name only;
    // a file it shares with another name stays as it is).
    std::string aside = path + ".new";
    if (!neighbour_ok(aside, error)) return false;
    if (unlink(aside.c_str()) != 0 && errno != ENOENT) {
        error = aside + ": " + std::strerror(errno);
        return false;
    }
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        error = aside + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
            unlink(aside.c_str());
        }
        return false;
    }
    // The new file takes the old one's place with its permissions.
    if (replacing && fchmod(fileno(f), old.st_mode & 07777) != 0) {
        error = aside + ": " + std::strerror(errno);
        std::fclose(f);
        std::remove(aside.c_str());
        return false;
    }
    std::fprintf(f, "all03-sim-chip 1\nchip %s\n", chip.c_str());
    for (const auto& [name, v] : values) std::fprintf(f, "value %s %ld\n", name.c_str(), v);
    for (const auto& [name, bytes] : memories) {
        std::fprintf(f, "memory %s %zu\n", name.c_str(), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::fprintf(f, "%02x", bytes[i]);
            if (i % 32 == 31 || i + 1 == bytes.size()) std::fputc('\n', f);
        }
    }
    std::fputs("end\n", f);
    bool ok = std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        error = aside + ": write failed: " + std::strerror(errno);
        std::remove(aside.c_str());
        return false;
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(aside.c_str());
        return false;
    }
    return true;
}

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
        error = errno == ELOOP ? lock_path + " is a symbolic link, not a regular file: it is left alone; remove it"
                               : lock_path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = lock_path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {  // one put there since the look above
        error = lock_path + " is " + kind_of(st.st_mode) + ", not a regular file: it is left alone; remove it";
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
