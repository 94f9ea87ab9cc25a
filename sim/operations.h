// The self-timed operations of a chip's core: one at a time, each lasting
// its datasheet time scaled by wtime (options.h), or, held, as long as a
// pulse. An operation takes effect when it completes; cut off (a power
// loss, the end of a port's mode), a byte being written is left as old AND
// new, an erase leaves the first part of the memories erased and the rest
// as it was, values unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct ByteWrite {
    std::vector<uint8_t>* mem;
    size_t index;
    uint8_t result;   // what the byte holds when done
    uint8_t written;  // what the instruction carried
};

class Operations {
public:
    // Sets a value (lock or fuse bits) when an operation completes.
    using SetValue = std::function<void(const std::string&, long)>;

    // `wtime` scales every datasheet time; `never`: no operation ever ends.
    Operations(double wtime, bool never) : wtime_(wtime), never_(never) {}

    bool busy() const { return op_.kind != Kind::none; }
    bool holding() const { return busy() && op_.held; }
    // A chip erase, timed or held, is under way.
    bool erasing() const { return op_.kind == Kind::erase; }
    // Starts at `now`; `ns` is the datasheet time.
    void start_write(std::vector<ByteWrite> bytes, double ns, uint64_t now);
    void start_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> to_one, double ns, uint64_t now);
    void start_value_write(std::vector<std::pair<std::string, long>> values, double ns, uint64_t now);
    // Held: takes effect when release comes after at least `min_ns` (scaled).
    void hold_erase(std::vector<std::vector<uint8_t>*> mems, std::vector<std::string> to_one, double min_ns,
                    uint64_t now);
    void hold_value_write(std::vector<std::pair<std::string, long>> values, double min_ns, uint64_t now);

    // A timed operation that has run out by `now`: true when there was one.
    bool ran_out(uint64_t now) const { return busy() && !op_.held && op_.end <= now; }
    // One that will end of itself (not held, not wtime=never).
    bool ends() const { return op_.end != never_ns; }
    // The pulse of a held operation ends at `now`: it completes when it
    // lasted long enough, else it does nothing. True when a memory changed.
    bool release(uint64_t now, const SetValue& set_value);
    // The operation takes effect; true when a memory changed.
    bool complete(const SetValue& set_value);
    // The operation is cut off at `now`; true when a memory changed.
    bool abort(uint64_t now);

    // True while byte `index` of `mem` is being written.
    bool writing(const std::vector<uint8_t>& mem, size_t index) const;
    uint8_t written_byte() const { return op_.bytes.empty() ? 0 : op_.bytes.front().written; }
    // True at `now` in the first half of the operation's time.
    bool first_half(uint64_t now) const { return now < op_.half; }
    // The byte as stored at `now`, taking an erase in progress into account.
    uint8_t stored(const std::vector<uint8_t>& mem, size_t index, uint64_t now) const;

private:
    static constexpr uint64_t never_ns = UINT64_MAX;
    enum class Kind { none, bytes, erase, values };
    struct Op {
        Kind kind = Kind::none;
        bool held = false;
        uint64_t start = 0;
        uint64_t end = 0;   // never_ns: never, or (held) until released
        uint64_t half = 0;  // time of the second half
        uint64_t min = 0;   // held: the shortest pulse that works
        std::vector<ByteWrite> bytes;
        std::vector<std::vector<uint8_t>*> mems;
        std::vector<std::string> to_one;
        std::vector<std::pair<std::string, long>> values;
    };

    void begin(Kind kind, double ns, uint64_t now);
    void hold();
    size_t erased_bytes(uint64_t now) const;

    double wtime_;
    bool never_;
    Op op_;
};

}  // namespace sim
