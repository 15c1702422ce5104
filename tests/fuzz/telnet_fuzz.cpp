// Feeds arbitrary network bytes through the telnet line's decoding into the
// virtual modem, and arbitrary bytes from the UART's side into its command
// state machine. The first byte splits the input: the network part (decoded
// in chunks, with the modem on line) and the DTE part (command mode, then
// data with escape guard times). Decoding must never yield more data than it
// was given, and every byte must reach its side without a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line/codec.h"
#include "platform/line/hayes.h"

namespace {

class Network : public line::ModemNetwork {
  public:
    bool net_answer() override { return waiting; }
    void net_hang_up() override { waiting = false; }
    void net_send(uint8_t byte) override { codec->encode(byte, to_net); }
    void net_turn_away(const std::string& notice) override {
        to_net += notice;
        waiting = false;
    }
    bool waiting = true;
    line::StreamCodec* codec = nullptr;
    std::string to_net;
};

void drain(line::HayesModem& modem) {
    uint8_t b = 0;
    while (modem.take_dte_byte(&b)) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t split = 1 + (static_cast<size_t>(data[0]) * (size - 1)) / 255;
    const uint8_t* net = data + 1;
    const size_t net_size = split - 1;
    const uint8_t* dte = data + split;
    const size_t dte_size = size - split;

    auto codec = line::make_codec(line::CodecKind::kTelnet);
    Network network;
    network.codec = codec.get();
    line::HayesModem modem(&network, line::HayesOptions{});
    int64_t now = 1'000'000;
    std::string to_net;
    codec->start(to_net);

    // A caller arrives and is answered.
    modem.set_dtr(true, now);
    modem.incoming_call(now);
    for (const char* p = "ATA\r"; *p != '\0'; ++p)
        modem.dte_byte(static_cast<uint8_t>(*p), now += 10);
    drain(modem);

    // The caller's network bytes, in chunks of 1..16.
    for (size_t at = 0; at < net_size;) {
        const size_t n =
            1 + (net[at] & 0x0F) < net_size - at ? 1 + (net[at] & 0x0F) : net_size - at;
        std::string decoded;
        codec->decode(net + at, n, decoded, to_net);
        if (decoded.size() > n)
            __builtin_trap();
        at += n;
        now += 5;
        modem.tick(now);
        drain(modem);
    }

    // The host's bytes: data, and commands after an escape.
    for (size_t i = 0; i < dte_size; ++i) {
        const uint8_t b = dte[i];
        now += (b & 0x80) != 0 ? 1100 : 1;  // some gaps are guard times
        if (b == 0xFE) {
            modem.set_dtr(false, now);
            modem.set_dtr(true, now + 10);
        } else {
            modem.dte_byte(b, now);
        }
        modem.tick(now);
        drain(modem);
        if (network.to_net.size() > 1 << 20)
            network.to_net.clear();
    }
    modem.caller_gone();
    modem.tick(now + 10000);
    drain(modem);
    return 0;
}
