// The chip-state file: what a simulated chip keeps between runs.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "chip_state.h"
#include "rig.h"

namespace {

TEST(ChipState, SavesAndLoadsValuesAndMemories) {
    sim::ChipState s;
    s.chip = "at90s8515";
    s.values = {{"lb1", 0}, {"spien", 1}};
    s.memories["flash"] = std::vector<uint8_t>(70, 0xff);
    s.memories["flash"][0] = 0x00;
    s.memories["flash"][69] = 0x5a;
    s.memories["empty"] = {};
    const std::string path = simtest::state_path();
    std::string error;
    ASSERT_TRUE(s.save(path, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".new")) << "written aside, then renamed";

    sim::ChipState t;
    t.values["stale"] = 1;
    ASSERT_TRUE(t.load(path, error)) << error;
    EXPECT_EQ(t.chip, s.chip);
    EXPECT_EQ(t.values, s.values);
    EXPECT_EQ(t.memories, s.memories);
}

TEST(ChipState, RejectsMalformedFilesWithTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", ":1: not a simulated chip state file"},
        {"all03-sim-chip 2\nchip x\nend\n", ":1: not a simulated chip state file"},
        {"all03-sim-chip 1\nchip x\n", "no end line"},
        {"all03-sim-chip 1\nend\n", "no chip line"},
        {"all03-sim-chip 1\nchip x\nvalue lb1\nend\n", ":3: malformed value line"},
        {"all03-sim-chip 1\nchip x\nmemory m 4\n00ff\nend\n", "odd number of hex digits"},
        {"all03-sim-chip 1\nchip x\nmemory m 2\n0g00\nend\n", "not a hex digit"},
        {"all03-sim-chip 1\nchip x\nmemory m 2\n000000\nend\n", "too long"},
        {"all03-sim-chip 1\nchip x\nmemory m 64\n00\n", "cut short"},
        {"all03-sim-chip 1\nchip x\nfuse 1\nend\n", ":3: unknown line 'fuse'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = simtest::state_path();
        std::ofstream(path) << c.text;
        sim::ChipState s;
        std::string error;
        EXPECT_FALSE(s.load(path, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    sim::ChipState s;
    std::string error;
    EXPECT_FALSE(s.load(simtest::state_path("missing"), error));
    EXPECT_NE(error.find("missing.state"), std::string::npos) << error;
}

}  // namespace
