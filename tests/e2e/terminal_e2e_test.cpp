// The terminal renderer on a real terminal: the screen demo runs in a tmux
// pane of 80x25 on a private tmux server; the pane's text, cursor and tty
// modes are read back with tmux itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// A tmux server of our own with one 80x25 session running sh.
class Tmux {
  public:
    Tmux() {
        setenv("LANG", "C.UTF-8", 1);
        socket_ = "kvscreen-" + std::to_string(getpid()) + "-" + std::to_string(++counter_);
        run(base() + "new-session -d -x 80 -y 25 -s t " +
            quote("env LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1='$ ' sh"));
        wait_for([](const std::string& s) { return s.find('$') != std::string::npos; });
    }
    ~Tmux() { run(base() + "kill-server 2>/dev/null"); }

    void type(const std::string& text) {
        run(base() + "send-keys -t t -l " + quote(text));
        run(base() + "send-keys -t t Enter");
    }
    void keys(const std::string& names) { run(base() + "send-keys -t t " + names); }
    std::string screen() { return run(base() + "capture-pane -p -t t"); }
    std::string screen_with_attributes() { return run(base() + "capture-pane -e -p -t t"); }
    std::string display(const std::string& format) {
        std::string s = run(base() + "display -p -t t " + quote(format));
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void resize(int cols, int rows) {
        run(base() + "resize-window -t t -x " + std::to_string(cols) + " -y " +
            std::to_string(rows));
    }

    // Waits until the pane's text satisfies `pred`, at most 10 s.
    bool wait_for(const std::function<bool(const std::string&)>& pred) {
        for (int i = 0; i < 200; ++i) {
            if (pred(screen()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for_text(const std::string& text) {
        return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; });
    }

  private:
    std::string base() const { return "tmux -L " + socket_ + " -f /dev/null "; }
    std::string socket_;
    static inline int counter_ = 0;
};

const std::string kDemo = KV_SCREEN_DEMO;

// The pane's tty is back in its normal (canonical, echoing) mode.
void expect_normal_tty(Tmux& t) {
    // The marker is quoted on the command line, so only the output matches.
    t.type("clear; stty -a; echo STTY_'DONE'");
    ASSERT_TRUE(t.wait_for_text("STTY_DONE\n"));
    const std::string s = t.screen();
    EXPECT_TRUE(std::regex_search(s, std::regex(R"((^|\s)icanon(\s|$))"))) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex(R"((^|\s)echo(\s|$))"))) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex(R"((^|\s)isig(\s|$))"))) << s;
}

// The demo's key list: row 17, running on into row 18.
std::string key_list(const std::string& screen) {
    std::vector<std::string> rows = lines_of(screen);
    if (rows.size() < 18)
        return "";
    rows[16].resize(80, ' ');
    std::string list = rows[16] + rows[17];
    while (!list.empty() && list.back() == ' ')
        list.pop_back();
    return list;
}

bool wait_for_keys(Tmux& t, const std::string& expected) {
    return t.wait_for([&](const std::string& s) { return key_list(s) == expected; });
}

bool has_frame(const std::string& s) {
    return s.find("\u255D") != std::string::npos;  // bottom-right corner
}

TEST(Terminal, DrawsTheScreenAndDeliversKeysAsDosCodes) {
    Tmux t;
    t.type(kDemo + "; echo DEMO_EXIT=$?");
    ASSERT_TRUE(t.wait_for(has_frame)) << t.screen();

    const std::vector<std::string> rows = lines_of(t.screen());
    ASSERT_GE(rows.size(), 20u);
    const std::string pad(9, ' ');
    // The window covers rows 5..14, columns 10..69; its title is centred.
    EXPECT_EQ(rows[4], pad + "\u2554" + repeat("\u2550", 22) + " Screen demo " +
                           repeat("\u2550", 23) + "\u2557");
    EXPECT_EQ(rows[5], pad + "\u2551" + std::string(58, ' ') + "\u2551");
    EXPECT_EQ(rows[6].rfind(pad + "\u2551" + std::string(16, ' ') + "ready", 0), 0u) << rows[6];
    EXPECT_EQ(rows[13], pad + "\u255A" + repeat("\u2550", 58) + "\u255D");
    EXPECT_EQ(rows[19], std::string(32, ' ') + "Waiting for Ring");
    EXPECT_EQ(t.display("#{cursor_flag}"), "0");  // hidden
    // The frame is drawn in its attribute 0x1E: bright yellow on blue.
    const std::string coloured = lines_of(t.screen_with_attributes())[4];
    const size_t corner = coloured.find("\u2554");
    ASSERT_NE(corner, std::string::npos);
    const std::string before_corner = coloured.substr(0, corner);
    EXPECT_TRUE(std::regex_search(before_corner, std::regex("\x1b\\[([0-9;]*;)?44m")))
        << before_corner;
    EXPECT_TRUE(std::regex_search(before_corner, std::regex("\x1b\\[([0-9;]*;)?33m")));
    EXPECT_TRUE(std::regex_search(before_corner, std::regex("\x1b\\[([0-9;]*;)?1m")));

    t.keys("F1");
    t.keys("M-c");
    t.keys("C-c");
    t.keys("Up");
    t.keys("F10");
    t.keys("BSpace");
    t.keys("Enter");
    t.keys("Escape");
    EXPECT_TRUE(wait_for_keys(t, "KEYS: 0 59 0 46 3 0 72 0 68 8 13 27")) << t.screen();
    t.keys("F2 Down Left Right Home End PPage NPage IC DC");
    EXPECT_TRUE(wait_for_keys(
        t, "KEYS: 0 59 0 46 3 0 72 0 68 8 13 27 0 60 0 80 0 75 0 77 0 71 0 79 0 73 0 81 0 82 0 83"))
        << t.screen();

    // Shown, the cursor sits where "ready\n" left it: window row 4, column 1.
    t.keys("v");
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = t.display("#{cursor_flag} #{cursor_x},#{cursor_y}") == "1 9,7";
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(shown) << t.display("#{cursor_flag} #{cursor_x},#{cursor_y}");

    // A bell in console output sounds on the terminal.
    EXPECT_EQ(t.display("#{window_bell_flag}"), "0");
    t.keys("b");
    bool rang = false;
    for (int i = 0; i < 200 && !rang; ++i) {
        rang = t.display("#{window_bell_flag}") == "1";
        if (!rang)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(rang);

    t.resize(60, 20);
    EXPECT_TRUE(t.wait_for_text("[terminal 60x20 is smaller than the 80x25 screen]")) << t.screen();
    {
        // What fits is shown: rows 1..19, columns 1..60; the notice is row 20.
        const std::vector<std::string> small = lines_of(t.screen());
        ASSERT_EQ(small.size(), 20u) << t.screen();
        EXPECT_EQ(small[4],
                  pad + "\u2554" + repeat("\u2550", 22) + " Screen demo " + repeat("\u2550", 15));
        EXPECT_EQ(small[13], pad + "\u255A" + repeat("\u2550", 50));
        EXPECT_EQ(small[18], "");  // screen row 19; row 20 (the status line) does not fit
    }
    t.resize(80, 25);
    EXPECT_TRUE(t.wait_for([](const std::string& s) {
        return has_frame(s) && s.find("smaller") == std::string::npos;
    })) << t.screen();

    t.keys("q");
    ASSERT_TRUE(t.wait_for_text("DEMO_EXIT=0")) << t.screen();
    // The final screen's text stays on the terminal.
    EXPECT_NE(t.screen().find(std::string(32, ' ') + "Waiting for Ring\nDEMO_EXIT=0"),
              std::string::npos)
        << t.screen();
    EXPECT_EQ(t.display("#{cursor_flag}"), "1");
    expect_normal_tty(t);
}

TEST(Terminal, IsRestoredWhenASignalEndsTheProgram) {
    char dir_template[] = "/tmp/kvscreen-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string pid_file = std::string(dir_template) + "/pid";
    // Each stop signal ends the program in order, with the status of an
    // interrupted run.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Tmux t;
        std::remove(pid_file.c_str());
        t.type("sh -c " + quote(kDemo + " --pid " + pid_file + "; echo DEMO_EXIT=$?"));
        ASSERT_TRUE(t.wait_for(has_frame)) << t.screen();
        int pid = 0;
        for (int i = 0; i < 100 && pid == 0; ++i) {
            std::ifstream(pid_file) >> pid;
            if (pid == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        ASSERT_TRUE(t.wait_for_text("DEMO_EXIT=1")) << t.screen();
        EXPECT_NE(t.screen().find("Waiting for Ring"), std::string::npos);
        expect_normal_tty(t);
    }
    std::remove(pid_file.c_str());
    rmdir(dir_template);
}

TEST(Terminal, PastedGlyphsAreNeverControlKeys) {
    Tmux t;
    t.type(kDemo + "; echo DEMO_EXIT=$?");
    ASSERT_TRUE(t.wait_for(has_frame)) << t.screen();
    // The glyphs of ESC, Enter and Backspace are no keys; é is its CP437 byte.
    t.keys("-l " + quote("a\u2190\u266A\u25D8\u2302\u00E9b"));
    EXPECT_TRUE(wait_for_keys(t, "KEYS: 97 130 98")) << t.screen();
    t.keys("q");
    EXPECT_TRUE(t.wait_for_text("DEMO_EXIT=0")) << t.screen();
}

TEST(Terminal, AFunctionKeyWhoseBytesArriveSlowlyIsOneKey) {
    const struct {
        const char* env;
        const char* keys;
    } cases[] = {
        {"", "KEYS: 0 59"},                  // F1 over a slow link
        {"ESCDELAY=50 ", "KEYS: 27 79 80"},  // the operator's own, shorter wait
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        Tmux t;
        t.type(std::string(c.env) + kDemo + "; echo DEMO_EXIT=$?");
        ASSERT_TRUE(t.wait_for(has_frame)) << t.screen();
        t.keys("Escape");  // F1 is ESC O P; the rest comes 150 ms later
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        t.keys("-l OP");
        EXPECT_TRUE(wait_for_keys(t, c.keys)) << t.screen();
        t.keys("q");
        EXPECT_TRUE(t.wait_for_text("DEMO_EXIT=0")) << t.screen();
    }
}

TEST(Terminal, LendsTheTerminalToAChildAndTakesItBack) {
    char dir_template[] = "/tmp/kvscreen-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string modes = std::string(dir_template) + "/stty";
    Tmux t;
    t.type(kDemo + " --child " + quote("stty -a > " + modes) + "; echo DEMO_EXIT=$?");
    ASSERT_TRUE(t.wait_for(has_frame)) << t.screen();
    t.keys("s");
    ASSERT_TRUE(wait_for_keys(t, "KEYS: 115 child=0")) << t.screen();
    EXPECT_TRUE(t.wait_for(has_frame)) << t.screen();  // drawn again
    std::ifstream in(modes);
    std::stringstream child_saw;
    child_saw << in.rdbuf();
    EXPECT_TRUE(std::regex_search(child_saw.str(), std::regex(R"((^|\s)icanon(\s|$))")))
        << child_saw.str();
    EXPECT_TRUE(std::regex_search(child_saw.str(), std::regex(R"((^|\s)echo(\s|$))")));
    t.keys("x");  // keys still arrive after the child
    EXPECT_TRUE(wait_for_keys(t, "KEYS: 115 child=0 120")) << t.screen();
    t.keys("q");
    EXPECT_TRUE(t.wait_for_text("DEMO_EXIT=0")) << t.screen();
    std::remove(modes.c_str());
    rmdir(dir_template);
}

TEST(Terminal, WithoutATerminalConsoleOutputGoesToStandardOutput) {
    EXPECT_EQ(run(kDemo + " < /dev/null"), "ready\n");
    EXPECT_EQ(run(kDemo + " --headless < /dev/null"), "ready\n");
}

TEST(Terminal, ATerminalThatCannotPlaceTheCursorIsTreatedAsNone) {
    for (const char* term : {"dumb", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        Tmux t;
        t.type("clear; TERM=" + std::string(term) + " " + kDemo + "; echo DEMO_EXIT=$?");
        // Headless: console output as text, and no wait for keys.
        EXPECT_TRUE(t.wait_for_text("ready\nDEMO_EXIT=0")) << t.screen();
        EXPECT_EQ(t.screen().find("\u2554"), std::string::npos) << t.screen();
        expect_normal_tty(t);
    }
}

}  // namespace
