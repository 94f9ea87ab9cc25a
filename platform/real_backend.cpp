#include "real_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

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
    // The ports are open now; keys and files are the user's.
    drop_privileges();
}

// The saved ids go too, so that the raised ones cannot come back.
void drop_privileges() {
    gid_t rg, eg, sg;
    if (getresgid(&rg, &eg, &sg) == 0 && (eg != rg || sg != rg) && setresgid(rg, rg, rg) != 0)
        std::perror("all03: setresgid");
    uid_t ru, eu, su;
    if (getresuid(&ru, &eu, &su) == 0 && (eu != ru || su != ru) && setresuid(ru, ru, ru) != 0)
        std::perror("all03: setresuid");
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
