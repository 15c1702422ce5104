// The machine's command line.
#include "platform/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Puts a program name at argv[0], since parse_options receives a whole argv, and hands its return
// value straight back: the tests expect 0 for an accepted command line and 1 for a refused one.
// The vector is taken by value, so the insert changes only this copy, which stays alive for the
// length of the call.
int parse(std::vector<const char*> args, platform::MachineOptions* out, std::string* error) {
    args.insert(args.begin(), "korvanel");
    return platform::parse_options(static_cast<int>(args.size()), args.data(), out, error);
}

TEST(Options, DefaultsToTelnetOnCom1) {
    platform::MachineOptions o;
    std::string error;
    ASSERT_EQ(parse({}, &o, &error), 0);
    EXPECT_EQ(o.com[0], "telnet:127.0.0.1:2323");
    EXPECT_EQ(o.com[1], "");
    EXPECT_TRUE(o.drives.empty());
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.bwrap, "");  // bwrap from PATH
    EXPECT_FALSE(o.no_sandbox);
}

TEST(Options, TakesEveryOptionInBothForms) {
    platform::MachineOptions o;
    std::string error;
    // Mixes "--name value" with "--name=value". "--drive=D=/var/x" must be split at its first
    // equals sign, leaving "D=/var/x" to be split again into letter and directory; the comma in
    // the COM4 value is passed on as it is.
    ASSERT_EQ(parse({"--com2", "tcp:0", "--com4=serial:/dev/ttyS0,crtscts", "--drive", "c=/tmp",
                     "--drive=D=/var/x", "--ssh-hostkey", "/k", "--web-root=/w", "--bwrap", "/b",
                     "--no-sandbox", "--headless", "--ssh-fingerprint", "--help", "--version"},
                    &o, &error),
              0)
        << error;
    EXPECT_EQ(o.com[0], "");  // a --comN given: COM1 has no default
    EXPECT_EQ(o.com[1], "tcp:0");
    EXPECT_EQ(o.com[3], "serial:/dev/ttyS0,crtscts");
    // An ASSERT, because the lines below index the vector. The drives keep the order of the
    // command line, and the lower-case c is stored as 'C'.
    ASSERT_EQ(o.drives.size(), 2u);
    EXPECT_EQ(o.drives[0].letter, 'C');
    EXPECT_EQ(o.drives[0].host_dir, "/tmp");
    EXPECT_EQ(o.drives[1].letter, 'D');
    EXPECT_EQ(o.drives[1].host_dir, "/var/x");
    EXPECT_EQ(o.ssh_hostkey, "/k");
    EXPECT_EQ(o.web_root, "/w");
    EXPECT_EQ(o.bwrap, "/b");
    EXPECT_TRUE(o.no_sandbox && o.headless && o.ssh_fingerprint && o.help && o.version);
}

TEST(Options, NoneLeavesAPortEmpty) {
    platform::MachineOptions o;
    std::string error;
    // Not the same as giving no option: without --com1 the port would get the telnet default, so
    // "none" has to end up as an empty string.
    ASSERT_EQ(parse({"--com1", "none"}, &o, &error), 0);
    EXPECT_EQ(o.com[0], "");
}

TEST(Options, BadOptionsNameTheOption) {
    // The second member is a piece of text the error must contain. An option that follows another
    // one is not taken as its value: "--com1 --headless" reports a missing value for --com1
    // instead of opening a port called "--headless".
    const struct {
        std::vector<const char*> args;
        const char* named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--com1"}, "--com1: missing"},
        {{"--com1", "--headless"}, "--com1: missing"},
        {{"--drive", "--com1", "none"}, "--drive: missing"},
        {{"--com5", "tcp:1"}, "--com5"},
        {{"--com2="}, "--com2"},
        {{"--drive"}, "--drive"},
        {{"--drive", "C:/tmp"}, "--drive"},
        {{"--drive", "1=/tmp"}, "--drive"},
        {{"--drive", "C="}, "--drive"},
        {{"--ssh-hostkey"}, "--ssh-hostkey"},
        {{"--ssh-hostkey="}, "--ssh-hostkey"},
        {{"--web-root"}, "--web-root"},
        {{"--bwrap"}, "--bwrap"},
        {{"--bwrap="}, "--bwrap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // Fresh for each case, so that an error left by the case before cannot satisfy the search.
        platform::MachineOptions o;
        std::string error;
        EXPECT_EQ(parse(c.args, &o, &error), 1);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // The message has to be a single line with no line end of its own.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Every option of --help is in korvanel(1), and the page names no other.
TEST(Options, TheManPageListsTheOptionsOfHelp) {
    // Collects capture group 1, the name without its two dashes. The set drops repeats and order,
    // so only which names occur matters.
    auto options_in = [](const std::string& text, const std::regex& re) {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
            found.insert((*it)[1]);
        return found;
    };
    std::ifstream in(KV_SOURCE_DIR "/man/korvanel.1");
    std::string page((std::istreambuf_iterator<char>(in)), {});
    // A page that could not be opened reads as empty; stopping here tells that apart from a
    // difference in options.
    ASSERT_FALSE(page.empty());
    // The last character must be a letter or digit, so a hyphen after a name is not taken as part
    // of it.
    std::set<std::string> help =
        options_in(platform::options_usage(), std::regex(R"(--([a-z][a-z0-9-]*[a-z0-9]))"));
    // The page's source writes a hyphen as a backslash and a hyphen, so these are turned into
    // plain hyphens before the same pattern is applied.
    std::set<std::string> man = options_in(std::regex_replace(page, std::regex(R"(\\-)"), "-"),
                                           std::regex(R"(--([a-z][a-z0-9-]*[a-z0-9]))"));
    EXPECT_EQ(help, man);
}

}  // namespace
