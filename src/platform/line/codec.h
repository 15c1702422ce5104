// Byte codecs between a connection and the modem: raw TCP passes bytes as they
// are; telnet runs libtelnet (option negotiation, IAC doubling, CR NUL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace line {

class StreamCodec {
  public:
    virtual ~StreamCodec() = default;
    // What to send when a connection opens.
    virtual void start(std::string& to_net) { (void)to_net; }
    // Bytes from the network: caller data is appended to `data`, protocol
    // replies to `to_net`. `data` never grows by more than `n`.
    virtual void decode(const uint8_t* in, size_t n, std::string& data, std::string& to_net) = 0;
    // One data byte for the caller.
    virtual void encode(uint8_t byte, std::string& to_net) = 0;
};

enum class CodecKind { kRaw, kTelnet };

std::unique_ptr<StreamCodec> make_codec(CodecKind kind);

}  // namespace line
