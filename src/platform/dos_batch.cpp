#include "platform/dos_batch.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_device.h"
#include "platform/line/lend.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart8250.h"

namespace {

constexpr const char* kShell = "/bin/sh";
// Two characters at 50 bit/s, the slowest rate a UART is set to.
constexpr int64_t kFinishMs = 400;

BatchRunner test_runner;

// The UART shifts out what it still holds by itself, as the hardware does
// within two character times, before the child program writes to the line:
// the end of what the caller was told comes before the child's first bytes.
void let_transmitter_finish(pc::Uart8250& uart) {
    pc::Machine& m = pc::current();
    const int64_t until = m.clock().peek_ms() + kFinishMs;
    while (!uart.transmitter_empty() && m.clock().peek_ms() < until)
        m.service();
}

int run(const std::vector<std::string>& argv, const std::string& cwd, bool errors_to_line) {
    pc::Uart8250* uart = pc::current().program_port();
    if (uart != nullptr)
        let_transmitter_finish(*uart);
    if (test_runner)
        return test_runner(argv, cwd, errors_to_line);
    if (uart == nullptr)
        return -1;
    pc::ChildOptions options;
    options.cwd = cwd;
    options.stderr_to_line = errors_to_line;
    return pc::line_run_child(uart->line(), argv, options);
}

bool ends_with_bat(const std::string& word) {
    if (word.size() < 4)
        return false;
    std::string ext = word.substr(word.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return ext == ".BAT";
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

void batch_set_runner(BatchRunner runner) {
    test_runner = std::move(runner);
}

int dos_run_batch(const char* const argv[], int errors_to_line) {
    if (argv == nullptr || argv[0] == nullptr || !ends_with_bat(argv[0]))
        return -1;
    std::string script;
    std::string cwd;
    if (dos_host_path(argv[0], &script) != 0 || dos_host_path(".", &cwd) != 0)
        return -1;
    std::vector<std::string> words = {kShell, script};
    for (const char* const* a = argv + 1; *a != nullptr; ++a)
        words.emplace_back(*a);
    return run(words, cwd, errors_to_line != 0);
}

int dos_system(const char* command) {
    if (command == nullptr)
        return -1;
    std::vector<std::string> words;
    for (const char* p = command; *p != '\0';) {
        while (*p != '\0' && blank(*p))
            ++p;
        const char* start = p;
        while (*p != '\0' && !blank(*p))
            ++p;
        if (p > start)
            words.emplace_back(start, p);
    }
    if (words.empty())
        return -1;
    std::string first = words[0];
    for (char& c : first)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The console is the operator's again as soon as a child has ended.
    if (first == "CTTY")
        return words.size() == 2 ? 0 : -1;
    std::vector<const char*> argv;
    for (const auto& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return dos_run_batch(argv.data(), 1);
}
