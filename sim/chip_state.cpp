/*
 * Turns a ChipState into its text file and back, and settles which real file a path names.
 * resolve_state_path finds the file behind links, load parses it line by line, and save writes a
 * complete new copy beside it before renaming that into place. Failures come back as false with a
 * message that names the path, and for a malformed file also the line. The objects hold no lock
 * and no open file between calls.
 */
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
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Takes capitals too, though save writes lower case. The -1 lets load tell a bad character from
// the digit 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a file that is no regular file is, for the message that refuses it.
std::string kind_of(mode_t mode) {
    // Matches only a mode that came from lstat, since stat reports what a link points to.
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool not_regular_file(const std::string& path) {
    struct stat st;
    // A link to a regular file passes because stat follows it. A missing path gives false as well,
    // so load goes on to its own open and reports that error.
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string left_alone(const std::string& path, mode_t mode) {
    return path + " is " + kind_of(mode) + ", not a regular file: it is left alone; remove it";
}

bool neighbour_ok(const std::string& path, std::string& error) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    error = left_alone(path, st.st_mode);
    return false;
}

bool resolve_state_path(const std::string& path, std::string& real, std::string& error) {
    std::string p = path;
    // Each pass follows one link whose target is missing; the count ends a chain that never
    // settles.
    for (int hops = 0; hops < 40; ++hops) {
        if (char* r = realpath(p.c_str(), nullptr)) {
            real = r;
            std::free(r);
            return true;
        }
        // Only a missing file is worth a second look. A loop of links or a forbidden folder ends
        // here with its errno still set for the message.
        if (errno != ENOENT) break;
        // Missing: its folder must be there; the name itself may be a link
        // to a file yet to be made.
        const size_t slash = p.find_last_of('/');
        // "chips/a.st" splits into "chips" and "a.st", "a.st" into "." and "a.st", and "/a.st"
        // into "/" and "a.st".
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
        if (base.empty() || base == "." || base == "..") break;
        char* d = realpath(dir.c_str(), nullptr);
        if (!d) break;
        const std::string folder = d;
        std::free(d);
        const std::string joined = (folder == "/" ? "" : folder) + "/" + base;
        char target[PATH_MAX];
        // readlink adds no terminating zero, so one byte is held back for it.
        const ssize_t n = readlink(joined.c_str(), target, sizeof target - 1);
        if (n < 0) {
            // EINVAL means the name is there but is no link, ENOENT that nothing is there. Either
            // way the joined path is the final name.
            if (errno != EINVAL && errno != ENOENT) break;
            real = joined;  // a missing file in a folder that is there
            return true;
        }
        target[n] = 0;
        // A relative target counts from the folder that holds the link, not from the program's
        // working folder.
        p = target[0] == '/' ? std::string(target) : folder + "/" + target;
        // The last pass ends without a failed call, so errno is set by hand for the message below.
        if (hops == 39) errno = ELOOP;
    }
    error = path + ": " + std::strerror(errno);
    return false;
}

bool ChipState::load(const std::string& path, std::string& error) {
    // A device or a pipe may never end a line or the file, and opening a
    // FIFO waits for a writer: only a regular file is read.
    if (not_regular_file(path)) {
        error = path + ": not a regular file";
        return false;
    }
    std::ifstream f(path);
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The old contents go before parsing starts, so a load that fails later leaves the object
    // partly filled. Callers should load into a spare object, as ModelChip::open_state does.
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
            // The size is bounded to 16 MiB before the reserve below, so a damaged number cannot
            // ask for a huge block.
            if (!(in >> name >> size) || size < 0 || size > (1L << 24))
                return bad("malformed memory line");
            std::vector<uint8_t> bytes;
            bytes.reserve(static_cast<size_t>(size));
            // Lines may have any even length here, and a size of 0 reads no data line at all.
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
            // Only a last line that overshoots gets here: a size of 33 with two lines of 32 bytes
            // ends at 64.
            if (static_cast<long>(bytes.size()) != size) return bad("memory " + name + " is too long");
            memories[name] = std::move(bytes);
        } else if (word == "end") {
            // Whatever follows the end line is not read.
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
    // A rename needs write permission on the folder only, so the file's own permission has to be
    // asked for separately.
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
    // O_EXCL makes the open fail if the name has come back since the unlink, instead of writing
    // into someone else's file.
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        error = aside + ": " + std::strerror(errno);
        // When fdopen fails the descriptor is still open and the empty file exists, so both are
        // removed here.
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
        // A memory of 40 bytes gives lines of 32 and 8 bytes; an empty one gives none, which
        // matches what load expects.
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::fprintf(f, "%02x", bytes[i]);
            if (i % 32 == 31 || i + 1 == bytes.size()) std::fputc('\n', f);
        }
    }
    std::fputs("end\n", f);
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file. ferror also catches a failure in the earlier prints, whose results are not
    // looked at.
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

}  // namespace sim
