#include "chip_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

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

}  // namespace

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
    std::string aside = path + ".new";
    std::FILE* f = std::fopen(aside.c_str(), "w");
    if (!f) {
        error = aside + ": " + std::strerror(errno);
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

// The locks this process holds: one open lock file each, shared by every
// StateFileLock on it. The lock keeps other programs off the file; within
// one program a new chip may take the file before the old one lets go.
struct HeldLock {
    dev_t dev;
    ino_t ino;
    pid_t pid;  // a forked child inherits the table, not the locks
    int fd;
    int users;
};

std::vector<HeldLock>& held_locks() {
    // Never destroyed: a chip held by a static (the platform's card) lets go
    // of its lock at exit, after the statics of this file are gone.
    static std::vector<HeldLock>* held = new std::vector<HeldLock>;
    return *held;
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

bool StateFileLock::acquire(const std::string& path, std::string& error) {
    release();
    const std::string lock_path = path + ".lock";
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);  // one left by a user who can write there
    if (fd < 0) {
        if (errno == EACCES || errno == EROFS || errno == EPERM || errno == ENOENT) return true;
        error = lock_path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = lock_path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    for (HeldLock& h : held_locks()) {
        if (h.dev == st.st_dev && h.ino == st.st_ino && h.pid == getpid()) {
            close(fd);
            ++h.users;
            fd_ = h.fd;
            return true;
        }
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        std::string holder;
        char buf[32] = {};
        if (e == EWOULDBLOCK && pread(fd, buf, sizeof buf - 1, 0) > 0) {
            long pid = std::strtol(buf, nullptr, 10);
            if (pid > 0) holder = " (process " + std::to_string(pid) + ")";
        }
        close(fd);
        error = e == EWOULDBLOCK ? "state file " + path + " is in use by another program" + holder
                                 : lock_path + ": " + std::strerror(e);
        return false;
    }
    // Who holds it, for the message of the one refused. Best effort: a lock
    // file opened read-only keeps the last holder's number.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
        ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;
    }
    held_locks().push_back({st.st_dev, st.st_ino, getpid(), fd, 1});
    fd_ = fd;
    return true;
}

void StateFileLock::release() {
    if (fd_ < 0) return;
    std::vector<HeldLock>& held = held_locks();
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->fd == fd_ && it->pid == getpid()) {
            if (--it->users == 0) {
                close(fd_);  // the lock goes with the last descriptor of the open file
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
