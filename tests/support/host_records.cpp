#include "support/host_records.h"

#include "config/tables.h"
#include "config/tables_alloc.h"
#include "console/timer.h"
#include "host/host_control.h"
#include "screen/screen.h"
#include "serial/com.h"

namespace kvtest {

void reset_host_records() {
    tables_release();
    tables_set_allocator(nullptr);
    host_config = HostConfig{};
    call_state = CallState{};
    message_draft = MessageDraft{};
    host_control = HostControl{};
    // A port a test left open belonged to a machine that is gone.
    delete active_port;
    active_port = nullptr;
    saved_break_vector = nullptr;
    deadline_seconds = 0;
    deadline_millis = 0;
    scr_reset();
}

}  // namespace kvtest
