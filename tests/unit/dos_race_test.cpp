// A directory swapped for a symbolic link to outside the drive while a path
// is being resolved or used: nothing outside is created, opened, deleted or
// renamed, with and without the kernel's openat2 and RENAME_NOREPLACE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/dos.h"
#include "support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using kvtest::TempDrive;

// What outside holds, as "name=content" (directories as "name/").
std::set<std::string> contents(const TempDrive& t, const std::string& rel) {
    // A set makes the comparison independent of the order in which the host lists entries. Only
    // one level is read, so a change inside a subdirectory does not show here.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(t.host(rel))) {
        const std::string name = e.path().filename().string();
        out.insert(e.is_directory() ? name + "/" : name + "=" + t.get(rel + "/" + name));
    }
    return out;
}

size_t open_descriptors() {
    // The iterator's own descriptor is counted too, but equally in each call, so two results can
    // be compared.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::string read_all(const char* path) {
    DosFile* f = dos_fopen(path, "rb");
    if (f == nullptr)
        return "<none>";
    std::string out;
    for (int c; (c = dos_fgetc(f)) != kDosEof;)
        out += static_cast<char>(c);
    dos_fclose(f);
    return out;
}

struct Op {
    const char* what;
    std::function<void()> run;
};

// The operations may fail when the swap hits them, so they check only for signs of the outside
// tree. A size of 7 would be the file holding "outside", since the one inside holds "inside",
// which is 6 long.
const Op kOps[] = {
    {"create",
     [] {
         if (DosFile* f = dos_fopen("C:\\SUB\\NEW.TXT", "w")) {
             dos_fputs("new", f);
             dos_fclose(f);
         }
     }},
    {"append",
     [] {
         if (DosFile* f = dos_fopen("C:\\SUB\\A.TXT", "a")) {
             dos_fputs("more", f);
             dos_fclose(f);
         }
     }},
    {"truncate",
     [] {
         if (DosFile* f = dos_fopen("C:\\SUB\\A.TXT", "wb"))
             dos_fclose(f);
     }},
    {"read", [] { EXPECT_NE(read_all("C:\\SUB\\A.TXT"), "outside"); }},
    {"remove", [] { dos_remove("C:\\SUB\\A.TXT"); }},
    {"rename within", [] { dos_rename("C:\\SUB\\A.TXT", "C:\\SUB\\B.TXT"); }},
    {"rename into", [] { dos_rename("C:\\TOP.TXT", "C:\\SUB\\B.TXT"); }},
    {"rename out", [] { dos_rename("C:\\SUB\\A.TXT", "C:\\B.TXT"); }},
    {"find",
     [] {
         DosFindData fd{};
         for (int rc = dos_findfirst("C:\\SUB\\*.*", &fd, kAttrDirectory); rc == 0;
              rc = dos_findnext(&fd))
             EXPECT_STRNE(fd.name, "SECRET.TXT");
     }},
    {"size", [] { EXPECT_NE(dos_filesize("C:\\SUB\\A.TXT"), 7); }},
    {"chdir",
     [] {
         // INNER exists on both sides of the swap, so success alone proves nothing; only the
         // outside one holds SECRET.TXT.
         if (dos_chdir("C:\\SUB\\INNER") == 0) {
             EXPECT_EQ(dos_exists("SECRET.TXT"), 0);
         }
     }},
};

class DosRace : public ::testing::TestWithParam<int> {};

TEST_P(DosRace, ASwappedDirectoryNeverLeadsOutside) {
    const bool kernel = GetParam() == 0;
    // The swap happens at the n-th seam call of an operation: before each
    // level is opened, and once everything is resolved and the final
    // operation is due.
    for (const Op& op : kOps) {
        // One more call is let through before the swap in each pass. When an operation ends with
        // fewer than `at` calls, the swap never happened and its calls have all been tried: with
        // three seam calls, passes 1 to 3 swap and pass 4 ends the loop.
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(op.what) + " swapped at call " + std::to_string(at) +
                         (kernel ? "" : " without openat2"));
            // A new drive for each pass, because the swap leaves the tree changed.
            TempDrive t;
            if (!kernel)
                t.dos().set_kernel_features(false, false);
            t.put("C/Sub/A.TXT", "inside");
            t.put("C/TOP.TXT", "top");
            t.make_dir("C/Sub/INNER");
            t.put("outside/A.TXT", "outside");
            t.put("outside/INNER/SECRET.TXT", "secret");
            t.put("outside/SECRET.TXT", "secret");
            const auto before = contents(t, "outside");
            const auto fds = open_descriptors();
            int calls = 0;
            // The counter goes on past `at`, so the swap happens once per pass. The real directory
            // is moved aside first to free its name for the link.
            t.dos().set_seam([&](const std::string&) {
                if (++calls != at)
                    return;
                fs::rename(t.host("C/Sub"), t.host("C/Sub.old"));
                fs::create_directory_symlink(t.host("outside"), t.host("C/Sub"));
            });
            op.run();
            // The seam refers to local variables of this pass, so it is cleared before they go.
            t.dos().set_seam(nullptr);
            EXPECT_EQ(open_descriptors(), fds);  // none left behind
            EXPECT_EQ(contents(t, "outside"), before);
            // Checked by itself because the listing above does not look into INNER.
            EXPECT_EQ(t.get("outside/INNER/SECRET.TXT"), "secret");
            if (calls < at)
                break;
        }
    }
}

// The same with a real race: another thread swaps the directory back and
// forth while files are created, renamed and deleted below it.
TEST(DosRaceLoop, NothingLandsOutsideWhileADirectorySwaps) {
    TempDrive t;
    t.make_dir("C/Sub");
    t.put("outside/KEEP.TXT", "keep");
    const auto before = contents(t, "outside");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Any of these steps may fail while the other thread works in the directory. With an error
        // code they report that instead of throwing, and an exception leaving the thread would end
        // the whole program.
        std::error_code ec;
        while (!stop) {
            fs::rename(t.host("C/Sub"), t.host("C/Sub.old"), ec);
            fs::create_directory_symlink(t.host("outside"), t.host("C/Sub"), ec);
            fs::remove(t.host("C/Sub"), ec);
            fs::rename(t.host("C/Sub.old"), t.host("C/Sub"), ec);
        }
    });
    // Results are ignored because timing decides which calls succeed. The number modulo 10 reuses
    // the names F0 to F9, so later rounds also meet existing files.
    for (int i = 0; i < 500; ++i) {
        const std::string name = "C:\\SUB\\F" + std::to_string(i % 10) + ".TXT";
        if (DosFile* f = dos_fopen(name.c_str(), "w")) {
            dos_fputs("x", f);
            dos_fclose(f);
        }
        dos_rename(name.c_str(), "C:\\SUB\\MOVED.TXT");
        dos_remove("C:\\SUB\\MOVED.TXT");
        // KEEP.TXT exists only outside, so a removal that worked would have followed the link.
        dos_remove("C:\\SUB\\KEEP.TXT");
    }
    stop = true;
    // The thread has to be finished before the final listing, and before `t` and `stop`, which it
    // uses, are destroyed.
    swapper.join();
    EXPECT_EQ(contents(t, "outside"), before);
}

// 0 runs with the kernel features as they are, 1 with both switched off.
INSTANTIATE_TEST_SUITE_P(Kernel, DosRace, ::testing::Values(0, 1));

}  // namespace
