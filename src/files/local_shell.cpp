#include "files/local_shell.h"

#include <cstdint>
#include <cstring>

#include "console/shared_text.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/state_reset.h"
#include "screen/screen.h"

namespace {

constexpr int kSavedPromptChars = 20;
constexpr int16_t kBorderless = 11;
constexpr const char* kNotice = "Type EXIT to return to program . . .";

// Environment entries as the shell and the host's DOS kept them; they live
// for the whole run.
const char child_prompt[] = "PROMPT=$P$$";
char saved_prompt[sizeof "PROMPT=" + kSavedPromptChars] = {};
// The whole screen, kept as well: the pop-up window saves only the text
// window's rectangle, which is not the whole screen while a caller has
// narrowed it.
uint8_t saved_cells[25 * 80 * 2];

// Puts a "NAME=value" entry into the environment; an empty value removes
// the variable, as the DOS environment does.
void put_env_entry(const char* entry) {
    const char* eq = std::strchr(entry, '=');
    if (eq == nullptr)
        return;
    char name[16] = {};
    const size_t len = static_cast<size_t>(eq - entry);
    if (len == 0 || len >= sizeof name)
        return;
    std::memcpy(name, entry, len);
    dos_setenv(name, eq[1] != '\0' ? eq + 1 : nullptr);
}

}  // namespace

template struct ResetFresh<saved_prompt, saved_cells>;

void local_shell() {
    const int16_t attr = scr_attr(7, 0);

    const char* prompt = dos_getenv("PROMPT");
    std::strcpy(saved_prompt, "PROMPT=");
    if (prompt != nullptr)
        std::strncat(saved_prompt, prompt, kSavedPromptChars);
    str_upper(saved_prompt);

    const int saved = gettext(1, 1, 80, 25, saved_cells);
    const int depth = scr_window_depth();
    scr_window_open(1, 1, 25, 80, attr, attr, kBorderless);
    const bool opened = scr_window_depth() > depth;  // refused when ten are open
    gotoxy(1, 1);
    cputs(kNotice);

    put_env_entry(child_prompt);
    dos_spawn_shell(kNotice);
    put_env_entry(saved_prompt);

    if (opened)
        scr_window_close();
    if (saved)
        puttext(1, 1, 80, 25, saved_cells);
}
