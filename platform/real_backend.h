// The real ALL03 card through raw I/O port access on Linux x86, and the
// wall-clock tick.
#pragma once

#include <cstdint>

#include <sys/types.h>

#include "platform.h"

namespace platform {

class RealBackend : public Backend {
public:
    // Asks for access to every port the program may use (any 16-bit base);
    // the caller drops raised privileges next. Without access it says why on
    // standard error and behaves as an empty bus: reads give 0xFF, writes are lost.
    RealBackend();
    void out(uint16_t port, uint8_t value) override;
    uint8_t in(uint16_t port) override;
    int32_t ticks() override;
    void step() override;
    bool signal_safe() const override { return true; }  // one raw port write

private:
    bool access_ = false;
};

// Nanoseconds since local midnight, now: the PC's time of day, which both
// backends' ticks count from.
uint64_t local_time_of_day_ns();

// A program running set-uid or set-gid goes back to the user's own ids, so
// that every file it touches is touched with the user's rights. When a call
// fails the program ends (end_program, exit_bad_setting).
void drop_privileges();

// Tests: the id calls drop_privileges makes, to make one of them fail.
struct IdCalls {
    int (*getresuid)(uid_t*, uid_t*, uid_t*);
    int (*setresuid)(uid_t, uid_t, uid_t);
    int (*getresgid)(gid_t*, gid_t*, gid_t*);
    int (*setresgid)(gid_t, gid_t, gid_t);
};
void use_id_calls(const IdCalls& calls);

}  // namespace platform
