// Every program's whole-chip round trip on the simulated card, each on its
// largest chip: the image loaded, the chip erased (where the program has an
// erase), programmed and verified, by the program's own main with keys as
// a user types them. Counters: the virtual time of the run, the sum of the
// datasheet's write times for that chip (the bound of a programmer that
// waits no longer than the chip needs) and the one over the other. Real
// time includes the start-up calibration, as a run of the program does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "card.h"
#include "chips.h"
#include "platform.h"
#include "sim_backend.h"

namespace borage { int main(int, char**); }
namespace chervil { int main(int, char**); }
namespace fennel { int main(int, char**); }
namespace mallow { int main(int, char**); }
namespace sorrel { int main(int, char**); }
namespace tansy { int main(int, char**); }
namespace yarrow { int main(int, char**); }

namespace {

constexpr double ms = 1e-3;  // seconds

// Standard output goes to a file while the program runs, so that its
// screens stay out of the report and its results can be checked.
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

// Pseudo-random bytes, none erased (an erased byte is skipped, not
// written); `word14`: 14-bit words, low byte first, as a PIC's memory holds.
std::string image(size_t bytes, uint32_t seed, bool word14 = false) {
    std::string s;
    uint32_t x = seed;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(x >> 16);
        if (word14 && i % 2) b &= 0x3f;
        if (b == 0xff) b = 0x7e;
        s += static_cast<char>(b);
    }
    return s;
}

struct RoundTrip {
    int (*main)(int, char**);
    const char* program;
    const char* chip;
    std::vector<std::string> args;                 // before the image files
    std::vector<std::pair<size_t, bool>> images;   // bytes, 14-bit words
    std::string keys;
    double datasheet_s;  // the chip's erase and write times, summed
    const char* verified;  // what the output holds once per verify that found no error
    int verifies;
};

// A chip command: Enter at the insert prompt and at the wait that follows.
std::string command(char key) { return std::string(1, key) + "\n\n"; }
std::vector<RoundTrip> round_trips() {
    return {
        // AT90S8515, serial: chip erase tWD_ERASE 18 ms, every flash and
        // EEPROM byte tWD_FLASH, tWD_EEPROM 4 ms.
        {sorrel::main, "sorrel", "at90s8515", {}, {{8192, false}, {512, false}},
         "2\n\n" + command('E') + command('P') + command('V') + "4\x01" + command('F') + command('U') + "q",
         18 * ms + (8192 + 512) * 4 * ms, "No errors!", 2},
        // AT89S52: chip erase 500 ms, every byte tWC 0.5 ms.
        {fennel::main, "fennel", "at89s52", {}, {{8192, false}}, "2\n\n" + command('E') + command('P') + command('V') + "q",
         500 * ms + 8192 * 0.5 * ms, "No errors!", 1},
        // AT90S8515, parallel: chip erase tWLWH_CE 5 ms, every flash word
        // and EEPROM byte tWLRH 0.7 ms.
        {borage::main, "borage", "at90s8515", {}, {{8192, false}, {512, false}},
         "2\n\n" + command('E') + command('P') + command('V') + "4\x01" + command('F') + command('U') + "q",
         5 * ms + (4096 + 512) * 0.7 * ms, "Errors: 0", 2},
        // AT89C52: chip erase 10 ms, every byte 1.5 ms.
        {yarrow::main, "yarrow", "at89c52", {}, {{8192, false}}, "2\n\n" + command('E') + command('P') + command('V') + "q",
         10 * ms + 8192 * 1.5 * ms, "Errors: 0", 1},
        // AT89C4051: chip erase 10 ms, every byte tWC 1.2 ms.
        {mallow::main, "mallow", "at89c4051", {"-40"}, {{4096, false}}, "E\n2\n\n" + command('P') + command('V') + "q",
         10 * ms + 4096 * 1.2 * ms, "No errors", 1},
        // PIC16F84: chip erase one cycle, every program word and EEPROM byte
        // one programming cycle of 10 ms (the PIC16F83/84 programming guide).
        {tansy::main, "tansy", "pic16f84", {}, {{2048, true}, {64, false}},
         "2\n\n" + command('E') + command('P') + command('V') + "4\x01" + command('F') + command('U') + "q",
         10 * ms + (1024 + 64) * 10 * ms, "No errors @5.5V!", 4},  // programming verifies too
        // 27C512A: every byte one tPW pulse of 100 us; no erase (UV).
        {chervil::main, "chervil", "27c512a", {}, {{65536, false}}, "TBq\n2\n\n" + command('P') + command('V') + "q",
         65536 * 0.1 * ms, "No errors", 1},
    };
}

void BM_RoundTrip(benchmark::State& state, const RoundTrip& rt) {
    char dir_template[] = "/tmp/round_trip_bench.XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    std::vector<std::string> files;
    for (size_t i = 0; i < rt.images.size(); ++i) {
        files.push_back(dir + "/image" + std::to_string(i) + ".bin");
        std::FILE* f = std::fopen(files.back().c_str(), "wb");
        const std::string bytes = image(rt.images[i].first, static_cast<uint32_t>(i + 1), rt.images[i].second);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // The second image (EEPROM) is named at its prompt: 0x01 marks where.
    std::string keys = rt.keys;
    if (files.size() > 1) {
        const size_t at = keys.find('\x01');
        keys.replace(at, 1, std::string(40, '\x7f') + files[1] + "\n\n");
    }
    double virtual_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::Card card;
        sim::Options options;
        std::string error;
        card.insert(sim::make_chip(rt.chip, options, error));
        platform::SimBackend backend(card, 0);
        platform::use_backend(&backend);
        size_t next = 0;
        platform::use_key_source([&]() -> int { return next < keys.size() ? static_cast<unsigned char>(keys[next++]) : -1; });
        std::vector<std::string> args{rt.program};
        args.insert(args.end(), rt.args.begin(), rt.args.end());
        args.push_back(files[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        state.ResumeTiming();

        int code;
        std::string out;
        {
            QuietStdout quiet;
            code = rt.main(static_cast<int>(args.size()), argv.data());
            out = quiet.text();
        }

        state.PauseTiming();
        virtual_s = static_cast<double>(card.now()) / 1e9;
        int verified = 0;
        for (size_t at = out.find(rt.verified); at != std::string::npos; at = out.find(rt.verified, at + 1)) ++verified;
        const bool failed = code != 0 || next != keys.size() || verified != rt.verifies || !card.damage().empty();
        platform::use_key_source(nullptr);
        platform::use_backend(nullptr);
        state.ResumeTiming();
        if (failed) {
            std::fprintf(stderr, "%s: exit %d, %zu of %zu keys read, %d of %d verifies clean; the output ends:\n%s\n",
                         rt.program, code, next, keys.size(), verified, rt.verifies,
                         out.substr(out.size() > 1500 ? out.size() - 1500 : 0).c_str());
            state.SkipWithError("the round trip did not verify");
            break;
        }
    }
    for (const std::string& f : files) std::remove(f.c_str());
    rmdir(dir.c_str());
    state.counters["virtual_s"] = virtual_s;
    state.counters["datasheet_s"] = rt.datasheet_s;
    state.counters["virtual_vs_datasheet"] = virtual_s / rt.datasheet_s;
}

const bool registered = [] {
    static const std::vector<RoundTrip> all = round_trips();
    for (const RoundTrip& rt : all)
        benchmark::RegisterBenchmark((std::string("RoundTrip/") + rt.program + "/" + rt.chip).c_str(), BM_RoundTrip, rt)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
