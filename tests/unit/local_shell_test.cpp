// The operator's local shell: the prompt it gets and the one put back, the
// screen restored cell for cell, and the shell found with or without $SHELL.
#include "files/local_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/conio.h"
#include "platform/dos_shell.h"
#include "screen/screen.h"
#include "support/console_rig.h"

namespace {

using kvtest::ConsoleRig;

// An environment variable set or removed for one test, put back afterwards.
class ScopedEnv {
  public:
    // The old value is copied into a std::string before setenv or unsetenv runs, because the
    // pointer from getenv need not stay valid once the environment changes.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that existed but was empty is put back as empty, one that did not exist is
        // removed. The optional keeps these two apart, which an empty string alone could not.
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class LocalShell : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test programs running side by side out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("kv_local_shell_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        seen_ = dir_ / "prompt";
        std::filesystem::remove(seen_);
        // What the child sees of PROMPT.
        command_ = "printf %s \"$PROMPT\" > '" + seen_.string() + "'";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // No file gives nullopt, meaning the child never ran its command. An empty file gives an empty
    // string: the insertion then sets failbit on the stringstream, but str() still returns "".
    std::optional<std::string> seen() const {
        std::ifstream in(seen_);
        if (!in)
            return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir_;
    std::filesystem::path seen_;
    std::string command_;
};

TEST_F(LocalShell, ChildPromptAndThePromptPutBack) {
    struct Case {
        const char* before;
        const char* after;  // nullptr: not set
    };
    // The prompt that comes back is in upper case and holds at most 20 characters, so the 26
    // letters return as A to T. A PROMPT that was not set must be unset again, not left empty.
    const Case cases[] = {
        {"$p$g", "$P$G"},
        {nullptr, nullptr},
        {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRST"},
        {"$P$G", "$P$G"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, and declared before the ScopedEnv, so PROMPT is put back
        // before the rig goes.
        ConsoleRig rig(/*local=*/true);
        ScopedEnv prompt("PROMPT", c.before);
        spawn_set_command(command_.c_str());
        ASSERT_TRUE(rig.run([] { local_shell(); }));
        // The child's prompt is the same whatever the operator had before, set or not. The shell
        // expands $PROMPT once, so its dollar signs reach the file as they are.
        EXPECT_EQ(seen(), std::optional<std::string>("$P$$")) << c.before;
        // Has to be read inside the loop body, since the ScopedEnv destructor overwrites what
        // local_shell left.
        const char* now = std::getenv("PROMPT");
        if (c.after == nullptr)
            EXPECT_EQ(now, nullptr);
        else
            EXPECT_STREQ(now, c.after);
        EXPECT_NE(rig.echoed.find("Type EXIT to return to program . . ."), std::string::npos);
        EXPECT_EQ(rig.sent(), "");
    }
}

TEST_F(LocalShell, RestoresTheScreenCellForCell) {
    for (bool narrowed : {false, true}) {
        ConsoleRig rig(/*local=*/true);
        uint8_t* cells = rig.video.cells();
        for (int i = 0; i < pc::Video::kBytes; i += 2) {
            // Characters repeat after 90 cells and attributes after 256, so a pair comes back only
            // after 11520 cells and a picture restored a few cells off does not compare equal.
            // Cell 100, for example, gets '+' (33 + 10) with attribute 100.
            cells[i] = static_cast<uint8_t>('!' + (i / 2) % 90);
            cells[i + 1] = static_cast<uint8_t>((i / 2) % 256);
        }
        if (narrowed)
            window(5, 3, 60, 20);
        textattr(0x1E);
        // The position counts from the window's corner: with the window at 5,3 it is screen column
        // 11, row 6. That is why 7 and 4 are expected below in both rounds.
        gotoxy(7, 4);
        // A copy, since cells points into the live video memory that the shell is about to write
        // over.
        std::string before(reinterpret_cast<char*>(cells), pc::Video::kBytes);
        text_info info_before;
        gettextinfo(&info_before);

        spawn_set_command(command_.c_str());
        ASSERT_TRUE(rig.run([] { local_shell(); }));

        EXPECT_TRUE(std::string(reinterpret_cast<char*>(cells), pc::Video::kBytes) == before)
            << narrowed;
        text_info info_after;
        gettextinfo(&info_after);
        // Compares window edges, attribute, mode and cursor position in one go.
        EXPECT_EQ(std::memcmp(&info_before, &info_after, sizeof info_before), 0);
        EXPECT_EQ(wherex(), 7);
        EXPECT_EQ(wherey(), 4);
        // Without this the test would also pass if no child had run and the screen had simply
        // never been touched.
        EXPECT_TRUE(seen().has_value());
    }
}

TEST_F(LocalShell, TenOpenWindowsStayOpen) {
    ConsoleRig rig(/*local=*/true);
    // Corners run from 2,2 to 11,11, so the windows overlap and the picture depends on all of
    // them.
    for (int16_t i = 0; i < 10; ++i)
        scr_window_open(static_cast<int16_t>(2 + i), static_cast<int16_t>(2 + i), 10, 40, 7, 7, 0);
    ASSERT_EQ(scr_window_depth(), 10);
    const std::string before(reinterpret_cast<char*>(rig.video.cells()), pc::Video::kBytes);
    spawn_set_command(command_.c_str());
    ASSERT_TRUE(rig.run([] { local_shell(); }));
    EXPECT_EQ(scr_window_depth(), 10);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(rig.video.cells()), pc::Video::kBytes) ==
                before);
    while (scr_window_depth() > 0)
        scr_window_close();
}

// Runs the local shell with the interactive path (no scripted command), its
// standard input a pipe holding `script`.
void run_with_stdin(ConsoleRig& rig, const std::string& script) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nobody reads the pipe yet, so the script has to fit in the pipe's buffer or this write would
    // block for good.
    ASSERT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    // With the write end closed the shell meets end of file after the script and cannot wait for
    // more input.
    close(fds[1]);
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    // Drops a command set by an earlier test, which would otherwise run in place of the shell
    // reading standard input.
    spawn_set_command(nullptr);
    EXPECT_TRUE(rig.run([] { local_shell(); }));
    dup2(saved, 0);
    close(saved);
}

TEST_F(LocalShell, RunsTheOperatorsShellOrBinSh) {
    for (const char* shell :
         {static_cast<const char*>(nullptr), "", "/bin/sh", "/nonexistent/kv-shell"}) {
        ConsoleRig rig(/*local=*/true);
        ScopedEnv env("SHELL", shell);
        // Otherwise the file from the round before could satisfy the check when this round's shell
        // never started.
        std::filesystem::remove(seen_);
        run_with_stdin(rig, command_ + "\nexit\n");
        EXPECT_EQ(seen(), std::optional<std::string>("$P$$")) << (shell ? shell : "(unset)");
    }
}

TEST_F(LocalShell, TheOperatorsShellIsTheOneInShell) {
    const std::filesystem::path shell = dir_ / "operator-shell";
    const std::filesystem::path used = dir_ / "used";
    {
        // The inner block closes the stream before the script is run: that flushes it, and Linux
        // refuses to execute a file still open for writing. The script leaves its mark, then exec
        // hands the same standard input on to /bin/sh, which reads the commands.
        std::ofstream out(shell);
        out << "#!/bin/sh\necho used > '" << used.string() << "'\nexec /bin/sh \"$@\"\n";
    }
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    ConsoleRig rig(/*local=*/true);
    ScopedEnv env("SHELL", shell.c_str());
    run_with_stdin(rig, command_ + "\nexit\n");
    EXPECT_TRUE(std::filesystem::exists(used));
    EXPECT_EQ(seen(), std::optional<std::string>("$P$$"));
}

}  // namespace
