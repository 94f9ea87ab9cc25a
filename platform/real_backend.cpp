#include "real_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "clock.h"
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <sys/io.h>
#define ALL03_X86 1
#endif

namespace platform {

namespace {

// A busy-loop step: a short spin, so that a millisecond is a few thousand
// steps, as on the PCs the programs were made for, and the calibration
// ends in its middle passes (an empty call would be too fast for it).
constexpr int pauses_per_step = 12;

}  // namespace

RealBackend::RealBackend() {
#ifdef ALL03_X86
    // Ports above 0x3FF (any 16-bit base) need the I/O privilege level.
    if (iopl(3) == 0) {
        access_ = true;
    } else {
        int e = errno;
        std::fprintf(stderr,
                     "all03: no access to the I/O ports (%s); set ALL03_SIM=<chip> to use the simulated card\n",
                     e == ENOSYS ? "not implemented on this system" : std::strerror(e));
    }
#else
    std::fprintf(stderr, "all03: no I/O ports on this machine; set ALL03_SIM=<chip> to use the simulated card\n");
#endif
}

namespace {

IdCalls id_calls{::getresuid, ::setresuid, ::getresgid, ::setresgid};

[[noreturn]] void drop_failed(const char* call, int e) {
    const std::string why = std::string("cannot drop the raised privileges (") + call + ": " + std::strerror(e) + ")";
    end_program(exit_bad_setting, why.c_str());
}

}  // namespace

void use_id_calls(const IdCalls& calls) { id_calls = calls; }

// The group first, while the user id may still change it; the saved ids go
// too, so that the raised ones cannot come back. A program that keeps them
// would read and write the user's files as root: it ends instead.
void drop_privileges() {
    gid_t rg, eg, sg;
    if (id_calls.getresgid(&rg, &eg, &sg) != 0) drop_failed("getresgid", errno);
    if ((eg != rg || sg != rg) && id_calls.setresgid(rg, rg, rg) != 0) drop_failed("setresgid", errno);
    uid_t ru, eu, su;
    if (id_calls.getresuid(&ru, &eu, &su) != 0) drop_failed("getresuid", errno);
    if ((eu != ru || su != ru) && id_calls.setresuid(ru, ru, ru) != 0) drop_failed("setresuid", errno);
}

void RealBackend::out(uint16_t port, uint8_t value) {
#ifdef ALL03_X86
    if (access_) outb(value, port);
#else
    (void)port;
    (void)value;
#endif
}

uint8_t RealBackend::in(uint16_t port) {
#ifdef ALL03_X86
    if (access_) return inb(port);
#else
    (void)port;
#endif
    return 0xff;
}

int32_t RealBackend::ticks() { return sim::ticks_at(local_time_of_day_ns()); }

uint64_t local_time_of_day_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t t = ts.tv_sec;
    tm local;
    localtime_r(&t, &local);
    uint64_t s = static_cast<uint64_t>(local.tm_hour) * 3600 + static_cast<uint64_t>(local.tm_min) * 60 +
                 static_cast<uint64_t>(local.tm_sec);
    return s * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void RealBackend::step() {
#ifdef ALL03_X86
    for (int i = 0; i < pauses_per_step; ++i) _mm_pause();
#endif
}

}  // namespace platform
