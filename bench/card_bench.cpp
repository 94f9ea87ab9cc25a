// Register accesses per second of real time on the simulated card with an
// empty socket: the cost every simulated program pays per port operation.
#include <benchmark/benchmark.h>

#include "card.h"

namespace {

// A pin change as the library makes it: id port, then the latch byte.
void BM_LatchWrite(benchmark::State& state) {
    sim::Card card;
    uint8_t v = 0;
    for (auto _ : state) {
        card.out(0x2e0, 0xe1);
        card.out(0x2e2, v ^= 0x08);
    }
    state.counters["accesses/s"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LatchWrite);

// A pin read: id port, then the level byte from the data port.
void BM_LatchRead(benchmark::State& state) {
    sim::Card card;
    for (auto _ : state) {
        card.out(0x2e0, 0xe0);
        benchmark::DoNotOptimize(card.in(0x2e2));
    }
    state.counters["accesses/s"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LatchRead);

}  // namespace

BENCHMARK_MAIN();
