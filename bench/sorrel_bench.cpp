// Programming and verifying a whole AT90S8515 (8 KB flash and 512 bytes of
// EEPROM) with sorrel's commands on the simulated card: real time, the
// virtual time the chip sees, and that virtual time against the sum of the
// datasheet's write times (every byte 4 ms), the bound a programmer without
// polling would need.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "all03.h"
#include "card.h"
#include "chips.h"
#include "memory.h"
#include "models.h"
#include "platform.h"
#include "sim_backend.h"
#include "sleep.h"

namespace {

constexpr double write_ms = 4.0;  // AT90S8515 flash and EEPROM byte write, datasheet
constexpr double datasheet_bound_s = (4096.0 * 2 + 512.0) * write_ms / 1000.0;

// Standard output goes to a file while the commands run, so that their
// progress lines stay out of the report and their results can be checked.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        file_ = std::tmpfile();
        dup2(fileno(file_), 1);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::fclose(file_);
    }
    std::string text() {
        std::fflush(stdout);
        std::string s;
        std::rewind(file_);
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
        return s;
    }

private:
    int saved_;
    std::FILE* file_;
};

void fill_images() {
    // No erased bytes (each costs a write) and a few 0x7F and 0x80 bytes
    // (fixed waits), as in real code and data.
    uint32_t x = 1;
    for (unsigned w = 0; w < 4096; ++w) {
        x = x * 1103515245u + 12345u;
        uint16_t v = static_cast<uint16_t>(x >> 8);
        if ((v & 0xff) == 0xff) v = static_cast<uint16_t>(v ^ 0x01);
        if ((v >> 8) == 0xff) v = static_cast<uint16_t>(v ^ 0x0100);
        sorrel::flash[w] = v;
    }
    for (unsigned a = 0; a < 512; ++a) {
        x = x * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(x >> 16);
        sorrel::eeprom[a] = b == 0xff ? 0x80 : b;
    }
}

void BM_ProgramAndVerifyAt90s8515(benchmark::State& state) {
    platform::use_key_source([] { return static_cast<int>('\n'); });  // Enter at every prompt
    sorrel::select_model_8515();
    fill_images();
    double virtual_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::Card card;
        sim::Options options;
        std::string error;
        card.insert(sim::make_chip("at90s8515", options, error));
        platform::SimBackend backend(card, 0);
        platform::use_backend(&backend);
        all03_init_h();
        if (get_one_ms() == 0 && test_timer() != 0) {
            state.SkipWithError("calibration failed");
            break;
        }
        const uint64_t start_ns = card.now();
        state.ResumeTiming();

        std::string out;
        {
            QuietStdout quiet;
            sorrel::write_program_memory();
            sorrel::verify_program_memory();
            sorrel::write_eeprom_memory();
            sorrel::verify_eeprom_memory();
            out = quiet.text();
        }

        state.PauseTiming();
        virtual_s = static_cast<double>(card.now() - start_ns) / 1e9;
        if (out.find("\nNo errors!\nOK\n") == std::string::npos || out.find("\nNo errors!OK\n") == std::string::npos)
            state.SkipWithError("the chip does not verify");
        platform::use_backend(nullptr);
        state.ResumeTiming();
    }
    state.counters["virtual_s"] = virtual_s;
    state.counters["datasheet_bound_s"] = datasheet_bound_s;
    state.counters["virtual_vs_bound"] = virtual_s / datasheet_bound_s;
    platform::use_key_source(nullptr);
}
BENCHMARK(BM_ProgramAndVerifyAt90s8515)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
