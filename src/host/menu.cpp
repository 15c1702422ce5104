// The main menu, the expert prompt, the help and the information screens.
#include <cstddef>

#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "host/host_control.h"

namespace {

// The last row has no line end, so the cursor stays behind "Select : " where command_pass reads
// the answer. The version is written out here and in kInfo, while kHostTitle takes it from
// KV_VERSION, so a new version means changing all three.
const char* const kMenu[] = {
    "                          Korvanel V3.19 - Main Menu\r\n",
    "                         ~~~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n",
    "\r\n",
    "      [D]ownload file         [R]ead mail           [I]nfo on Korvanel\r\n",
    "      [U]pload file           [E]nter a message     [H]elp\r\n",
    "      [C]hange directory      [K]ill messages       [X]pert mode on/off\r\n",
    "      [L]ist directory        [V]iew userlist       [B]ulletin display\r\n",
    "      [T]ype file             [S]hell-to-DOS        [G]oodbye (log off)\r\n",
    "                                                    [O]perator chat\r\n",
    "\r\n",
    "                Select : ",
};

// Names the keys only; like the menu it leaves out W, which the command table accepts from remote
// callers of sufficient level.
const char* const kExpertPrompt = "  D,U,C,L,T,R,E,K,V,I,H,X,B,G,S,O  Select One (? for Help) : ";

// A star marks a command that takes further words on the same line, so keep it in step with what
// the commands read.
const char* const kHelp[] = {
    "\r\n\r\n",
    "                               Korvanel Help\r\n\r\n",
    "      *D - Download a file from Korvanel to you.\r\n",
    "      *U - Upload a file from you to Korvanel.\r\n",
    "      *C - Change the current Korvanel directory.\r\n",
    "       L - List the contents of the current directory.\r\n",
    "      *T - Type out a file from the current directory to the screen.\r\n",
    "           The file should be a text (ASCII) file.\r\n",
    "      *R - Read Personal or Public mail.\r\n",
    "      *E - Enter a Personal or Public message or SysOp Comment.\r\n",
    "      *K - Kill (delete) Personal mail messages.\r\n",
    "       V - View Korvanel User list.\r\n",
    "       S - Shell-to-DOS.\r\n",
    "       I - Information display about Korvanel.\r\n",
    "       H - Displays this message.\r\n",
    "       X - Toggles Expert mode (full menus) on and off.\r\n",
    "       B - Display the logon Bulletin again.\r\n",
    "       G - Goodbye (Logoff). Exit from Korvanel. \r\n",
    "       O - Page the SysOp for Operator chat.\r\n",
    "               * Command chaining is permitted. Secondary command\r\n",
    "                 or information may be appended, separated by a space.\r\n",
    "              {} Denote default action (<RETURN> selects default).",
    "\r\n",
};

const char* const kInfo[] = {
    "                   Korvanel Remote Access Host  Version 3.19\r\n",
    "\r\n",
    "      Korvanel is an easy way to move files between two computers over\r\n",
    "      a telephone line, without the overhead of a bulletin board system.\r\n",
    "      Call in with any terminal program, log on, and send or fetch files\r\n",
    "      with XModem; leave mail for other callers or a word for the operator.\r\n",
};

// Taking the table by reference lets the compiler deduce N, so rows can be added or removed
// without a count or an end marker: kInfo gives N = 6, kMenu 11. A table passed as a plain pointer
// would not compile.
template <std::size_t N>
void print_lines(const char* const (&lines)[N]) {
    for (const char* line : lines)
        con_print(line);
}

// Holds the text until the caller presses Enter or the time-out passes, because the next
// command_pass prints the full menu and could scroll it away. In expert mode only a short prompt
// follows, so there is no wait.
void pause_unless_expert() {
    if (call_state.expert_mode == 0)
        con_wait_enter(kPauseTimeoutMs);
}

}  // namespace

// Only prints; command_pass reads the reply afterwards. The X command flips expert_mode and
// idle_pass clears it, so a new call begins with the full menu.
void show_menu() {
    if (call_state.expert_mode != 0) {
        con_newlines(1, kNoBell);
        con_print(kExpertPrompt);
        return;
    }
    con_newlines(5, kNoBell);
    print_lines(kMenu);
}

// Serves both H and ?, the key the expert prompt advertises.
void show_help() {
    print_lines(kHelp);
    pause_unless_expert();
}

void show_info() {
    con_newlines(4, kNoBell);
    print_lines(kInfo);
    pause_unless_expert();
}
