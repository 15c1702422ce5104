// The command interpreter for the operator, behind a blank full screen.
#pragma once

// Hides the host's screen, runs the operator's shell with the prompt
// "$P$$" and waits for it; then puts the prompt, the screen, the text
// attribute and the cursor back.
void local_shell();
