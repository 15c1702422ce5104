// The Hayes state machine alone, on a fake network side and explicit times.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/line/hayes.h"
#include "platform/pc/line.h"

namespace {

// Drives a HayesModem with no real network or clock: the tests feed it bytes, line changes and
// times, and compare what comes back. FakeNet stands on the network side and records what the
// modem asks of it, while Hayes owns the modem, the fake and the current time in milliseconds.
// Typed text enters through dte_byte and answers leave through take_dte_byte; bytes sent during a
// call end up in net.sent. A call starts by setting net.caller and then calling incoming_call,
// because net_answer reports that flag. Time moves when a test types or calls at().
struct FakeNet : line::ModemNetwork {
    bool caller = false;
    int hang_ups = 0;
    std::string sent;
    bool net_answer() override { return caller; }
    void net_hang_up() override {
        // A count, so a test can tell one hang-up from a repeated one.
        ++hang_ups;
        caller = false;
    }
    void net_send(uint8_t b) override { sent.push_back(static_cast<char>(b)); }
    void net_turn_away(const std::string& notice) override {
        // Appended rather than assigned, so a second notice would show up in the comparison.
        turned_away += notice;
        caller = false;
    }
    std::string turned_away;
};

struct Hayes {
    explicit Hayes(line::HayesOptions options = {}) : modem(&net, options) {
        modem.set_rate(2400);
        modem.set_dtr(true, now);
    }
    // Types text at one byte per millisecond and returns what came back.
    std::string type(const std::string& text) {
        for (char c : text) {
            // The byte arrives at the current time and the tick follows one millisecond later, so
            // "ATA\r" moves the clock on by 4 ms and `now` ends 1 ms after the last byte.
            modem.dte_byte(static_cast<uint8_t>(c), now);
            now += 1;
            modem.tick(now);
        }
        // Output that was already waiting is returned too; call take() first when it must not
        // count.
        return take();
    }
    std::string take() {
        std::string out;
        uint8_t b = 0;
        while (modem.take_dte_byte(&b))
            out.push_back(static_cast<char>(b));
        return out;
    }
    // Jumps straight to t with a single tick, so whatever fell due on the way has to be handled by
    // that one tick.
    void at(int64_t t) {
        now = t;
        modem.tick(now);
    }
    // `bit` is a mask such as pc::kLineDCD, not a bit number.
    bool line(uint8_t bit) const { return (modem.status() & bit) != 0; }
    void call_and_answer() {
        net.caller = true;
        modem.incoming_call(now);
        // Drops the RING text. The answer to ATA is dropped as well, so the caller starts with
        // empty output and the modem on line.
        take();
        type("ATA\r");
    }

    // Declared before modem, which is given its address: the fake is built first and destroyed
    // last.
    FakeNet net;
    int64_t now = 100'000;
    line::HayesModem modem;
};

struct CommandCase {
    const char* setup;  // typed first, output ignored
    const char* typed;
    const char* expected;
};

TEST(LineHayes, CommandsAnswerWithEchoAndResultCodes) {
    // With echo on, "AT\r" comes back as typed, then "\r\nOK\r\n". After ATV0 a result is a digit
    // and a CR, 0 for OK and 4 for ERROR, and after ATQ1 there is none. A register query prints
    // three digits, so S0=3 reads back as 003.
    const CommandCase cases[] = {
        {"", "AT\r", "AT\r\r\nOK\r\n"},
        {"", "at\r", "at\r\r\nOK\r\n"},
        {"", "ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"ATE0\r", "AT\r", "\r\nOK\r\n"},
        {"ATE0\r", "ATV0\r", "0\r"},
        {"ATE0V0\r", "AT#\r", "4\r"},
        {"ATE0\r", "ATQ1\r", ""},
        {"ATE0Q1\r", "ATQ0\r", "\r\nOK\r\n"},
        {"ATE0\r", "ATZ\r", "\r\nOK\r\n"},
        {"ATE0\r", "AT&F\r", "\r\nOK\r\n"},
        {"ATE0V0\r", "ATZ\r", "\r\nOK\r\n"},  // the reset brings words back
        {"ATE0\r", "ATX4 M1 L2 &K3 \\N0 %C1 +FCLASS=0\r", "\r\nOK\r\n"},
        {"ATE0\r", "AT&C1&D2S0=0H0\r", "\r\nOK\r\n"},
        {"ATE0\r", "ATE2\r", "\r\nERROR\r\n"},
        {"ATE0\r", "AT&D4\r", "\r\nERROR\r\n"},
        {"ATE0\r", "ATS99=1\r", "\r\nERROR\r\n"},
        {"ATE0\r", "ATS0=300\r", "\r\nERROR\r\n"},
        {"ATE0\r", "AT&\r", "\r\nERROR\r\n"},
        {"ATE0\r", "ATS0=3S0?\r", "\r\n003\r\n\r\nOK\r\n"},
        {"ATE0\r", "ATI\r", "\r\nKorvanel virtual modem\r\n\r\nOK\r\n"},
        {"ATE0\r", "ATA\r", "\r\nNO CARRIER\r\n"},  // nobody calling
        {"ATE0\r", "ATO\r", "\r\nNO CARRIER\r\n"},  // no connection to go back to
        {"ATE0\r", "ATDT5551234\r", "\r\nNO CARRIER\r\n"},
        {"ATE0\r", "ATQ\bE1\r", "\r\nOK\r\n"},  // backspace edits the line
        {"ATE0\r", "noise\r", ""},              // nothing without AT
        // Echo is for command lines only: the A shows once T or / follows.
        {"", "noise\r\n    Enter First Name : ", ""},
        {"", "xaAT\r", "AT\r\r\nOK\r\n"},
        {"", "ATI\rA/",
         "ATI\r\r\nKorvanel virtual modem\r\n\r\nOK\r\n"
         "A/\r\nKorvanel virtual modem\r\n\r\nOK\r\n"},
        {"ATE0\r", "ATI\rA/",
         "\r\nKorvanel virtual modem\r\n\r\nOK\r\n"
         "\r\nKorvanel virtual modem\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        Hayes h;
        // Echo is still on while a setup such as ATE0 is typed; dropping the returned text keeps
        // that echo out of the expected answer.
        h.type(c.setup);
        EXPECT_EQ(h.type(c.typed), c.expected)
            << "after '" << c.setup << "' typing '" << c.typed << "'";
    }
}

TEST(LineHayes, RingsEverySixSecondsWithRiForTwo) {
    Hayes h;
    h.type("ATE0\r");
    h.net.caller = true;
    h.modem.incoming_call(h.now);
    // Taken after the setup typing has moved the clock, so the offsets below count from the first
    // ring.
    const int64_t t0 = h.now;
    // The first RING comes from incoming_call itself, with no tick in between.
    EXPECT_EQ(h.take(), "\r\nRING\r\n");
    EXPECT_TRUE(h.line(pc::kLineRI));
    EXPECT_FALSE(h.line(pc::kLineDCD));
    EXPECT_TRUE(h.line(pc::kLineCTS) && h.line(pc::kLineDSR));
    struct Point {
        int64_t at_ms;
        bool ri;
        const char* text;
    };
    // Each edge is tried on both sides: RI is still on at 1999 and off at 2000, and the next ring
    // is absent at 5999 and there at 6000.
    const Point points[] = {{1999, true, ""},
                            {2000, false, ""},
                            {5999, false, ""},
                            {6000, true, "\r\nRING\r\n"},
                            {7999, true, ""},
                            {8000, false, ""},
                            {12000, true, "\r\nRING\r\n"}};
    for (const auto& p : points) {
        h.at(t0 + p.at_ms);
        EXPECT_EQ(h.line(pc::kLineRI), p.ri) << p.at_ms;
        EXPECT_EQ(h.take(), p.text) << p.at_ms;
    }
    // A ringing modem has a next event to wait for; INT64_MAX means there is none.
    EXPECT_LT(h.modem.next_event_ms(), INT64_MAX);
    // The caller gives up: ringing stops without a result.
    h.modem.caller_gone();
    // 30000 is five ring periods, so a call still ringing would have given text by now.
    h.at(t0 + 30000);
    EXPECT_EQ(h.take(), "");
    EXPECT_FALSE(h.line(pc::kLineRI));
    EXPECT_EQ(h.modem.next_event_ms(), INT64_MAX);
}

TEST(LineHayes, AnswerConnectsAtTheReportedRate) {
    struct Case {
        line::HayesOptions options;
        int32_t dte_rate;
        const char* connect;
    };
    // A rate set in the options is reported in place of the DTE's: 38400 with 9600 in the options
    // gives CONNECT 9600. Otherwise the DTE rate is reported.
    const Case cases[] = {
        {{}, 2400, "\r\nCONNECT 2400\r\n"},
        {{}, 19200, "\r\nCONNECT 19200\r\n"},
        {{false, 9600}, 38400, "\r\nCONNECT 9600\r\n"},
    };
    for (const auto& c : cases) {
        Hayes h(c.options);
        h.modem.set_rate(c.dte_rate);
        h.type("ATE0\r");
        h.net.caller = true;
        h.modem.incoming_call(h.now);
        h.take();
        EXPECT_EQ(h.type("ATA\r"), c.connect);
        EXPECT_TRUE(h.line(pc::kLineDCD));
        EXPECT_FALSE(h.line(pc::kLineRI));
        EXPECT_TRUE(h.modem.on_line());
    }
    Hayes numeric;
    numeric.type("ATE0V0\r");
    numeric.call_and_answer();
    EXPECT_TRUE(numeric.modem.on_line());
}

TEST(LineHayes, AutoAnswerAfterS0Rings) {
    Hayes h;
    h.type("ATE0S0=2\r");
    h.net.caller = true;
    h.modem.incoming_call(h.now);
    EXPECT_EQ(h.take(), "\r\nRING\r\n");
    // The ring at the start counts as the first, so S0=2 is met at 6000 ms, and that one tick
    // gives both RING and CONNECT.
    h.at(h.now + 6000);
    EXPECT_EQ(h.take(), "\r\nRING\r\n\r\nCONNECT 2400\r\n");
    EXPECT_TRUE(h.line(pc::kLineDCD));
}

TEST(LineHayes, IsdnAnswersOnDtrRisingWithoutRingText) {
    Hayes h({true, 0});
    // The constructor raised DTR. It has to be low before the call comes, or the later
    // set_dtr(true) would be no rising edge.
    h.modem.set_dtr(false, h.now);
    h.type("ATE0\r");
    h.net.caller = true;
    h.modem.incoming_call(h.now);
    EXPECT_EQ(h.take(), "");
    EXPECT_TRUE(h.line(pc::kLineRI));
    h.at(h.now + 2500);
    EXPECT_FALSE(h.line(pc::kLineRI));
    h.modem.set_dtr(true, h.now);
    EXPECT_EQ(h.take(), "\r\nCONNECT 2400\r\n");
    EXPECT_TRUE(h.line(pc::kLineDCD));
}

TEST(LineHayes, EscapeNeedsGuardTimesOnBothSides) {
    struct Case {
        int64_t before_ms;   // silence before the first '+'
        int64_t between_ms;  // gap between the '+'
        int64_t after_ms;    // silence after the third, before `trailer`
        const char* trailer;
        bool escapes;
    };
    const Case cases[] = {
        {1000, 50, 1000, "", true},    {1500, 200, 1200, "", true},
        {500, 50, 1000, "", false},     // no guard time before
        {1000, 1500, 1000, "", false},  // too slow between
        {1000, 50, 500, "x", false},    // a byte inside the guard time after
    };
    for (const auto& c : cases) {
        Hayes h;
        h.type("ATE0\r");
        h.call_and_answer();
        h.type("data");
        // type() left the clock 1 ms past the last byte, so the real silence is before_ms + 1, for
        // example 501 ms in the row that must fail.
        h.at(h.now + c.before_ms);
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                h.at(h.now + c.between_ms);
            // Given directly, not through type(), so the clock stands still and the gap is exactly
            // between_ms.
            h.modem.dte_byte('+', h.now);
        }
        // Stops 1 ms short of after_ms, so the "x" of the last row lands 499 ms after the third
        // '+'. With an empty trailer nothing is sent, and the next step completes the guard time.
        h.at(h.now + c.after_ms - 1);
        std::string out = h.type(c.trailer);
        h.at(h.now + 1100);
        out += h.take();
        EXPECT_EQ(h.modem.on_line(), !c.escapes) << c.before_ms << "/" << c.between_ms;
        EXPECT_EQ(out, c.escapes ? "\r\nOK\r\n" : "") << c.before_ms << "/" << c.between_ms;
        EXPECT_TRUE(h.line(pc::kLineDCD));  // the call stays up either way
        // The '+' bytes go to the caller even when they turn out to be an escape. The substr
        // leaves out the trailer, which is sent as data.
        EXPECT_EQ(h.net.sent.substr(0, 7), "data+++");
    }
}

TEST(LineHayes, APlusAfterAGuardTimeAlwaysStartsANewEscape) {
    const char* const strays[] = {"+", "++", "+++x"};
    for (const char* stray : strays) {
        Hayes h;
        h.type("ATE0\r");
        h.call_and_answer();
        h.type("data");
        h.at(h.now + 1500);
        h.type(stray);  // a stray escape character (or several) after silence
        // This silence must restart the count. If a stray "+" still counted, the second '+' of the
        // real escape would be taken for the third, and the one after it would break the guard
        // time.
        h.at(h.now + 1500);
        h.type("+++");
        h.at(h.now + 1100);
        EXPECT_EQ(h.take(), "\r\nOK\r\n") << stray;
        EXPECT_FALSE(h.modem.on_line()) << stray;
    }
}

TEST(LineHayes, ACallerNeverAnsweredIsLetGoAfterS7) {
    for (int s7 : {50, 10}) {
        Hayes h;
        h.type("ATE0S7=" + std::to_string(s7) + "\r");
        h.net.caller = true;
        h.modem.incoming_call(h.now);
        const int64_t rang_ms = h.now;
        // S7 is in seconds: with S7=10 this is 9990 ms after the call came in, and the modem must
        // still be ringing.
        h.at(rang_ms + s7 * 1000 - 10);
        EXPECT_EQ(h.modem.state(), line::HayesModem::State::kRinging) << s7;
        EXPECT_EQ(h.net.turned_away, "");
        // The next event may be earlier, such as a ring, but not later than the deadline, or a
        // loop sleeping until then would let the caller go late.
        EXPECT_EQ(h.modem.next_event_ms() <= rang_ms + s7 * 1000, true) << s7;
        h.at(rang_ms + s7 * 1000);
        EXPECT_EQ(h.modem.state(), line::HayesModem::State::kIdle) << s7;
        EXPECT_EQ(h.net.turned_away, "\r\nNO CARRIER\r\n") << s7;
        EXPECT_FALSE(h.line(pc::kLineRI));
        // Clears the RINGs gathered while waiting, so the check after 20 more seconds sees new
        // output alone.
        h.take();
        h.at(h.now + 20000);
        EXPECT_EQ(h.take(), "");  // no more rings
    }
}

TEST(LineHayes, BackOnLineAndHangUpFromCommandMode) {
    Hayes h;
    h.type("ATE0\r");
    h.call_and_answer();
    h.at(h.now + 1000);
    h.type("+++");
    h.at(h.now + 1000);
    EXPECT_EQ(h.take(), "\r\nOK\r\n");
    EXPECT_EQ(h.type("ATO\r"), "\r\nCONNECT 2400\r\n");
    EXPECT_TRUE(h.modem.on_line());
    h.type("x");
    EXPECT_EQ(h.net.sent.back(), 'x');
    // The "x" just sent broke the silence, so a new guard time is needed before the second escape.
    h.at(h.now + 1000);
    h.type("+++");
    h.at(h.now + 1000);
    h.take();
    EXPECT_EQ(h.type("ATH0\r"), "\r\nOK\r\n");
    // Exactly one: going to command mode and back with ATO did not hang up.
    EXPECT_EQ(h.net.hang_ups, 1);
    EXPECT_FALSE(h.line(pc::kLineDCD));
    EXPECT_EQ(h.type("ATO\r"), "\r\nNO CARRIER\r\n");
}

TEST(LineHayes, DtrDropFollowsAmpersandD) {
    struct Case {
        const char* setting;
        bool hangs_up;
        bool on_line_after;
        const char* result;
    };
    // &D2 hangs up and reports it, &D0 ignores the drop, &D1 goes to command mode with the call
    // still up, and &D3 hangs up without a result.
    const Case cases[] = {
        {"AT&D2\r", true, false, "\r\nNO CARRIER\r\n"},
        {"AT&D0\r", false, true, ""},
        {"AT&D1\r", false, false, "\r\nOK\r\n"},
        {"AT&D3\r", true, false, ""},
    };
    for (const auto& c : cases) {
        Hayes h;
        h.type("ATE0\r");
        h.type(c.setting);
        h.call_and_answer();
        h.modem.set_dtr(false, h.now);
        EXPECT_EQ(h.net.hang_ups, c.hangs_up ? 1 : 0) << c.setting;
        // Carrier follows the call, not the mode: under &D1 the modem leaves on-line mode while
        // DCD stays on.
        EXPECT_EQ(h.line(pc::kLineDCD), !c.hangs_up) << c.setting;
        EXPECT_EQ(h.modem.on_line(), c.on_line_after) << c.setting;
        EXPECT_EQ(h.take(), c.result) << c.setting;
    }
}

// A caller who goes before the DTE answers, or while it holds the call:
// with echo on, the DTE's text to its caller, sent in command mode after
// NO CARRIER, does not come back to it.
TEST(LineHayes, AfterNoCarrierTheDtesTextIsNotEchoed) {
    // Holds no "AT" and does not end in a CR, so it is left pending when the next command is
    // typed; the AT must still be found after it.
    const char* const kHostText = "\r\n    Enter First Name : \r\n    Enter First Name : ";
    {
        Hayes h;
        h.net.caller = true;
        h.modem.incoming_call(h.now);
        EXPECT_EQ(h.take(), "\r\nRING\r\n");
        h.modem.caller_gone();
        EXPECT_EQ(h.type("ATA\r"), "ATA\r\r\nNO CARRIER\r\n");
        EXPECT_EQ(h.type(kHostText), "");
        EXPECT_EQ(h.type("AT\r"), "AT\r\r\nOK\r\n");  // commands still answer
    }
    {
        Hayes h;
        h.call_and_answer();
        h.modem.caller_gone();
        h.take();
        // The call is still held after the caller has gone, and typed text would go nowhere.
        // Dropping DTR frees it, and the modem takes commands again.
        h.modem.set_dtr(false, h.now);
        h.modem.set_dtr(true, h.now);
        h.take();
        EXPECT_EQ(h.type(kHostText), "");
        EXPECT_EQ(h.type("AT\r"), "AT\r\r\nOK\r\n");
    }
}

// The demo site's INIT: turns command echo off, as real sites do.
TEST(LineHayes, TheDemoSitesInitTurnsEchoOff) {
    std::ifstream cfg(std::string(KV_SOURCE_DIR) + "/examples/demo/KORVANEL.CFG");
    std::string init;
    for (std::string line; std::getline(cfg, line);) {
        // Matches at the start of the line alone; substr(5) then skips "INIT:". If several lines
        // match, the last one counts.
        if (line.rfind("INIT:", 0) == 0)
            init = line.substr(5);
    }
    // A file that cannot be opened leaves init empty too, so this stops here instead of failing
    // later on the echo.
    ASSERT_FALSE(init.empty());
    Hayes h;
    h.type(init + "\r");
    EXPECT_EQ(h.type("AT\r"), "\r\nOK\r\n");
}

TEST(LineHayes, CallerHangingUpGivesNoCarrier) {
    Hayes h;
    h.type("ATE0\r");
    h.call_and_answer();
    EXPECT_TRUE(h.line(pc::kLineDCD));
    h.modem.caller_gone();
    EXPECT_EQ(h.take(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(h.line(pc::kLineDCD));
    // The DTE still holds the call: what it sends goes nowhere, and nothing
    // comes back that it could take for its caller's words.
    EXPECT_TRUE(h.modem.connected());
    // Even ATH is not obeyed here: the modem is not in command mode while the call is held.
    h.type("Select : \r\nATH\r");
    EXPECT_EQ(h.take(), "");
    EXPECT_FALSE(h.line(pc::kLineDCD));
    // Its hang-up (DTR dropped, &D2) frees the line.
    h.modem.set_dtr(false, h.now);
    h.modem.set_dtr(true, h.now);
    EXPECT_FALSE(h.modem.connected());
    h.take();
    // &C0 keeps carrier on whatever the call does.
    h.type("AT&C0\r");
    // No call is up at this point, so carrier comes from the &C0 setting alone.
    EXPECT_TRUE(h.line(pc::kLineDCD));
}

}  // namespace
