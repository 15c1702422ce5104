// A level-0 caller in C:\FILES reaching the host's own files of the home
// directory C:\ by other names: a link to the configuration, a hard link to
// it, a link through a linked directory to a mailbox, and the alias of a
// hidden file. Each is refused with the commands' own texts and log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_names.h"
#include "support/host_sim.h"

namespace {

using kvtest::HostSim;

const std::string kEnter = "\t\tPress <ENTER> to Continue...";
const std::string kSelect = "                Select : ";

TEST(CallProtectedFiles, LinksAndOtherNamesOfTheHostsOwnFilesAreRefused) {
    // UPLOAD and OVERWRITE at 0 let a level-0 caller upload over existing files, so the refusal
    // below comes from the file's protection and not from the level.
    HostSim sim(std::string(kvtest::kSimConfig) + "SYSOP:10\nUPLOAD:0\nOVERWRITE:0\n");
    sim.put("SAMSYSOP.KV", "FROM: Mary Jones\r\nprivate\r\n.\r\n");
    sim.put("FILES/.bash_history", "history\r\n");
    const auto host = [&](const char* rel) { return sim.drive.host(std::string("C/") + rel); };
    // A relative target is resolved from the link's own directory, FILES, so .. leads to the home
    // directory. The set-up is asserted because a link that failed to appear would also be
    // reported as not found and let the T steps pass.
    ASSERT_EQ(symlink("../KORVANEL.CFG", host("FILES/CFGLINK.TXT").c_str()), 0);
    // A hard link carries no target path: only the file's identity ties this name to the
    // configuration.
    ASSERT_EQ(link(host("KORVANEL.CFG").c_str(), host("FILES/HARD.TXT").c_str()), 0);
    ASSERT_EQ(symlink("..", host("FILES/UP").c_str()), 0);
    ASSERT_EQ(symlink("UP/SAMSYSOP.KV", host("FILES/MAIL.TXT").c_str()), 0);
    const std::string hidden = dos::dos_wanted_name(".bash_history");

    sim.after_init();
    sim.ring();
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"Enter First Name : ", "vic low none\r"},
        {kSelect, "T CFGLINK.TXT\r"},
        {kEnter, "\r"},
        {kSelect, "T " + hidden + "\r"},
        {kEnter, "\r"},
        {kSelect, "T mail.txt\r"},
        {kEnter, "\r"},
        {kSelect, "D cfglink.txt\r"},
        {kEnter, "\r"},
        {kSelect, "D HARD.TXT\r"},
        {kEnter, "\r"},
        {kSelect, "D MAIL.TXT\r"},
        {kEnter, "\r"},
        {kSelect, "U CFGLINK.TXT\r"},
        {kEnter, "\r"},
        {kSelect, "G\r"},
        {"Korvanel?  ", "N\r"},
    };
    for (const auto& [wait_for, send] : steps)
        sim.line.expect(wait_for).send(send);
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
    ASSERT_TRUE(sim.run()) << sim.modem.caller_view();
    EXPECT_EQ(sim.result, 0);

    const std::string& view = sim.modem.caller_view();
    // T answers as it does for a missing file and repeats the name as typed, hence mail.txt in
    // small letters.
    for (const std::string& text : {
             std::string("\t\t\aERROR!! CFGLINK.TXT not found!!\r\n"),
             "\t\t\aERROR!! " + hidden + " not found!!\r\n",
             std::string("\t\t\aERROR!! mail.txt not found!!\r\n"),
         })
        EXPECT_NE(view.find(text), std::string::npos) << text;
    const std::string download = "\r\n\a\tSorry! Insufficient security to download this file.\r\n";
    size_t refusals = 0;
    for (size_t at = view.find(download); at != std::string::npos; at = view.find(download, at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3u) << view;
    EXPECT_NE(view.find("\r\n\a\tSorry! Insufficient security to upload this file.\r\n"),
              std::string::npos);
    // Each word stands in one of the protected files, so its absence shows that no contents went
    // out.
    EXPECT_EQ(view.find("USER:"), std::string::npos);
    EXPECT_EQ(view.find("private"), std::string::npos);
    EXPECT_EQ(view.find("history"), std::string::npos);
    EXPECT_EQ(view.find("Select a File Transfer Protocol"), std::string::npos);

    // The attempted entries have no line end of their own, so they run on in one line up to the
    // logoff.
    EXPECT_EQ(kvtest::log_shape(sim.log()),
              "\r\nVIC LOW on at 2400 on <T>\r\n"
              "\tDownload of cfglink.txt attempted."
              "\tDownload of HARD.TXT attempted."
              "\tDownload of MAIL.TXT attempted."
              "\tUpload of CFGLINK.TXT attempted."
              "\tOff normally on <T>\r\n");
    // readlink adds no terminator; the zeroed buffer and the size less one supply it. A result
    // above 0 shows that the upload left the link in place.
    char target[32] = {};
    ASSERT_GT(readlink(host("FILES/CFGLINK.TXT").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../KORVANEL.CFG");
}

}  // namespace
