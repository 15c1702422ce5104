// The U command: levels, the overwrite and backup questions, the XModem
// receive through the port with a scripted sender, and the mends: the new
// file is received beside the old one, which is replaced (or backed up)
// only when the transfer went through, and nothing but a regular file is
// ever replaced. The file-name check and the host's own-file test are the
// rig's (they belong to the file services).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "config/tables.h"
#include "files/transfer.h"
#include "platform/dos_batch.h"
#include "support/transfer_rig.h"

namespace {

using kvtest::SenderPeer;
using kvtest::TransferRig;
using kvtest::xm_blocks_of;

const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";

std::string pattern(size_t n, int seed = 3) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 29 + static_cast<size_t>(seed)) & 0xFF));
    return s;
}

std::string joined(const std::vector<std::string>& blocks) {
    std::string s;
    for (const auto& b : blocks)
        s += b;
    return s;
}

using Files = std::vector<std::string>;

TEST(Upload, RefusedBelowTheUploadLevel) {
    TransferRig t;
    host_config.level_upload = 6;
    t.menu_line("U NEW.ZIP");
    t.rig.line.send("\r");
    ASSERT_TRUE(t.rig.run([] { cmd_upload(); }));
    EXPECT_EQ(t.rig.sent(), "\r\n\a\tSorry! Insufficient security to upload a file.\r\n" + kEnter);
    EXPECT_TRUE(TransferRig::log.empty());
}

TEST(Upload, ExistingFileQuestions) {
    struct Case {
        const char* what;
        int16_t level;
        const char* answers;
        std::string after_exists;  // what follows "File already exists!"
    };
    const Case cases[] = {
        {"below overwrite", 4, "", "\tUnable to overwrite existing file.\r\n" + kEnter},
        {"answer N", 5, "N\r", "\t\tOverwrite existing file? (Y/N) : N\r\n\r\n"},
        {"answer Y then 9", 5, "Y\rN\r9\r",
         "\t\tOverwrite existing file? (Y/N) : Y\r\n\r\n"
         "\t\tMake a backup of the existing file? (Y/N) : N\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferRig t;
        t.put("README.TXT", "old");
        host_config.users[0]->level = c.level;
        t.rig.line.send(c.answers).expect("\t\tPress <ENTER>").send("\r");
        t.menu_line("U README.TXT");
        ASSERT_TRUE(t.rig.run([] { cmd_upload(); }));
        const std::string out = t.rig.sent();
        const std::string head = "\r\n\t\tFile already exists!\r\n\r\n";
        ASSERT_EQ(out.substr(0, head.size()), head);
        EXPECT_EQ(out.substr(head.size(), c.after_exists.size()), c.after_exists);
        // The protocol menu only after Y; 9 ends with the Enter prompt and no log.
        EXPECT_EQ(out.find("Select a File Transfer Protocol") != std::string::npos,
                  std::string(c.answers).find('Y') != std::string::npos);
        EXPECT_EQ(t.get("README.TXT"), "old");
        EXPECT_EQ(t.files(), Files{"README.TXT"});
        EXPECT_TRUE(TransferRig::log.empty());
        host_config.users[0]->level = 5;
    }
}

// Upload a file of `blocks` over `existing` (when not empty) with the
// answers given; `cancel_at` (block index) makes the sender cancel there.
struct UploadRun {
    std::string name = "README.TXT";
    std::string existing;
    std::string answers;  // to the overwrite and backup questions
    std::string protocol = "1\r";
    std::vector<std::string> blocks;
    int cancel_at = -1;
};

struct UploadResult {
    std::string out;
    Files files;
    std::vector<std::string> log;
    std::string under_name;
    std::string backup;
};

UploadResult upload(const UploadRun& r, const std::string& extra_file = "") {
    TransferRig t;
    if (!r.existing.empty())
        t.put(r.name, r.existing);
    if (!extra_file.empty())
        t.put(extra_file, "former backup");
    SenderPeer peer([](const std::string&) {}, r.blocks);
    // While the file comes in, nothing new is seen in the directory.
    const Files before = t.files();
    peer.mangle = [&](size_t index, int, const std::string& wire) {
        if (index == 1) {
            EXPECT_EQ(t.files(), before);
        }
        return static_cast<int>(index) == r.cancel_at ? std::string("\x18\x18") : wire;
    };
    t.rig.line.send(r.answers).expect("Enter a number : ").send(r.protocol);
    t.send_with_xmodem(peer);
    t.rig.line.expect("Press <ENTER>").send("\r");
    t.menu_line("U " + r.name);
    EXPECT_TRUE(t.rig.run([] { cmd_upload(); }));
    UploadResult res;
    res.out = t.rig.sent();
    res.files = t.files();
    res.log = TransferRig::log;
    std::string upper = r.name;
    for (char& ch : upper)
        ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    res.under_name = t.get(upper);
    res.backup = t.get("README.BAK");
    return res;
}

TEST(Upload, NewFileWithItsFillBytes) {
    UploadRun r;
    r.name = "new.zip";
    r.blocks = xm_blocks_of(pattern(300), 128);
    const UploadResult res = upload(r);
    EXPECT_EQ(res.files, Files{"NEW.ZIP"});
    EXPECT_EQ(res.under_name, joined(r.blocks));  // 384 bytes, the sender's fill included
    EXPECT_NE(res.out.find("\r\n\r\n\n\n\tReady to receive NEW.ZIP using XModem/Xmodem CRC\n"
                           "\r\n\tBegin your Upload... (CTRL-X to Abort)\r\n"),
              std::string::npos);
    EXPECT_NE(res.out.find("\r\n\a\tUpload Complete\r\n" + kEnter), std::string::npos);
    EXPECT_EQ(res.log, std::vector<std::string>{"\tUpload of NEW.ZIP successful\n"});
}

TEST(Upload, OverwriteWithAndWithoutBackup) {
    const auto blocks = xm_blocks_of(pattern(1500), 1024);
    struct Case {
        const char* name;
        const char* answers;
        const char* former_backup;
        Files files;
        bool backed_up;
    };
    const Case cases[] = {
        {"README.TXT", "Y\rY\r", "README.BAK", {"README.BAK", "README.TXT"}, true},
        {"README", "y\ry\r", "", {"README", "README.BAK"}, true},
        {"README.TXT", "Y\rN\r", "", {"README.TXT"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.answers);
        UploadRun r;
        r.name = c.name;
        r.existing = "the old contents";
        r.answers = c.answers;
        r.protocol = "2\r";
        r.blocks = blocks;
        const UploadResult res = upload(r, c.former_backup);
        EXPECT_EQ(res.files, c.files);
        EXPECT_EQ(res.under_name, joined(blocks));
        EXPECT_EQ(res.backup, c.backed_up ? "the old contents" : "");
        EXPECT_NE(res.out.find("\tReady to receive " + std::string(c.name) + " using 1K-XModem\n"),
                  std::string::npos);
        EXPECT_EQ(res.log,
                  std::vector<std::string>{"\tUpload of " + std::string(c.name) + " successful\n"});
    }
}

// The mends: a failed upload leaves the old file under its name and nothing
// else; a new name keeps the whole blocks that arrived.
TEST(Upload, FailedUploadKeepsTheOldFile) {
    const auto blocks = xm_blocks_of(pattern(600), 128);
    for (const char* answers : {"Y\rN\r", "Y\rY\r"}) {
        SCOPED_TRACE(answers);
        UploadRun r;
        r.existing = "the old contents";
        r.answers = answers;
        r.blocks = blocks;
        r.cancel_at = 2;
        const UploadResult res = upload(r);
        EXPECT_EQ(res.files, Files{"README.TXT"});
        EXPECT_EQ(res.under_name, "the old contents");
        EXPECT_NE(res.out.find("\r\n\a\tUpload -- FAILED!! --\r\n"), std::string::npos);
        EXPECT_EQ(res.log, std::vector<std::string>{"\tUpload of README.TXT failed\n"});
    }
    UploadRun fresh;
    fresh.blocks = blocks;
    fresh.cancel_at = 2;
    const UploadResult res = upload(fresh);
    EXPECT_EQ(res.files, Files{"README.TXT"});
    EXPECT_EQ(res.under_name, blocks[0] + blocks[1]);
}

TEST(Upload, NeverThroughALinkNorOverSomethingElse) {
    TransferRig t;
    t.put("TARGET.TXT", "target");
    ASSERT_EQ(symlink("TARGET.TXT", t.drive.host("C/LINK.TXT").c_str()), 0);
    t.drive.make_dir("C/SUBDIR");
    for (const char* name : {"LINK.TXT", "SUBDIR"}) {
        SCOPED_TRACE(name);
        TransferRig::log.clear();
        // The link reads as an existing file; the directory does not.
        if (std::string(name) == "LINK.TXT")
            t.rig.line.expect("Overwrite").send("Y\rN\r");
        t.rig.line.expect("Enter a number : ").send("1\r").expect("Press <ENTER>").send("\r");
        t.menu_line(std::string("U ") + name);
        ASSERT_TRUE(t.rig.run([] { cmd_upload(); }));
        EXPECT_EQ(TransferRig::log,
                  std::vector<std::string>{"\tUpload of " + std::string(name) + " failed\n"});
    }
    EXPECT_EQ(t.files(), (Files{"LINK.TXT", "SUBDIR", "TARGET.TXT"}));
    EXPECT_EQ(t.get("TARGET.TXT"), "target");
    char target[64] = {};
    ASSERT_GT(readlink(t.drive.host("C/LINK.TXT").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "TARGET.TXT");
}

TEST(Upload, ProtectedNames) {
    struct Case {
        const char* line;
        int16_t level;
        bool refused_aloud;
    };
    const Case cases[] = {
        {"U ZDOWN.BAT", 5, true},
        {"U kvremote.bat", 5, true},
        {"U KORVANEL.CFG", 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TransferRig t;
        TransferRig::protected_names = {"ZDOWN.BAT"};
        host_config.users[0]->level = c.level;
        t.rig.line.send("\r");
        t.menu_line(c.line);
        ASSERT_TRUE(t.rig.run([] { cmd_upload(); }));
        if (c.refused_aloud) {
            EXPECT_EQ(t.rig.sent(),
                      "\r\n\a\tSorry! Insufficient security to upload this file.\r\n" + kEnter);
            EXPECT_EQ(
                TransferRig::log,
                std::vector<std::string>{"\tUpload of " + std::string(c.line + 2) + " attempted."});
        } else {
            EXPECT_EQ(t.rig.sent(), "");
            EXPECT_TRUE(TransferRig::log.empty());
        }
        EXPECT_EQ(t.files(), Files{});
        host_config.users[0]->level = 5;
    }
}

// The batch file finds the name free; the old file waits under its backup
// name or held open without a name, and comes back unless a new file
// arrived. Nothing else is in the directory meanwhile.
TEST(Upload, ExternalProtocolKeepsTheOldFileUntilANewOneArrives) {
    for (bool backup : {true, false}) {
        for (bool arrives : {true, false}) {
            SCOPED_TRACE(std::string(backup ? "backup, " : "no backup, ") +
                         (arrives ? "new file arrives" : "nothing arrives"));
            TransferRig t;
            t.put("README.TXT", "old");
            t.put("ZUP.BAT", "#!/bin/sh\n");
            std::vector<std::string> argv;
            Files during;
            batch_set_runner([&](const std::vector<std::string>& a, const std::string&, int) {
                argv = a;
                during = t.files();
                if (arrives)
                    t.put("README.TXT", "new");
                return 0;
            });
            t.rig.line.expect("Overwrite").send(backup ? "Y\rY\r" : "Y\rN\r");
            t.rig.line.expect("Enter a number : ").send("3\r").expect("Press <ENTER>").send("\r");
            t.menu_line("U readme.txt");
            ASSERT_TRUE(t.rig.run([] { cmd_upload(); }));
            batch_set_runner(nullptr);
            EXPECT_EQ(argv, (std::vector<std::string>{"/bin/sh", t.drive.host("C") + "/ZUP.BAT",
                                                      "1", "9600", "README.TXT"}));
            EXPECT_NE(t.rig.sent().find("\t\tReady to receive README.TXT \r\n\t\t from COM1 at "
                                        "9600 baud using Zmodem \r\n\r\n\t\tStart your Upload\r\n"),
                      std::string::npos);
            EXPECT_EQ(TransferRig::log,
                      std::vector<std::string>{"\tUpload of README.TXT using Zmodem \n"});
            EXPECT_EQ(during, backup ? (Files{"README.BAK", "ZUP.BAT"}) : (Files{"ZUP.BAT"}));
            if (arrives && backup) {
                EXPECT_EQ(t.files(), (Files{"README.BAK", "README.TXT", "ZUP.BAT"}));
                EXPECT_EQ(t.get("README.BAK"), "old");
            } else {
                EXPECT_EQ(t.files(), (Files{"README.TXT", "ZUP.BAT"}));
            }
            EXPECT_EQ(t.get("README.TXT"), arrives ? "new" : "old");
        }
    }
}

// A file that would be its own backup (NAME.BAK) is not replaced: the
// backup would have to go first.
TEST(Upload, AFileIsNotItsOwnBackup) {
    UploadRun r;
    r.name = "SAVE.BAK";
    r.existing = "old";
    r.answers = "Y\rY\r";
    r.blocks = xm_blocks_of(pattern(300), 128);
    const UploadResult res = upload(r);
    EXPECT_NE(res.out.find("\r\n\a\tUpload -- FAILED!! --\r\n"), std::string::npos);
    EXPECT_EQ(res.log, std::vector<std::string>{"\tUpload of SAVE.BAK failed\n"});
    EXPECT_EQ(res.files, Files{"SAVE.BAK"});
    EXPECT_EQ(res.under_name, "old");
}

// On a noisy line (1 % of the bytes flipped, 0.3 % lost) the upload
// fails; the caller's sender is told to stop, and what it still sends is
// taken in before the host says so, so none of it reaches the prompt after.
TEST(Upload, ANoisyLineStopsTheSenderBeforeTheNextPrompt) {
    TransferRig t;
    std::mt19937 rng(2024);
    SenderPeer peer([](const std::string&) {}, xm_blocks_of(pattern(40000), 1024));
    // The noise sets in once some blocks went through (the first block
    // numbers are also start bytes, which cut the failure short).
    peer.mangle = [&](size_t index, int, const std::string& wire) {
        if (index < 5)
            return wire;
        std::string out;
        for (char ch : wire) {
            const auto r = static_cast<unsigned>(rng() % 1000);
            if (r >= 3)
                out.push_back(r < 13 ? static_cast<char>(ch ^ (1 << (r % 8))) : ch);
        }
        return out;
    };
    t.rig.line.expect("Enter a number : ").send("2\r");
    t.send_with_xmodem(peer);
    t.rig.line.expect("Press <ENTER>").send("\r");
    t.menu_line("U NOISY.BIN");
    ASSERT_TRUE(t.rig.run([] { cmd_upload(); }));
    EXPECT_TRUE(peer.cancelled);
    const std::string failed = "\tUpload -- FAILED!! --";
    const size_t at = t.rig.sent().find(failed);
    ASSERT_NE(at, std::string::npos);
    // When the failure is told, and when the last byte came in from the
    // caller before the answer to the Enter prompt (the last one of all).
    const auto& bytes = t.rig.line.transcript();
    int64_t told_ms = -1;
    size_t out = 0;
    size_t answer = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!bytes[i].to_uart && out++ == at)
            told_ms = bytes[i].at_ms;
        if (bytes[i].to_uart)
            answer = i;
    }
    int64_t last_in_ms = -1;
    for (size_t i = 0; i < answer; ++i) {
        if (bytes[i].to_uart)
            last_in_ms = bytes[i].at_ms;
    }
    ASSERT_GE(told_ms, 0);
    EXPECT_GE(told_ms - last_in_ms, 1000);
    EXPECT_EQ(t.rig.line.to_uart().back(), '\r');
}

// Every file the command opens is closed again, whichever way it ends: the
// look at an existing file, the file received (under its name or not), the
// old file held for an external protocol and the copy it comes back as.
TEST(Upload, EveryFileIsClosedWhicheverWayItEnds) {
    struct Case {
        const char* what;
        const char* existing;  // nullptr: no file of the name
        const char* answers;   // to the questions and the protocol menu
        bool xmodem;
    };
    const Case cases[] = {
        {"answer N", "old", "N\r", false},
        {"XModem cancelled, a new name", nullptr, "1\r", true},
        {"XModem cancelled, over the old file", "old", "Y\rN\r1\r", true},
        {"external, the old file held and copied back", "old", "Y\rN\r3\r", false},
        {"external, the old file backed up", "old", "Y\rY\r3\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferRig t;
        if (c.existing != nullptr)
            t.put("README.TXT", c.existing);
        t.put("ZUP.BAT", "#!/bin/sh\n");
        batch_set_runner(
            [](const std::vector<std::string>&, const std::string&, int) { return 0; });
        SenderPeer peer([](const std::string&) {}, xm_blocks_of(pattern(600), 128));
        peer.mangle = [](size_t index, int, const std::string& wire) {
            return index == 2 ? std::string("\x18\x18") : wire;
        };
        t.rig.line.send(c.answers);
        if (c.xmodem)
            t.send_with_xmodem(peer);
        if (std::string(c.answers) != "N\r")
            t.rig.line.expect("Press <ENTER>").send("\r");
        t.menu_line("U README.TXT");
        const size_t before = kvtest::open_descriptors();
        ASSERT_TRUE(t.rig.run([] { cmd_upload(); }));
        batch_set_runner(nullptr);
        EXPECT_EQ(kvtest::open_descriptors(), before);
        if (c.existing != nullptr) {
            EXPECT_EQ(t.get("README.TXT"), c.existing);
        }
    }
}

}  // namespace
