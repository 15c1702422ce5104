#include "config/tables.h"

HostConfig host_config{};
CallState call_state{};
MessageDraft message_draft{};
