/*
 * Turns network bytes into caller data and back, either unchanged or through libtelnet. The
 * library hands over its results by callback, so each TelnetCodec call points to_net_ (and
 * decode() also data_) at the strings it was given, on_event() fills them while the library runs,
 * and the pointers are cleared before the return. The BINARY option, tracked for each direction on
 * its own, decides whether a CR gets its telnet treatment.
 */
#include "platform/line/codec.h"

#include <libtelnet.h>

namespace line {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kNUL = 0x00;

class RawCodec : public StreamCodec {
  public:
    void decode(const uint8_t* in, size_t n, std::string& data, std::string& to_net) override {
        (void)to_net;
        data.append(reinterpret_cast<const char*>(in), n);
    }
    void encode(uint8_t byte, std::string& to_net) override {
        to_net.push_back(static_cast<char>(byte));
    }
};

// Server side of a telnet session. We offer ECHO, SGA and BINARY and ask the
// client for SGA and BINARY. Outside binary mode a CR travels as CR NUL or
// CR LF; both arrive here as a single CR, and a lone CR we send is followed
// by NUL.
class TelnetCodec : public StreamCodec {
  public:
    TelnetCodec() { telnet_ = telnet_init(kOptions, &TelnetCodec::on_event, 0, this); }
    ~TelnetCodec() override { telnet_free(telnet_); }
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    void start(std::string& to_net) override {
        // The requests below leave through TELNET_EV_SEND, which drops its bytes while to_net_ is
        // null.
        to_net_ = &to_net;
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        to_net_ = nullptr;
    }

    void decode(const uint8_t* in, size_t n, std::string& data, std::string& to_net) override {
        data_ = &data;
        to_net_ = &to_net;
        telnet_recv(telnet_, reinterpret_cast<const char*>(in), n);
        data_ = nullptr;
        to_net_ = nullptr;
    }

    void encode(uint8_t byte, std::string& to_net) override {
        to_net_ = &to_net;
        // Whether a CR needs its NUL is known only at the next byte: CR then 'A' goes out as 0D 00
        // 41, CR then LF as 0D 0A. A CR that ends the output waits without its NUL until another
        // byte is sent.
        if (!local_binary_) {
            if (tx_cr_ && byte != kLF && byte != kNUL) {
                char nul = 0;
                telnet_send(telnet_, &nul, 1);
            }
            tx_cr_ = byte == kCR;
        }
        char c = static_cast<char>(byte);
        // Going through libtelnet doubles a data byte FF, which the client would otherwise take
        // for the start of a command.
        telnet_send(telnet_, &c, 1);
        to_net_ = nullptr;
    }

  private:
    // Each row holds an option, our own answer for it and what we want of the client. ECHO is ours
    // alone, so a client that offers to echo is refused. The row with -1 ends the table.
    static constexpr telnet_telopt_t kOptions[] = {
        {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {-1, 0, 0},
    };

    void received(const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = static_cast<uint8_t>(bytes[i]);
            if (!remote_binary_) {
                // rx_cr_ outlives the call, so a CR at the end of one read and its LF at the start
                // of the next still give one CR. 0D 0A 0A comes out as 0D 0A: only the first byte
                // after the CR is swallowed.
                if (rx_cr_ && (b == kNUL || b == kLF)) {
                    rx_cr_ = false;
                    continue;
                }
                rx_cr_ = b == kCR;
            }
            data_->push_back(static_cast<char>(b));
        }
    }

    static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetCodec*>(user);
        switch (ev->type) {
            case TELNET_EV_DATA:
                if (self->data_)
                    self->received(ev->data.buffer, ev->data.size);
                break;
            case TELNET_EV_SEND:
                if (self->to_net_)
                    self->to_net_->append(ev->data.buffer, ev->data.size);
                break;
            // DO and DONT speak of what we send, WILL and WONT of what the client sends.
            case TELNET_EV_DO:
            case TELNET_EV_DONT:
                if (ev->neg.telopt == TELNET_TELOPT_BINARY)
                    self->local_binary_ = ev->type == TELNET_EV_DO;
                break;
            case TELNET_EV_WILL:
            case TELNET_EV_WONT:
                if (ev->neg.telopt == TELNET_TELOPT_BINARY) {
                    self->remote_binary_ = ev->type == TELNET_EV_WILL;
                    // Binary mode neither reads nor updates rx_cr_, so a CR remembered from before
                    // it would swallow a NUL or LF arriving first after binary mode ends.
                    self->rx_cr_ = false;
                }
                break;
            default:
                break;
        }
    }

    telnet_t* telnet_ = nullptr;
    std::string* data_ = nullptr;
    std::string* to_net_ = nullptr;
    bool local_binary_ = false;   // the client agreed that we send binary
    bool remote_binary_ = false;  // the client sends binary
    bool rx_cr_ = false;
    bool tx_cr_ = false;
};

}  // namespace

std::unique_ptr<StreamCodec> make_codec(CodecKind kind) {
    if (kind == CodecKind::kTelnet)
        return std::make_unique<TelnetCodec>();
    return std::make_unique<RawCodec>();
}

}  // namespace line
