// A small program on the screen platform for the terminal end-to-end test:
// draws a framed window, a centred status line and a hidden cursor, then shows
// the DOS codes of the keys it receives until 'q' (or 30 seconds); 'v' shows
// the cursor, 'b' rings the bell, 's' runs the --child command with the
// terminal lent to it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/process_end.h"
#include "platform/build_machine.h"
#include "platform/clock.h"
#include "platform/conio.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

int main(int argc, char** argv) {
    bool headless = false;
    const char* pid_file = nullptr;
    const char* child = nullptr;  // run on 's' with the terminal lent to it
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            headless = true;
        else if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc)
            pid_file = argv[++i];
        else if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc)
            child = argv[++i];
    }
    base::stop_signals_install();
    pc::Machine machine(std::make_unique<pc::RealClock>());
    pc::install(&machine);
    terminal::screen_attach(machine, headless);
    platform::stop_watch_attach(machine);

    scr_init();
    scr_text_attr = scr_attr(7, 0);
    scr_frame_attr = scr_attr(14, 1);
    scr_title_attr = scr_attr(15, 4);
    clrscr();
    scr_cursor(0);
    scr_center(20, 1, 80, scr_text_attr, "Waiting for Ring");
    scr_window_open(5, 10, 10, 60, scr_text_attr, scr_frame_attr, 0);
    scr_window_title(2, " Screen demo ", scr_title_attr, 0);
    scr_goto(3, 18);
    cputs("ready\n");
    if (pid_file != nullptr) {
        if (FILE* f = std::fopen(pid_file, "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }

    if (terminal::terminal_active()) {
        std::string keys = "KEYS:";
        const int32_t until = clock_seconds() + 30;
        while (clock_seconds() < until) {
            if (!kbhit())
                continue;
            int c = getkey();
            if (c == 'q')
                break;
            keys += " " + std::to_string(c);
            if (c == 'v')
                scr_cursor(1);
            if (c == 'b')
                putch('\a');
            if (c == 's' && child != nullptr) {
                terminal::terminal_suspend();
                int rc = std::system(child);
                terminal::terminal_resume();
                keys += " child=" + std::to_string(rc);
            }
            scr_write_at(17, 1, scr_text_attr, keys.c_str());
        }
    }
    scr_window_close();
    int status = base::finish_process(0);
    pc::install(nullptr);
    return status;
}
