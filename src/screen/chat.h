// The caller paging the operator, and the chat between the two.
#pragma once

// The O command: rings both sides every two seconds for 30 seconds; the
// caller's next byte cancels, the operator's F1 starts the chat.
void page_operator();
// Both sides type into the shared line editor until the operator presses F1
// again or nobody types for an hour.
void operator_chat();
