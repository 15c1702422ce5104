#include "config/tables.h"
#include "config/tables_alloc.h"
#include "platform/state_reset.h"

HostConfig host_config{};
CallState call_state{};
MessageDraft message_draft{};

namespace {

// The tables hang off the settings: they go first.
void fresh_host_config() {
    tables_release();
    host_config = HostConfig{};
}

}  // namespace

template struct ResetWith<fresh_host_config, host_config>;
template struct ResetFresh<call_state, message_draft>;
