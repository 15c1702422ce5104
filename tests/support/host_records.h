// The program's process-wide records, put back as a fresh start finds them.
#pragma once

namespace kvtest {

// Settings, tables, call state, draft, the open port, the deadline, the
// window stack and host control. Every test machine calls it when it starts,
// so no test sees what another left behind.
void reset_host_records();

}  // namespace kvtest
