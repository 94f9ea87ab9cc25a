// What each program does on the wire in an erase, program and verify of a
// whole chip, with the simulated start time fixed so that the calibration
// and every wait repeat: the port trace must be byte for byte the one kept
// in fixtures/<program>.wire. Changes to the simulator's speed must leave
// it alone; a change meant to alter the wire regenerates the fixtures:
//
//     ALL03_REGENERATE_TRACES=1 ctest --test-dir build -R WireTrace
//
// A trace runs to millions of lines, so a fixture keeps its line count, a
// hash of every block of lines and the first lines verbatim; a mismatch
// names the first line (in the first lines) or the first block that differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

constexpr size_t block_lines = 1024;
constexpr size_t head_lines = 100;

struct Summary {
    size_t lines = 0;
    std::vector<uint64_t> blocks;  // FNV-1a of each block of lines, line feeds included
    std::vector<std::string> head;
};

Summary summarise(const std::string& trace_path) {
    Summary s;
    std::ifstream in(trace_path);
    std::string line;
    uint64_t h = 0;
    while (std::getline(in, line)) {
        if (s.lines % block_lines == 0) h = 14695981039346656037ull;
        for (unsigned char c : line + '\n') h = (h ^ c) * 1099511628211ull;
        if (s.head.size() < head_lines) s.head.push_back(line);
        ++s.lines;
        if (s.lines % block_lines == 0) s.blocks.push_back(h);
    }
    if (s.lines % block_lines) s.blocks.push_back(h);
    return s;
}

std::string fixture_text(const std::string& what, const Summary& s) {
    std::ostringstream o;
    o << "# " << what << "\n# regenerate: ALL03_REGENERATE_TRACES=1 ctest --test-dir build -R WireTrace\n";
    o << "lines " << s.lines << "\nblock " << block_lines << "\nhashes " << s.blocks.size() << "\n";
    char buf[24];
    for (uint64_t b : s.blocks) {
        std::snprintf(buf, sizeof buf, "%016llx\n", static_cast<unsigned long long>(b));
        o << buf;
    }
    o << "head " << s.head.size() << "\n";
    for (const std::string& l : s.head) o << l << "\n";
    return o.str();
}

// false when the text is not a fixture.
bool parse_fixture(const std::string& text, Summary& s) {
    std::istringstream in(text);
    std::string line, word;
    size_t n = 0, block = 0;
    while (std::getline(in, line) && line.rfind("#", 0) == 0) {
    }
    std::istringstream l1(line);
    if (!(l1 >> word >> s.lines) || word != "lines") return false;
    if (!(in >> word >> block) || word != "block" || block != block_lines) return false;
    if (!(in >> word >> n) || word != "hashes") return false;
    for (size_t i = 0; i < n; ++i) {
        if (!(in >> word)) return false;
        s.blocks.push_back(std::strtoull(word.c_str(), nullptr, 16));
    }
    if (!(in >> word >> n) || word != "head") return false;
    std::getline(in, line);
    for (size_t i = 0; i < n && std::getline(in, line); ++i) s.head.push_back(line);
    return s.head.size() == n;
}

// Empty when the traces agree, else where they first differ.
std::string first_difference(const Summary& want, const Summary& got, const std::string& trace_path) {
    for (size_t i = 0; i < want.head.size() && i < got.head.size(); ++i)
        if (want.head[i] != got.head[i])
            return "line " + std::to_string(i + 1) + ": expected \"" + want.head[i] + "\", got \"" + got.head[i] + "\"";
    for (size_t b = 0; b < want.blocks.size() && b < got.blocks.size(); ++b) {
        if (want.blocks[b] == got.blocks[b]) continue;
        const size_t from = b * block_lines + 1;
        std::ifstream in(trace_path);
        std::string line, shown;
        for (size_t n = 1; std::getline(in, line) && n < from + 4; ++n)
            if (n >= from) shown += "\n    " + line;
        return "lines " + std::to_string(from) + " to " + std::to_string(from + block_lines - 1) +
               " differ; the new trace there starts:" + shown;
    }
    if (want.lines != got.lines)
        return "expected " + std::to_string(want.lines) + " lines, got " + std::to_string(got.lines);
    return "";
}

// 64 pseudo-random bytes, none erased: the rest of each image stays 0xFF.
std::string image() {
    std::string s;
    uint32_t x = 7;
    for (int i = 0; i < 64; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>((x >> 16) % 255);
    }
    return s;
}

struct Round {
    const char* program;
    const char* chip;
    std::vector<std::string> args;  // before the image file
    const char* keys;               // load the image, erase, program, verify, quit
};

const Round rounds[] = {
    {"sorrel", "at90s2323", {"-t2323"}, "2\n\nE\n\nP\n\nV\n\nq"},
    {"fennel", "at89s52", {}, "2\n\nE\n\nP\n\nV\n\nq"},
    {"borage", "at90s8515", {}, "2\n\nE\n\nP\n\nV\n\nq"},
    {"yarrow", "at89c51", {"-51"}, "2\n\nE\n\nP\n\nV\n\nq"},
    {"mallow", "at89c1051", {"-10"}, "E\n2\n\nP\n\nV\n\nq"},
    {"tansy", "pic16f83", {"-t16f83"}, "2\n\nE\n\nP\n\nV\n\nq"},
    {"chervil", "27256", {}, "TAq\n2\n\nP\n\nV\n\nq"},  // an EPROM: no erase
};

void PrintTo(const Round& r, std::ostream* os) { *os << r.program << " on " << r.chip; }

class WireTrace : public ::testing::TestWithParam<Round> {};

TEST_P(WireTrace, WholeChipRoundTripIsTheKeptTrace) {
    const Round& r = GetParam();
    const std::string dir = all03test::temp_dir(r.program);
    const std::string img = dir + "/image.bin", trace = dir + "/run.trace";
    all03test::write_file(img, image());
    std::vector<std::string> args = r.args;
    args.push_back(img);
    const std::string sim = std::string(r.chip) + ",start=0,state=" + dir + "/chip.sim,trace=" + trace;
    all03test::Run run = all03test::run_on_sim(r.program, args, r.keys, sim, 300);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Summary got = summarise(trace);
    ASSERT_GT(got.lines, 0u);

    std::string what = std::string(r.program);
    for (const std::string& a : r.args) what += " " + a;
    what += " on ALL03_SIM=" + std::string(r.chip) + ",start=0: load a 64-byte image, erase, program, verify";
    const std::string fixture = std::string(ALL03_TRACE_FIXTURES) + "/" + r.program + ".wire";
    if (std::getenv("ALL03_REGENERATE_TRACES")) {
        std::ofstream(fixture) << fixture_text(what, got);
        std::remove(trace.c_str());
        GTEST_SKIP() << "regenerated " << fixture;
    }
    Summary want;
    ASSERT_TRUE(parse_fixture(all03test::read_file(fixture), want)) << fixture << " is missing or malformed";
    const std::string diff = first_difference(want, got, trace);
    EXPECT_EQ(diff, "") << "the trace of " << what << " is not the one in " << fixture;
    if (diff.empty()) std::remove(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, WireTrace, ::testing::ValuesIn(rounds),
                         [](const ::testing::TestParamInfo<Round>& i) { return std::string(i.param.program); });

}  // namespace
