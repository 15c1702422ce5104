// scripts/check-includes on a copy of src/ with one breach of the layering
// planted in it: the check names the file at fault and fails; on the copy
// as it is, it passes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_child.h"

namespace fs = std::filesystem;

namespace {

// Each row of a table becomes one test. The fixture copies src/ into a new temporary directory,
// the test appends the row's lines to files in that copy, then runs the script from the real
// source tree against the copy and compares exit status and output with the row. Rows share no
// state, since every test gets its own copy, and the sources themselves are not written to.
struct Plant {
    std::string file;  // below src/
    std::string line;  // appended to it
};

struct Breach {
    const char* name;
    std::vector<Plant> plants;
    // Order is not checked and further output is allowed, so a row passes as long as every text
    // turns up somewhere.
    std::vector<std::string> said;  // each appears in what the check prints
    // Compared exactly: 1 for a forbidden include, 2 when the dependencies cannot be worked out,
    // so one kind of failure cannot pass for the other.
    int status;
};

const Breach kBreaches[] = {
    {"Nothing", {}, {}, 0},
    {"HostReachesPlatformInternalsByARelativePath",
     {{"logon/logon.cpp", "#include \"../platform/pc/machine.h\""}},
     {"src/logon/logon.cpp: reaches src/platform/pc/machine.h (logon may not include pc)"},
     1},
    {"LinuxHeaderInDosH",
     {{"platform/dos.h", "#include <sys/stat.h>"}},
     {"src/platform/dos.h: includes <sys/stat.h>"},
     1},
    {"LinuxHeaderInConioH",
     {{"platform/conio.h", "#include <unistd.h>"}},
     {"src/platform/conio.h: includes <unistd.h>"},
     1},
    {"ProgramHeaderPullsInADevice",
     {{"platform/conio.h", "#include \"platform/pc/console.h\""}},
     {"src/platform/conio.h: reaches src/platform/pc/console.h (api may not include pc)"},
     1},
    {"XmodemIncludesTheSerialDriver",
     {{"xmodem/xmodem.h", "#include \"serial/com.h\""}},
     {"src/xmodem/xmodem.h: reaches src/serial/com.h (xmodem may not include serial)"},
     1},
    // pc -> line -> dos, and dos -> pc as it may.
    {"ThreeFolderCycleInThePlatform",
     {{"platform/pc/uart8250.h", "#include \"platform/line/hayes.h\""},
      {"platform/line/lend.cpp", "#include \"platform/dos/sandbox.h\""}},
     {"src/platform/pc/uart8250.h: reaches src/platform/line/hayes.h (pc may not include line)",
      "src/platform/line/lend.cpp: reaches src/platform/dos/sandbox.h (line may not include dos)"},
     1},
    {"HostFoldersBothWays",
     {{"config/records.cpp", "#include \"console/timer.h\""}},
     {"src/config/records.cpp: reaches src/console/timer.h (config may not include console)"},
     1},
    {"DependenciesThatCannotBeComputed",
     {{"host/menu.cpp", "#include \"host/no_such_header.h\""}},
     {"cannot check the layering"},
     2},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Breach;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const Breach& breach, std::ostream* os) {
    *os << breach.name;
}

class Layering : public testing::TestWithParam<Breach> {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kvlayers.XXXXXX").string();
        // mkdtemp overwrites the X's in place, which is why it gets the string's own buffer and
        // tree_ is set only afterwards.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        tree_ = templ;
        fs::copy(fs::path(KV_SOURCE_DIR) / "src", tree_ / "src", fs::copy_options::recursive);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(tree_, ignored);
    }
    fs::path tree_;
};

TEST_P(Layering, TheCheckSeesWhatWasPlanted) {
    const Breach& breach = GetParam();
    for (const Plant& plant : breach.plants) {
        // Append mode creates a file that does not exist, so a misspelt name in an existing folder
        // passes the assertion below.
        std::ofstream out(tree_ / "src" / plant.file, std::ios::app);
        ASSERT_TRUE(out) << plant.file;
        // The leading newline puts the directive on a line of its own even if the file lacks a
        // final one.
        out << "\n" << plant.line << "\n";
    }
    kve2e::Child check({"env", std::string("KV_BUILD_DIR=") + KV_BUILD_DIR,
                        std::string(KV_SOURCE_DIR) + "/scripts/check-includes", "--tree",
                        tree_.string()});
    ASSERT_TRUE(check.wait_end(240)) << check.out;
    EXPECT_EQ(check.exit_code(), breach.status) << check.out;
    for (const std::string& text : breach.said)
        EXPECT_NE(check.out.find(text), std::string::npos) << text << "\nin:\n" << check.out;
    if (breach.plants.empty()) {
        EXPECT_EQ(check.out, "");
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Breaches, Layering, testing::ValuesIn(kBreaches),
                         [](const testing::TestParamInfo<Breach>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
