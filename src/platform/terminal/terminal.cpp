// The only file that talks to curses. Curses draws on stdscr; the shadow copy
// of the last frame decides which cells changed.
#include "platform/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/base/process_end.h"
#include "platform/conio.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_probe.h"

namespace terminal {

namespace {

constexpr int kRows = pc::Video::kRows;
constexpr int kCols = pc::Video::kCols;
// The bytes of a function or cursor key may arrive this far apart (ssh, a
// slow link) and still make one key; ESCDELAY in the environment overrides.
constexpr int kEscDelayMs = 300;
constexpr uint8_t kBright = 0x08;
// Once this many keys wait in the Keyboard, Terminal::service stops reading and collect_fds stops
// asking for input until the program has taken some.
constexpr size_t kMaxPendingKeys = 256;

// DOS colour numbers (blue 1, green 2, cyan 3, red 4, ...) to curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Curses key codes that become DOS extended keys.
struct ExtendedKey {
    int curses_key;
    uint8_t scan_code;
};
constexpr ExtendedKey kExtendedKeys[] = {
    {KEY_UP, pc::scan::kUp},       {KEY_DOWN, pc::scan::kDown},     {KEY_LEFT, pc::scan::kLeft},
    {KEY_RIGHT, pc::scan::kRight}, {KEY_HOME, pc::scan::kHome},     {KEY_END, pc::scan::kEnd},
    {KEY_PPAGE, pc::scan::kPgUp},  {KEY_NPAGE, pc::scan::kPgDn},    {KEY_IC, pc::scan::kIns},
    {KEY_DC, pc::scan::kDel},      {KEY_BTAB, pc::scan::kShiftTab}, {KEY_FIND, pc::scan::kHome},
    {KEY_SELECT, pc::scan::kEnd},  {KEY_A1, pc::scan::kHome},       {KEY_C1, pc::scan::kEnd},
    {KEY_A3, pc::scan::kPgUp},     {KEY_C3, pc::scan::kPgDn},
};
constexpr int kShiftF1Scan = 84;  // Shift-F1..F10 are 84..93

// The stop signals (SIGTERM, SIGINT, SIGHUP) end the process in order
// through process_end; these end it at once.
const int kSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// One terminal per process.
struct TerminalState {
    // Not owned: the Machine holds the Terminal, whose destructor clears this pointer. While it is
    // set, screen_attach treats a further request as having no usable terminal.
    Terminal* device = nullptr;
    SCREEN* screen = nullptr;
    pc::Video* video = nullptr;
    pc::Keyboard* keyboard = nullptr;
    pc::Console* console = nullptr;
    bool active = false;     // curses owns the terminal
    bool suspended = false;  // lent to a child program
    bool colours = false;
    bool alternate_screen = false;  // the terminal restores its text on exit
    // False makes the next draw a full one. Attaching, a resize and terminal_resume clear it,
    // because the shadow then says nothing about what the terminal shows.
    bool shadow_valid = false;
    bool cursor_shown = true;
    int cursor_row = -1;
    int cursor_col = -1;
    uint64_t bells_seen = 0;
    int64_t last_key_ms = INT64_MIN / 2;
    std::array<uint8_t, pc::Video::kBytes> shadow{};
    // The screen as last seen, for the text left on the terminal.
    std::array<uint8_t, pc::Video::kBytes> final_cells{};
    termios saved_tty{};
    bool have_saved_tty = false;
    // Written by the signal handler: leave curses' modes and screen.
    char restore_seq[256] = {};
    size_t restore_len = 0;
    struct sigaction old_actions[kSignalCount] = {};
    bool handlers_installed = false;
    bool atexit_registered = false;
};
TerminalState g;

// The journal of console output on standard output, flushed, when nothing
// is drawn.
// Once the reader has gone (EPIPE, a closed pipe), the copy stops; the
// program goes on.
void echo_to_stdout(std::string_view text) {
    static bool gone = false;
    if (gone)
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        gone = true;
        std::clearerr(stdout);
    }
}

// Text of the final screen for the normal terminal: each row as UTF-8,
// trailing blanks cut, trailing blank rows left out. Async-signal-safe.
size_t final_text(const uint8_t* cells, char* out, size_t cap) {
    // Stays -1 on a blank screen, which yields no text at all. Bytes 0 and 0xFF count as blank
    // like the space, since they show as empty cells.
    int last_row = -1;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            uint8_t ch = cells[(r * kCols + c) * 2];
            if (ch != ' ' && ch != 0 && ch != 0xFF)
                last_row = r;
        }
    }
    size_t n = 0;
    for (int r = 0; r <= last_row; ++r) {
        int end = kCols;
        while (end > 0) {
            uint8_t ch = cells[(r * kCols + end - 1) * 2];
            if (ch != ' ' && ch != 0 && ch != 0xFF)
                break;
            --end;
        }
        // The margin of four leaves room for the longest UTF-8 character. Callers pass 8050 bytes,
        // more than the 6025 a full screen can need: 2000 cells at up to 3 bytes and 25 line ends.
        for (int c = 0; c < end && n + 4 < cap; ++c)
            n += static_cast<size_t>(cp437_to_utf8(cells[(r * kCols + c) * 2], out + n));
        if (n + 1 < cap)
            out[n++] = '\n';
    }
    return n;
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// terminal_finish nulls video shortly before it clears active, so a signal between the two must
// find the text in final_cells.
const uint8_t* latest_cells() {
    return g.video != nullptr ? g.video->cells() : g.final_cells.data();
}

// Restores the terminal, runs the handler that was there before, then lets the signal take its
// default effect. The raised signal stays blocked until this handler returns, so the process ends
// with the true signal as its cause.
void on_signal(int sig) {
    if (g.suspended && sig == SIGQUIT)
        return;  // meant for the child that has the terminal
    terminal_emergency_restore();
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] != sig)
            continue;
        const struct sigaction& old = g.old_actions[i];
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler != SIG_DFL &&
            old.sa_handler != SIG_IGN)
            old.sa_handler(sig);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// The guard matters: a second installation would store on_signal itself in old_actions, and
// on_signal would then call itself without end.
void install_handlers() {
    if (g.handlers_installed)
        return;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &sa, &g.old_actions[i]);
    g.handlers_installed = true;
}

// Collected ahead of time because tigetstr must not be called from a signal handler. It returns
// null or -1 when there is no such string. One too long for the remaining space is left out whole,
// so no half sequence is sent.
void append_cap(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1))
        return;
    size_t n = std::strlen(s);
    if (g.restore_len + n < sizeof g.restore_seq) {
        std::memcpy(g.restore_seq + g.restore_len, s, n);
        g.restore_len += n;
    }
}

bool has_cap(const char* name) {
    char* s = tigetstr(name);
    return s != nullptr && s != reinterpret_cast<char*>(-1) && *s != '\0';
}

bool utf8_locale() {
    const char* cs = nl_langinfo(CODESET);
    return cs != nullptr && std::strcmp(cs, "UTF-8") == 0;
}

// Bits 0-2 are the foreground and bits 4-6 the background; put_cell turns bit 3 into bold.
// Attribute 0x1E has foreground 6 and background 1, giving pair 1 * 8 + (7 - 6) = 9.
short pair_for(uint8_t attr) {
    // Pair 0 is the terminal's own colours, used for light grey on black.
    int fg = attr & 0x07;
    int bg = (attr >> 4) & 0x07;
    return static_cast<short>(bg * 8 + (7 - fg));
}

void init_colours() {
    // start_color must run before COLOR_PAIRS is read, as it sets that value. Eight by eight
    // colours need pairs 0 to 63; with fewer, drawing is monochrome.
    g.colours = has_colors() && start_color() == OK && COLOR_PAIRS >= 64;
    if (!g.colours)
        return;
    use_default_colors();
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
            short pair = static_cast<short>(bg * 8 + (7 - fg));
            if (pair != 0)
                init_pair(pair, kCursesColour[fg], kCursesColour[bg]);
        }
    }
}

void put_cell(int row, int col, uint8_t ch, uint8_t attr) {
    wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
    attr_t a = (attr & kBright) != 0 ? A_BOLD : A_NORMAL;
    short pair = 0;
    if (g.colours) {
        pair = pair_for(attr);
    } else if ((attr & 0x70) != 0) {
        a |= A_REVERSE;
    }
    cchar_t cc;
    setcchar(&cc, text, a, pair, nullptr);
    mvadd_wch(row, col, &cc);
}

// Draws the changed cells (all when `full`), the size notice and the cursor.
void draw(bool full) {
    const uint8_t* cells = g.video->cells();
    const bool small = LINES < kRows || COLS < kCols;
    // On a small terminal the last line is kept for the size notice: with 20 lines, rows 0 to 18
    // are drawn. When just the width is short, say 30 lines by 60 columns, the 25 rows still fit
    // above it.
    const int rows = small ? std::min(kRows, LINES - 1) : kRows;
    const int cols = std::min(kCols, COLS);
    if (!g.shadow_valid)
        full = true;
    if (full)
        erase();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const auto i = static_cast<size_t>((r * kCols + c) * 2);
            if (!full && cells[i] == g.shadow[i] && cells[i + 1] == g.shadow[i + 1])
                continue;
            put_cell(r, c, cells[i], cells[i + 1]);
        }
    }
    // Copies cells beyond a small terminal's edge too, though they were not drawn. That works
    // because growing the terminal arrives as KEY_RESIZE, which invalidates the shadow.
    std::memcpy(g.shadow.data(), cells, pc::Video::kBytes);
    g.shadow_valid = true;
    if (small && full && LINES > 0) {
        char note[96];
        std::snprintf(note, sizeof note, "[terminal %dx%d is smaller than the 80x25 screen]", COLS,
                      LINES);
        attrset(A_REVERSE);
        mvaddnstr(LINES - 1, 0, note, COLS);
        attrset(A_NORMAL);
    }
    const bool show =
        g.video->cursor_visible() && g.video->cursor_row() < rows && g.video->cursor_col() < cols;
    if (show)
        move(g.video->cursor_row(), g.video->cursor_col());
    if (full || show != g.cursor_shown) {
        curs_set(show ? 1 : 0);
        g.cursor_shown = show;
    }
    g.cursor_row = g.video->cursor_row();
    g.cursor_col = g.video->cursor_col();
    if (g.console != nullptr && g.console->bells != g.bells_seen) {
        g.bells_seen = g.console->bells;
        beep();
    }
    refresh();
}

// Tells service, next_event_ms and terminal_suspend whether draw has anything to change. The full
// cell comparison comes last because it costs the most.
bool frame_due() {
    if (!g.shadow_valid)
        return true;
    if (g.console != nullptr && g.console->bells != g.bells_seen)
        return true;
    if (g.video->cursor_visible() != g.cursor_shown || g.video->cursor_row() != g.cursor_row ||
        g.video->cursor_col() != g.cursor_col)
        return true;
    return std::memcmp(g.shadow.data(), g.video->cells(), pc::Video::kBytes) != 0;
}

// One key from curses into the keyboard queue. Returns false when none.
bool read_key() {
    wint_t ch = 0;
    // The window is in nodelay mode, so this returns ERR at once when no key waits. A key that is
    // dropped further down still returns true, which keeps service's loop emptying the input.
    int kind = wget_wch(stdscr, &ch);
    if (kind == ERR)
        return false;
    pc::Keyboard& kb = *g.keyboard;
    if (kind == KEY_CODE_YES) {
        const int k = static_cast<int>(ch);
        if (k == KEY_RESIZE) {
            g.shadow_valid = false;
            return true;
        }
        if (k >= KEY_F(1) && k <= KEY_F(10)) {
            kb.push_extended(static_cast<uint8_t>(pc::scan::kF1 + (k - KEY_F(1))));
        } else if (k == KEY_F(11) || k == KEY_F(12)) {
            kb.push_extended(k == KEY_F(11) ? pc::scan::kF11 : pc::scan::kF12);
        } else if (k >= KEY_F(13) && k <= KEY_F(22)) {
            // Terminfo commonly numbers Shift-F1 to Shift-F10 as F13 to F22, so KEY_F(13) gives
            // scan code 84 and KEY_F(22) gives 93.
            kb.push_extended(static_cast<uint8_t>(kShiftF1Scan + (k - KEY_F(13))));
        } else if (k == KEY_BACKSPACE) {
            kb.push(pc::key::kBackspace);
        } else if (k == KEY_ENTER) {
            kb.push(pc::key::kEnter);
        } else {
            for (const ExtendedKey& e : kExtendedKeys) {
                if (e.curses_key == k) {
                    kb.push_extended(e.scan_code);
                    break;
                }
            }
        }
        return true;
    }
    if (ch == pc::key::kEsc) {
        // Alt and a key arrive as ESC followed at once by the key.
        wint_t next = 0;
        int next_kind = wget_wch(stdscr, &next);
        if (next_kind == OK && next < 0x80 && pc::alt_scan_code(static_cast<char>(next)) != 0) {
            kb.push_extended(pc::alt_scan_code(static_cast<char>(next)));
            return true;
        }
        kb.push(pc::key::kEsc);
        // The key after Esc made no Alt combination, so it goes back to curses for the next call.
        // Key codes and characters need different calls, or a code could return as a letter.
        if (next_kind == KEY_CODE_YES)
            ungetch(static_cast<int>(next));
        else if (next_kind == OK)
            unget_wch(static_cast<wchar_t>(next));
        return true;
    }
    if (ch == '\r' || ch == '\n') {
        kb.push(pc::key::kEnter);
    } else if (ch == 0x7F || ch == pc::key::kBackspace) {
        kb.push(pc::key::kBackspace);
    } else if (ch > 0 && ch < 0x80) {
        kb.push(static_cast<uint8_t>(ch));
    } else if (ch >= 0x80) {
        int b = cp437_key(static_cast<char32_t>(ch));
        if (b > 0)
            kb.push(static_cast<uint8_t>(b));
    }
    return true;
}

// ESCDELAY when the operator set it to a number of milliseconds, else ours.
int escape_delay_ms() {
    const char* text = std::getenv("ESCDELAY");
    if (text == nullptr || *text == '\0')
        return kEscDelayMs;
    char* end = nullptr;
    long ms = std::strtol(text, &end, 10);
    // "250" gives 250. "250ms" stops at the m and "20000" is past the limit, so both fall back to
    // 300. Overflow in strtol yields a huge value that the range test also rejects.
    return *end == '\0' && ms >= 0 && ms <= 10000 ? static_cast<int>(ms) : kEscDelayMs;
}

void at_exit() {
    terminal_finish();
}

}  // namespace

void terminal_emergency_restore() {
    if (!g.active)
        return;
    // Cleared first, so a second signal or a later terminal_finish finds nothing to do.
    g.active = false;
    if (!g.suspended) {
        write_all(STDOUT_FILENO, g.restore_seq, g.restore_len);
        if (g.have_saved_tty)
            tcsetattr(STDIN_FILENO, TCSANOW, &g.saved_tty);
        // The text follows restore_seq, whose last part leaves the alternate screen, so it lands
        // on the normal one. The buffer is static to spare the handler's stack.
        if (g.alternate_screen) {
            static char text[pc::Video::kBytes * 2 + kRows * 2];
            write_all(STDOUT_FILENO, text, final_text(latest_cells(), text, sizeof text));
        }
    }
}

Terminal* screen_attach(pc::Machine& m, bool headless) {
    pc::Video* v = &m.video();
    pc::Console* con = &m.console();
    pc::Keyboard* kb = &m.keyboard();

    const char* term = std::getenv("TERM");
    const bool usable = !headless && g.device == nullptr && isatty(STDIN_FILENO) &&
                        isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' &&
                        terminal_can_draw(STDOUT_FILENO);
    if (!usable) {
        con->journal.sink = echo_to_stdout;
        return nullptr;
    }
    std::setlocale(LC_CTYPE, "");
    if (!utf8_locale())
        std::setlocale(LC_CTYPE, "C.UTF-8");
    g.have_saved_tty = tcgetattr(STDIN_FILENO, &g.saved_tty) == 0;
    // Our handlers go in first, so curses keeps its own out of the way.
    install_handlers();
    g.screen = newterm(nullptr, stdout, stdin);
    if (g.screen == nullptr) {
        con->journal.sink = echo_to_stdout;
        return nullptr;
    }
    set_term(g.screen);
    set_escdelay(escape_delay_ms());
    // Raw mode delivers Ctrl-C, Ctrl-Z and the like as keys for the program instead of turning
    // them into signals.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    init_colours();
    g.alternate_screen = has_cap("rmcup");
    g.restore_len = 0;
    // tigetstr reads the current terminal, so newterm must have run. rmcup goes last, so the other
    // settings are undone while still on the alternate screen.
    append_cap("sgr0");
    append_cap("cnorm");
    append_cap("rmkx");
    append_cap("rmcup");

    auto* t = new Terminal();
    g.device = t;
    g.video = v;
    g.keyboard = kb;
    g.console = con;
    // restore_seq, video and the saved modes must be in place by now, because a signal from here
    // on uses them.
    g.active = true;
    g.suspended = false;
    g.shadow_valid = false;
    g.bells_seen = con->bells;
    if (!g.atexit_registered) {
        std::atexit(at_exit);
        g.atexit_registered = true;
    }
    m.add(std::unique_ptr<Terminal>(t));
    draw(true);
    return t;
}

bool terminal_active() {
    return g.active && !g.suspended;
}

void terminal_finish() {
    if (!g.active)
        return;
    // Taking the terminal back first lets the last frame be drawn and ends the keyboard loan
    // before endwin.
    if (g.suspended)
        terminal_resume();
    if (g.video != nullptr) {
        draw(false);
        std::memcpy(g.final_cells.data(), g.video->cells(), pc::Video::kBytes);
        g.video = nullptr;
    }
    endwin();
    g.active = false;
    // Leaving the alternate screen discards what was drawn there, so the text is printed again.
    // Otherwise it is still in view, and a newline moves the shell's prompt below it.
    if (g.alternate_screen) {
        static char text[pc::Video::kBytes * 2 + kRows * 2];
        size_t n = final_text(g.final_cells.data(), text, sizeof text);
        std::fwrite(text, 1, n, stdout);
    } else {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    delscreen(g.screen);
    g.screen = nullptr;
}

void terminal_suspend() {
    if (!g.active || g.suspended)
        return;
    if (g.video != nullptr && frame_due())
        draw(false);
    endwin();
    // active stays true, so terminal_finish can still close curses if the process ends meanwhile.
    g.suspended = true;
    base::stop_keyboard_lent(true);
}

void terminal_resume() {
    if (!g.active || !g.suspended)
        return;
    g.suspended = false;
    base::stop_keyboard_lent(false);
    reset_prog_mode();
    // Curses still believes the old frame is on the terminal, though the child may have written
    // over it; this makes the next refresh repaint the whole screen.
    clearok(curscr, TRUE);
    g.shadow_valid = false;
    if (g.video != nullptr)
        draw(true);
}

Terminal::~Terminal() {
    terminal_finish();
    if (g.device == this) {
        g.device = nullptr;
        g.keyboard = nullptr;
        g.console = nullptr;
    }
}

bool Terminal::service(int64_t now_ms) {
    if (!g.active || g.suspended || g.video == nullptr)
        return false;
    bool keys = false;
    // Keys the program does not take stay in the terminal's own buffer.
    if (now_ms != g.last_key_ms && g.keyboard->pending() < kMaxPendingKeys) {
        g.last_key_ms = now_ms;
        while (g.keyboard->pending() < kMaxPendingKeys && read_key())
            keys = true;
    }
    // last_frame_ms_ starts at half of INT64_MIN, so at a normal clock value the subtraction does
    // not overflow and the first call finds a frame due.
    if (now_ms - last_frame_ms_ >= kFrameMs) {
        last_frame_ms_ = now_ms;
        if (frame_due())
            draw(false);
    }
    return keys;
}

void Terminal::collect_fds(std::vector<pollfd>& fds) {
    // With the queue full the descriptor is left out, since unread input would make poll return at
    // once each time.
    if (g.active && !g.suspended && g.keyboard->pending() < kMaxPendingKeys)
        fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
}

int64_t Terminal::next_event_ms() const {
    // INT64_MAX means no wake-up is wanted. With a change pending and the last frame at 1000, the
    // answer is 1016.
    if (!g.active || g.suspended || g.video == nullptr || !frame_due())
        return INT64_MAX;
    return last_frame_ms_ + kFrameMs;
}

}  // namespace terminal
