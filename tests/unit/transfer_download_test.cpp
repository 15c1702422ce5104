// The D command: its dialogue byte for byte, the XModem download through the
// port with a scripted receiver at the far end, the status window, the
// external protocols and the log lines. The file-name check and the host's
// own-file test are replaced by the rig's (they belong to the file services).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/tables.h"
#include "files/transfer.h"
#include "platform/dos_batch.h"
#include "support/transfer_rig.h"

namespace {

using kvtest::ReceiverPeer;
using kvtest::TransferRig;

// The menu's empty rows are sent as 56 spaces and not as bare line ends, so the comparison has to
// include them.
const std::string kBlank56 = std::string(56, ' ') + "\r\n";
// Ends right after the prompt with no line end, because the echo of the answer follows on the same
// row.
const std::string kMenu =
    kBlank56 + "                      Select a File Transfer Protocol : \r\n" + kBlank56 +
    "                          1) XModem / XModem CRC        \r\n"
    "                          2) 1K-XModem                  \r\n"
    "                          3) Zmodem \r\n"
    "                          4) Kermit \r\n" +
    kBlank56 + "                          9) Abort Transfer             \r\n" + kBlank56 +
    "                      Enter a number : ";
// con_input ends every field with a line end; the prompt adds one more.
const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n";

// 31 is odd, so any 256 bytes in a row hold each value once. Files of 300 or 500 bytes therefore
// carry every byte value, including those the protocol uses as control bytes.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 31 + 7) & 0xFF));
    return s;
}

class Download : public ::testing::Test {
  protected:
    // The runners capture local variables of their test by reference, so none may stay installed
    // after the test body ends.
    void TearDown() override { batch_set_runner(nullptr); }
    bool run() {
        return t.rig.run([] { cmd_download(); });
    }
    TransferRig t;
};

TEST_F(Download, MenuLineOrPromptThenTheMenu) {
    t.put("README.TXT", "hello");
    struct Case {
        const char* menu_line;
        // Empty when the menu line already names the file, since no name prompt appears then.
        const char* typed;  // at the name prompt
        const char* answer;
        std::string before_menu;
    };
    // The answers are the abort entry, a number with no protocol behind it, and a letter. All
    // three end the command in the same way.
    const Case cases[] = {
        {"D README.TXT", "", "9\r", ""},
        {"D", "readme.txt\r", "5\r", "\r\n\r\n\t\tEnter Filename to Download : readme.txt\r\n\r\n"},
        {"D", "README.TXT\r", "x\r", "\r\n\r\n\t\tEnter Filename to Download : README.TXT\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu_line + std::string(" / ") + c.answer);
        // The log belongs to the rig's class and not to one rig, so entries of an earlier case
        // would otherwise be counted here.
        TransferRig::log.clear();
        t.rig.line.expect("").send(c.typed).expect("Enter a number : ").send(c.answer);
        t.menu_line(c.menu_line);
        // Output piles up over the cases, so only what follows this point is compared.
        const size_t from = t.rig.sent().size();
        ASSERT_TRUE(run());
        // Invalid answers end the command silently after the input flush.
        EXPECT_EQ(t.rig.sent().substr(from), c.before_menu + kMenu + c.answer[0] + "\r\n");
        EXPECT_TRUE(TransferRig::log.empty());
    }
}

TEST_F(Download, PromptTimeOutAndRejectedNameEndSilently) {
    // Nothing is scripted for the name prompt, so the wait runs out and only the prompt and its
    // line ends are sent.
    t.menu_line("D");
    ASSERT_TRUE(run());
    EXPECT_EQ(t.rig.sent(), "\r\n\r\n\t\tEnter Filename to Download : \r\n\r\n");
    // The rig's name check turns this name down without a word, and the command must add no
    // message of its own.
    TransferRig::rejected_names = {"..\\X"};
    t.menu_line("D ..\\X");
    const size_t from = t.rig.sent().size();
    ASSERT_TRUE(run());
    EXPECT_EQ(t.rig.sent().substr(from), "");
}

TEST_F(Download, FileNotFound) {
    for (int expert : {0, 1}) {
        call_state.expert_mode = static_cast<int16_t>(expert);
        t.menu_line("D NOSUCH.TXT");
        // Queued for the pause after the message. An expert caller gets no pause, so the expected
        // output then ends with the message.
        t.rig.line.send("\r");
        const size_t from = t.rig.sent().size();
        ASSERT_TRUE(run());
        EXPECT_EQ(t.rig.sent().substr(from), "\r\n\r\n\t\tFile not found!\r\n\r\n" +
                                                 (expert ? std::string() : kEnter + "\r\n"));
    }
    // The setting is in a global record, so it is put back once both cases have run.
    call_state.expert_mode = 0;
}

TEST_F(Download, ProtectedNames) {
    t.put("KORVANEL.CFG", "secret");
    t.put("PUBLIC.KV", "mail");
    TransferRig::protected_names = {"PUBLIC.KV"};
    struct Case {
        const char* name;
        int16_t level;
        bool refused_aloud;
        bool reaches_menu;
    };
    // Level 5 is refused with a message and a log line for both files. Level 10 may fetch
    // PUBLIC.KV, but the configuration is withheld even there, without a message or a log line.
    const Case cases[] = {
        {"korvanel.cfg", 5, true, false},
        {"KORVANEL.CFG", 10, false, false},
        {"PUBLIC.KV", 5, true, false},
        {"public.kv", 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRig::log.clear();
        host_config.users[0]->level = c.level;
        t.menu_line(std::string("D ") + c.name);
        // The queued answer depends on the way out: "9" leaves the protocol menu, and a bare Enter
        // answers the pause after a refusal.
        t.rig.line.expect("").send(c.reaches_menu ? "9\r" : "\r");
        const size_t from = t.rig.sent().size();
        ASSERT_TRUE(run());
        const std::string out = t.rig.sent().substr(from);
        if (c.refused_aloud) {
            EXPECT_EQ(out, "\r\n\a\tSorry! Insufficient security to download this file.\r\n" +
                               kEnter + "\r\n");
            // The log keeps the name as typed, here in lower case.
            EXPECT_EQ(TransferRig::log, std::vector<std::string>{std::string("\tDownload of ") +
                                                                 c.name + " attempted."});
        } else {
            EXPECT_EQ(out, c.reaches_menu ? kMenu + "9\r\n" : "");
            EXPECT_TRUE(TransferRig::log.empty());
        }
    }
    host_config.users[0]->level = 5;
}

// A whole XModem download: the announcement, the blocks through the port,
// the status window while it runs, the notice and the log line.
TEST(DownloadXmodem, ThroughThePort) {
    struct Case {
        size_t size;
        const char* answer;
        // What the receiver opens with: 'C' asks for CRC blocks, and 0x15, a NAK, asks for the
        // older checksum form.
        uint8_t start;
        const char* announced;
        const char* title;
    };
    // The announced count rounds up: 300 bytes need three blocks of 128, and 1024 bytes fit one 1K
    // block. An empty file has no blocks and goes straight to the end of transmission.
    const Case cases[] = {
        {300, "1\r", 'C', "300 bytes; 3 XModem blocks", " XModem / XModem CRC Download "},
        {300, "1\r", 0x15, "300 bytes; 3 XModem blocks", " XModem / XModem CRC Download "},
        {1024, "2\r", 'C', "1024 bytes; 1 1K-XModem blocks", " 1K-XModem Download "},
        {0, "1\r", 'C', "0 bytes; 0 XModem blocks", " XModem / XModem CRC Download "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        // A new rig for each case, so the screen, the line and the output start empty.
        TransferRig t2;
        const std::string data = pattern(c.size);
        t2.put("README.TXT", data);
        ReceiverPeer peer([](int) {}, c.start == 'C');
        std::vector<std::string> window;
        // The end of transmission comes after the last block and before the window closes, so the
        // final counts can be read from the screen here.
        peer.answer_eot = [&](int) {
            for (int row = 5; row <= 14; ++row)
                window.push_back(t2.rig.row_text(row));
            return -1;
        };
        t2.rig.line.expect("Enter a number : ").send(c.answer);
        t2.receive_with_xmodem(peer, c.start);
        t2.rig.line.expect("Press <ENTER>").send("\r");
        // Typed in lower case, while the announcement and the log are expected to show README.TXT.
        t2.menu_line("D readme.txt");
        ASSERT_TRUE(t2.rig.run([] { cmd_download(); }));
        const std::string out = t2.rig.sent();
        EXPECT_NE(out.find(std::string("\r\n\r\n\r\n\n\n\tReady to send README.TXT : ") +
                           c.announced + "\n\r\n\tBegin your Download... (CTRL-X to Abort)"),
                  std::string::npos);
        std::string got;
        for (const auto& b : peer.blocks)
            got += b.data;
        // The last block is filled up to its full size, so only the first part can equal the file:
        // 300 bytes arrive as 384.
        EXPECT_EQ(got.substr(0, data.size()), data);
        EXPECT_EQ(got.size() % 128, 0u);
        EXPECT_EQ(peer.eots, 1);
        EXPECT_NE(out.find("\r\n\a\tDownload Complete.\r\n" + kEnter), std::string::npos);
        EXPECT_EQ(TransferRig::log,
                  std::vector<std::string>{"\tDownload of README.TXT successful\n"});
        // Stops here if the rows were not captured exactly once, because the checks below index
        // into them.
        ASSERT_EQ(window.size(), 10u);
        EXPECT_NE(window[0].find(c.title), std::string::npos);
        const std::string blocks = std::to_string(peer.blocks.size());
        // Takes the text from column 9, where the left border stands. Index 0 is screen row 5, so
        // index 2 is row 7.
        auto cells = [&](size_t row, const std::string& text) {
            return window[row].substr(9, text.size());
        };
        // The space after the number matters: without it, a count of 3 would also match 30.
        const std::string b = "\xBA # Blks Sent  : " + blocks + " ";
        // Counts the bytes sent in blocks, filling included, so a 300-byte file shows 384.
        const std::string n = "\xBA # Bytes Sent : " + std::to_string(got.size()) + " ";
        // The status field must be blank from border to border, which shows that no error text was
        // left in it.
        const std::string st = "\xBA      Status  :" + std::string(43, ' ') + "\xBA";
        const std::string u = "\xBA         User : Mary Jones ";
        EXPECT_EQ(cells(2, b), b);
        EXPECT_EQ(cells(3, n), n);
        EXPECT_EQ(cells(5, st), st);
        EXPECT_EQ(cells(7, u), u);
        // The window is gone afterwards.
        EXPECT_EQ(t2.rig.row_text(7).find("# Blks"), std::string::npos);
    }
}

TEST_F(Download, CancelledByTheReceiverFails) {
    t.put("README.TXT", pattern(500));
    ReceiverPeer peer([](int) {}, true);
    // The receiver answers the first block with two CAN bytes (0x18), the XModem sign for giving
    // up, which must end the transfer as failed.
    peer.answer = [&](int sending) {
        if (sending == 1)
            t.rig.line.push("\x18\x18");
        return sending == 1 ? -3 : -1;
    };
    t.rig.line.expect("Enter a number : ").send("1\r");
    t.receive_with_xmodem(peer, 'C');
    // A failed transfer still waits for Enter, as a completed one does.
    t.rig.line.expect("Press <ENTER>").send("\r");
    t.menu_line("D README.TXT");
    ASSERT_TRUE(run());
    EXPECT_NE(t.rig.sent().find("\r\n\a\tDownload -- FAILED!! --\r\n"), std::string::npos);
    EXPECT_EQ(TransferRig::log, std::vector<std::string>{"\tDownload of README.TXT failed\n"});
}

TEST_F(Download, ExternalProtocolRunsItsBatchFile) {
    // Holds a space, shell characters and a byte above 0x7F. If the name passed through a shell's
    // parsing it would be split or expanded, and the argument list below would not match.
    const std::string odd = "A B;$(X)`'.\x82";  // one argument, however it reads
    for (const std::string& name : {std::string("README.TXT"), odd}) {
        SCOPED_TRACE(name);
        TransferRig::log.clear();
        t.put(name, pattern(300));
        t.put("ZDOWN.BAT", "#!/bin/sh\n");
        std::vector<std::string> argv;
        std::string cwd;
        int flags = -1;
        // Takes the place of running the batch file: it records what would have been started and
        // reports success.
        batch_set_runner([&](const std::vector<std::string>& a, const std::string& c, int f) {
            argv = a;
            cwd = c;
            flags = f;
            return 0;
        });
        t.rig.line.expect("Enter a number : ").send("3\r").expect("Press <ENTER>").send("\r");
        t.menu_line("D " + name);
        const size_t from = t.rig.sent().size();
        const size_t echoed_from = t.rig.echoed.size();
        ASSERT_TRUE(run());
        // The port number, the speed and the file name are separate arguments after the script,
        // matching the "COM1 at 9600 baud" shown to the caller.
        EXPECT_EQ(argv, (std::vector<std::string>{"/bin/sh", t.drive.host("C") + "/ZDOWN.BAT", "1",
                                                  "9600", name}));
        EXPECT_EQ(cwd, t.drive.host("C"));
        EXPECT_EQ(flags, 0);  // a program below level_sysop
        EXPECT_EQ(t.rig.sent().substr(from),
                  kMenu + "3\r\n\r\n\r\n" + "\n\n\t\tReady to send " + name +
                      " (300 bytes)\r\n\t\t out COM1 at 9600 baud via Zmodem \r\n\r\n" +
                      "\t\tStart your Download\r\n" + "\r\n" + kEnter + "\r\n");
        // The command text on the local screen (the echo is UTF-8, without the CR).
        if (name == "README.TXT") {
            EXPECT_NE(t.rig.echoed.find("\nC:\\\\ZDOWN.BAT 1 9600 README.TXT\n", echoed_from),
                      std::string::npos);
        }
        // The log names the protocol but makes no claim of success, unlike the lines for the
        // built-in XModem transfers.
        EXPECT_EQ(TransferRig::log,
                  std::vector<std::string>{"\tDownload of " + name + " using Zmodem \n"});
    }
}

// The file is closed on every way out of the command: refused, ended at the
// protocol menu, sent, failed, and before an external protocol runs.
TEST_F(Download, TheFileIsClosedOnEveryWayOut) {
    t.put("README.TXT", pattern(500));
    t.put("KORVANEL.CFG", "secret");
    t.put("ZDOWN.BAT", "#!/bin/sh\n");
    // Starts at zero so that the last check fails if the runner is never called.
    size_t while_batch_runs = 0;
    batch_set_runner([&](const std::vector<std::string>&, const std::string&, int) {
        // Counted while the protocol would be running, the moment at which the file must already
        // be closed.
        while_batch_runs = kvtest::open_descriptors();
        return 0;
    });
    ReceiverPeer peer([](int) {}, true);
    peer.answer = [&](int sending) {
        if (sending == 1)
            t.rig.line.push("\x18\x18");
        return sending == 1 ? -3 : -1;
    };
    struct Case {
        const char* what;
        const char* line;
        int16_t level;
        std::function<void()> script;
    };
    // Each script queues only the input its way out needs; those that leave silently or by
    // time-out queue nothing.
    const Case cases[] = {
        {"protected, refused", "D KORVANEL.CFG", 5, [&] { t.rig.line.expect("").send("\r"); }},
        {"protected, silently", "D KORVANEL.CFG", 10, [] {}},
        {"menu time-out", "D README.TXT", 5, [] {}},
        {"not a protocol", "D README.TXT", 5,
         [&] { t.rig.line.expect("Enter a number : ").send("5\r"); }},
        {"XModem cancelled", "D README.TXT", 5,
         [&] {
             t.rig.line.expect("Enter a number : ").send("2\r");
             t.receive_with_xmodem(peer, 'C');
             t.rig.line.expect("Press <ENTER>").send("\r");
         }},
        {"external", "D README.TXT", 5,
         [&] {
             t.rig.line.expect("Enter a number : ").send("3\r").expect("Press <ENTER>").send("\r");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_config.users[0]->level = c.level;
        // All the cases share one rig, so this is cleared before each script runs.
        t.feeding = false;
        c.script();
        t.menu_line(c.line);
        // Taken after the script and the menu line are set up, so that a difference can come only
        // from the command.
        const size_t before = kvtest::open_descriptors();
        ASSERT_TRUE(run());
        EXPECT_EQ(kvtest::open_descriptors(), before);
    }
    // An equal count means the download file was not open while the external protocol ran.
    EXPECT_EQ(while_batch_runs, kvtest::open_descriptors());
    host_config.users[0]->level = 5;
}

}  // namespace
