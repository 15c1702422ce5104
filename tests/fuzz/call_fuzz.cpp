// Feeds arbitrary caller bytes into whole calls on the virtual clock: the
// host starts on a fresh site with two accounts, a modem answers its ring,
// and the input becomes the caller's typing (a byte with the high bit set,
// when it begins a chunk, is a pause instead). When the input is used up the
// caller hangs up; once the host shows its waiting screen again the operator
// presses ESC, and again while that screen stays up with no key waiting
// (looked at once a second). The run must end, inside a virtual day, with
// the host's normal result and the call state back as it was between calls.
//
// Speed: the machine moves virtual time on at its first quiet call, and the
// site lies under TMPDIR, which scripts/fuzz points at a tmpfs (the log's
// fsync on a disk costs more than the whole call).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/tables.h"
#include "host/host_control.h"
#include "platform/dos/dos_device.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/line.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "support/sim_modem.h"
#include "support/test_machine.h"

namespace {

const char* const kCfg =
    "PORT:1\nBAUD:9600\nRINGBACK:N\nRESET:ATZ\nINIT:AT&F\nCARRIER:Y\nLOG:Y\n"
    "START:C:\\FILES\nVIEW:1\nBOOT:10\nUSER:Mary Jones secret 5\nUSER:Sam Sysop root 10\n";
constexpr int64_t kRingDelayMs = 2000;
constexpr int64_t kRingEveryMs = 6000;
constexpr int64_t kBudgetMs = 24LL * 3600 * 1000;
constexpr int64_t kEscapeEveryMs = 1000;
const char* const kWaiting = "Waiting for Ring";
constexpr int kWaitingRow = 11;

// The waiting screen is up: its line on the operator's screen.
bool waiting_screen() {
    const uint8_t* cells = pc::video().cells() + (kWaitingRow - 1) * pc::Video::kCols * 2;
    char row[pc::Video::kCols + 1] = {};
    for (int col = 0; col < pc::Video::kCols; ++col)
        row[col] = cells[col * 2] != 0 ? static_cast<char>(cells[col * 2]) : ' ';
    return std::strstr(row, kWaiting) != nullptr;
}

// The caller behind the modem: rings once the host has given the modem its
// first command, types the fuzz input once connected and hangs up at its
// end; then the operator's ESC.
class FuzzCaller : public base::Device {
  public:
    FuzzCaller(kvtest::ScriptedLine& line, kvtest::SimModem& modem, const uint8_t* data,
               size_t size)
        : line_(line), modem_(modem), data_(data), size_(size) {}

    bool service(int64_t now_ms) override {
        called_ = called_ || modem_.online();
        if (!called_ && ring_at_ < 0 && !modem_.commands().empty())
            ring_at_ = modem_.commands().front().at_ms + kRingDelayMs;
        bool busy = false;
        if (!called_ && ring_at_ >= 0 && now_ms >= ring_at_) {
            line_.push("\r\nRING\r\n");
            ring_at_ = now_ms + kRingEveryMs;
            busy = true;
        }
        if (modem_.online() && now_ms >= next_ms_) {
            if (pos_ >= size_) {
                modem_.caller_hangs_up();
            } else {
                const uint8_t head = data_[pos_++];
                if ((head & 0x80) != 0) {
                    next_ms_ = now_ms + (head & 0x7F) * 250;
                } else {
                    const size_t n = std::min<size_t>((head & 0x3F) + 1u, size_ - pos_);
                    line_.push(std::string_view(reinterpret_cast<const char*>(data_ + pos_), n));
                    pos_ += n;
                }
            }
            busy = true;
        }
        if (called_ && !modem_.online() && now_ms >= escape_at_) {
            escape_at_ = now_ms + kEscapeEveryMs;
            if (!pc::keyboard().has_key() && waiting_screen())
                pc::keyboard().push(27);
        }
        return busy;
    }
    int64_t next_event_ms() const override {
        int64_t next = INT64_MAX;
        if (!called_ && ring_at_ >= 0)
            next = ring_at_;
        if (modem_.online())
            next = std::min(next, next_ms_);
        return next;
    }

  private:
    kvtest::ScriptedLine& line_;
    kvtest::SimModem& modem_;
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool called_ = false;
    int64_t ring_at_ = -1;
    int64_t next_ms_ = 0;
    int64_t escape_at_ = 0;
};

// A fresh site for every run: nothing a call leaves (log, mail, uploads)
// reaches the next one.
struct Site {
    std::string root;
    Site() {
        std::string templ = (std::filesystem::temp_directory_path() / "kvfuzz.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            abort();
        root = templ;
        std::filesystem::create_directories(root + "/FILES");
        std::ofstream(root + "/KORVANEL.CFG", std::ios::binary) << kCfg;
    }
    ~Site() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool utc = setenv("TZ", "UTC0", 1) == 0;
    (void)utc;
    Site site;
    kvtest::TestMachine tm;  // the host's records start afresh
    tm.machine().set_idle_calls_before_wait(1);
    dos::Dos* dos = tm.machine().add_dos(std::make_unique<dos::Dos>());
    std::string error;
    if (dos->mount('C', site.root, &error) != 0 || dos->start_in(site.root, &error) != 0)
        abort();
    kvtest::ScriptedLine& line = tm.attach_line(1);
    kvtest::SimModem modem(line, tm.clock());
    tm.machine().add(std::make_unique<FuzzCaller>(line, modem, data, size));
    pc::console().echo = [](std::string_view) {};

    int result = -1;
    if (!tm.run_within(kBudgetMs, [&] { result = host_main(); }))
        __builtin_trap();  // the call never ended
    // A caller may end the host by a warm boot's reload only through the
    // operator's account; either way the run ends normally.
    if (result != 0 || call_state.call_record != nullptr || call_state.port != nullptr)
        __builtin_trap();
    return 0;
}
