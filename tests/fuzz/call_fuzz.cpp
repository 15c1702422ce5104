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
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/tables.h"
#include "config/tables_alloc.h"
#include "host/host_control.h"
#include "platform/clock.h"
#include "platform/conio.h"
#include "platform/dos/dos_device.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/line.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/pc/video.h"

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

struct Stop {};

class Watchdog : public pc::Device {
  public:
    int64_t limit_ms = INT64_MAX;
    bool service(int64_t now_ms) override {
        if (now_ms >= limit_ms)
            throw Stop{};
        return false;
    }
};

// A Hayes modem whose caller types the fuzz input.
class FuzzModem : public pc::Line {
  public:
    FuzzModem(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    void set_rate(int32_t) override {}
    void set_control(bool dtr, bool) override {
        if (dtr_ && !dtr && online_)
            hang_up();
        dtr_ = dtr;
    }
    uint8_t status() const override { return status_; }
    void write(uint8_t b) override {
        if (online_) {
            pluses_ = b == '+' ? pluses_ + 1 : 0;
            if (pluses_ == 3) {
                online_ = false;
                push("\r\nOK\r\n");
            }
            return;
        }
        if (b != '\r') {
            if (b != '\n' && command_.size() < 80)
                command_.push_back(static_cast<char>(b));
            return;
        }
        if (command_.rfind("ATA", 0) == 0 && !called_) {
            called_ = true;
            online_ = true;
            status_ |= pc::kLineDCD;
            push("\r\nCONNECT 2400\r\n");
        } else if (command_.rfind("AT", 0) == 0) {
            push("\r\nOK\r\n");
        }
        command_.clear();
        if (!called_ && ring_at_ < 0)
            ring_at_ = now_ + kRingDelayMs;
    }
    bool read(uint8_t* b) override {
        if (out_.empty())
            return false;
        *b = out_.front();
        out_.pop_front();
        return true;
    }
    bool service(int64_t now_ms) override {
        now_ = now_ms;
        bool busy = false;
        if (!called_ && ring_at_ >= 0 && now_ms >= ring_at_) {
            push("\r\nRING\r\n");
            ring_at_ = now_ms + kRingEveryMs;
            busy = true;
        }
        if (online_ && now_ms >= next_ms_) {
            if (pos_ >= size_) {
                hang_up();
            } else {
                const uint8_t head = data_[pos_++];
                if ((head & 0x80) != 0) {
                    next_ms_ = now_ms + (head & 0x7F) * 250;
                } else {
                    for (int n = (head & 0x3F) + 1; n > 0 && pos_ < size_; --n)
                        out_.push_back(data_[pos_++]);
                }
            }
            busy = true;
        }
        if (called_ && !online_ && now_ms >= escape_at_) {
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
        if (online_)
            next = std::min(next, next_ms_);
        return next;
    }

  private:
    void push(const char* text) {
        for (const char* p = text; *p != '\0'; ++p)
            out_.push_back(static_cast<uint8_t>(*p));
    }
    void hang_up() {
        online_ = false;
        status_ &= static_cast<uint8_t>(~pc::kLineDCD);
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    std::deque<uint8_t> out_;
    std::string command_;
    uint8_t status_ = pc::kLineCTS | pc::kLineDSR;
    bool dtr_ = false;
    bool online_ = false;
    bool called_ = false;
    int pluses_ = 0;
    int64_t now_ = 0;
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
    auto machine = std::make_unique<pc::Machine>(std::make_unique<pc::VirtualClock>());
    machine->set_idle_calls_before_wait(1);
    pc::install(machine.get());
    pc::Dos* dos = machine->add_dos(std::make_unique<pc::Dos>());
    std::string error;
    if (dos->mount('C', site.root, &error) != 0 || dos->start_in(site.root, &error) != 0)
        abort();
    machine->com(1).attach(std::make_unique<FuzzModem>(data, size));
    Watchdog* watchdog = machine->add(std::make_unique<Watchdog>());
    watchdog->limit_ms = pc::VirtualClock::kDefaultStartMs + kBudgetMs;
    pc::console().echo = [](std::string_view) {};

    tables_release();
    host_config = HostConfig{};
    call_state = CallState{};
    message_draft = MessageDraft{};
    int result = -1;
    try {
        result = host_main();
    } catch (const Stop&) {
        __builtin_trap();  // the call never ended
    }
    // A caller may end the host by a warm boot's reload only through the
    // operator's account; either way the run ends normally.
    if (result != 0 || call_state.call_record != nullptr || call_state.port != nullptr)
        __builtin_trap();
    pc::install(nullptr);
    return 0;
}
