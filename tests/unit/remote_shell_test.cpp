// The S command for a remote caller: the levels, the search for
// KVREMOTE.BAT, and the batch file run with port and rate while the port's
// interrupt handling is suspended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/tables.h"
#include "files/transfer.h"
#include "platform/dos_batch.h"
#include "platform/pc/machine.h"
#include "serial/com.h"
#include "support/transfer_rig.h"

namespace {

using kvtest::TransferRig;

const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";

TEST(RemoteShell, RefusedOrNotFound) {
    struct Case {
        int16_t level;
        bool batch_there;
        std::string text;
    };
    // Each case fails for one reason only. Level 4 is one short while the batch file is there;
    // level 5 is enough but the file is missing.
    const Case cases[] = {
        {4, true, "\tInsufficient security to execute a DOS Shell."},
        {5, false, "\tCould not find KVREMOTE.BAT"},
    };
    for (const Case& c : cases) {
        TransferRig t;
        if (c.batch_there)
            t.put("KVREMOTE.BAT", "exit 0\n");
        host_config.users[0]->level = c.level;
        bool ran = false;
        // Stands in for running the batch file and records whether it was reached. It refers to a
        // local variable, so it is taken out again below before that variable goes away.
        batch_set_runner([&](const std::vector<std::string>&, const std::string&, int) {
            ran = true;
            return 0;
        });
        // Enter is sent ahead of time, so the pause after the message finds its answer waiting.
        t.rig.line.send("\r");
        ASSERT_TRUE(t.rig.run([] { cmd_shell(); }));
        batch_set_runner(nullptr);
        EXPECT_EQ(t.rig.sent(), "\r\n\r\n" + c.text + "\r\n\r\n" + kEnter);
        EXPECT_FALSE(ran);
        // The user table is not part of the rig declared here, so the level is put back.
        host_config.users[0]->level = 5;
    }
}

TEST(RemoteShell, RunsKvremoteWithThePortSuspended) {
    TransferRig t;
    t.drive.make_dir("C/FILES");
    t.put("FILES/KVREMOTE.BAT", "exit 0\n");
    // The file lies in C:\FILES and not in the root; making that the current directory is what
    // lets the search find it.
    ASSERT_EQ(dos_chdir("C:\\FILES"), 0);
    host_config.users[0]->level = 5;  // exactly level_shell
    std::vector<std::string> argv;
    std::string cwd;
    int flags = -1;
    pc::InterruptHandler during = nullptr;
    // Copies what it is given and reads interrupt vector 0x0C, the one of COM1's IRQ 4, at the
    // moment the batch file would be running.
    batch_set_runner([&](const std::vector<std::string>& a, const std::string& c, int f) {
        argv = a;
        cwd = c;
        flags = f;
        during = pc::current().vector(0x0C);
        return 0;
    });
    // Only what is echoed from here on counts, not what setting up the rig printed.
    const size_t echoed_from = t.rig.echoed.size();
    ASSERT_TRUE(t.rig.run([] { cmd_shell(); }));
    batch_set_runner(nullptr);
    // The shell gets the batch file's host path, then port number and rate as its two arguments.
    EXPECT_EQ(argv, (std::vector<std::string>{"/bin/sh", t.drive.host("C") + "/FILES/KVREMOTE.BAT",
                                              "1", "9600"}));
    EXPECT_EQ(cwd, t.drive.host("C") + "/FILES");
    EXPECT_EQ(flags, kBatchShell);  // below level_sysop
    // The port's handler must be out while the child would own the line, and in place again
    // afterwards; otherwise the program would take the child's bytes or stay deaf to the caller.
    EXPECT_NE(during, com_isr);
    EXPECT_EQ(pc::current().vector(0x0C), com_isr);
    EXPECT_EQ(t.rig.echoed.substr(echoed_from), "KVREMOTE.BAT 1 9600\n");
    // The command line is shown on the local screen only.
    EXPECT_EQ(t.rig.sent(), "");
}

}  // namespace
