// The settings that hold when the configuration file does not change them.
#pragma once

// Sets the defaults of host_config (and expert_mode) before the first load.
void cfg_set_defaults();
