/*
 * Gives a machine its screen, console and keyboard devices without attaching a terminal; the
 * terminal calls here do nothing and report inactive.
 */
#include "platform/terminal.h"

#include <memory>

#include "platform/conio.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace pc {

Terminal* screen_attach(Machine& m, bool headless) {
    (void)headless;
    // A device already on the machine is kept, so attaching again does not lose its state.
    if (m.find<Video>() == nullptr)
        m.add(std::make_unique<Video>());
    if (m.find<Console>() == nullptr)
        m.add(std::make_unique<Console>());
    if (m.find<Keyboard>() == nullptr)
        m.add(std::make_unique<Keyboard>());
    // Set even when the Console was there before.
    m.find<Console>()->echo = echo_to_stdout();
    return nullptr;
}

bool terminal_active() {
    return false;
}
void terminal_finish() {}
void terminal_suspend() {}
void terminal_resume() {}

Terminal::~Terminal() = default;
bool Terminal::service(int64_t now_ms) {
    (void)now_ms;
    return false;
}
void Terminal::collect_fds(std::vector<pollfd>& fds) {
    (void)fds;
}
void Terminal::redraw_now() {}

}  // namespace pc
