// Where the tests keep their files: $ALL03_TEST_TMP, else test-tmp beside
// the built programs ($ALL03_BIN/../test-tmp, one folder per build tree),
// else /tmp/all03-test.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace all03test {

inline std::filesystem::path test_tmp_root() {
    if (const char* tmp = std::getenv("ALL03_TEST_TMP")) return tmp;
    if (const char* bin = std::getenv("ALL03_BIN")) return std::filesystem::path(bin).parent_path() / "test-tmp";
    return "/tmp/all03-test";
}

}  // namespace all03test
