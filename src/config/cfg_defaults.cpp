/*
 * Puts starting values into host_config; the load's handlers append at the zeroed counts and take
 * a nonzero event_defined for a second EVENT: line.
 */
#include "config/cfg_defaults.h"

#include "config/tables.h"

void cfg_set_defaults() {
    HostConfig& c = host_config;
    c.isdn = c.baud_locked = c.carrier_check = c.event_defined = c.hangup_defined = 0;
    c.log_mode = c.user_count = c.level_view = c.level_upload = 0;
    call_state.expert_mode = 0;
    c.chat_enabled = 1;
    c.level_boot = c.level_overwrite = c.level_sysop = c.level_shell = kLevelNobody;
    c.default_access_level = kLevelUnused;
    c.access_count = c.protocol_count = 0;
}
