/*
 * Stands in for the services and host records the transfer commands use, and connects an XModem
 * peer to the emulated COM line. The constructor swaps in fake services, two protocols and fixed
 * levels, and the destructor puts the services and protocols back. Because these are globals and
 * the saved values sit in file-level variables, only one rig may be alive at a time. Once a
 * transfer is set up, each byte from the host reaches the peer through on_byte, but only while
 * feeding is set, and the peer's replies go back through rig.line.push.
 */
#include "support/transfer_rig.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "config/tables.h"
#include "files/transfer.h"

namespace kvtest {

namespace {

ExternalProtocol zmodem = {" Zmodem ", "ZUP", "ZDOWN"};
ExternalProtocol kermit = {" Kermit ", "KUP", "KDOWN"};

int16_t fake_rejected(const char* name) {
    return TransferRig::rejected_names.count(name) != 0 ? 1 : 0;
}

// As the file services judge: the listed names protected below level_sysop.
int16_t fake_protected(const char* name) {
    // Upper-cased because the set holds upper-case names: "notes.txt" matches an entry
    // "NOTES.TXT". fake_rejected compares the name exactly as given.
    std::string up(name);
    for (char& c : up)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const UserAccount* user = host_config.users[call_state.user_index];
    if (user->level >= host_config.level_sysop)
        return 0;
    return TransferRig::protected_names.count(up) != 0 ? 1 : 0;
}

void fake_log(const char* text) {
    TransferRig::log.emplace_back(text);
}

const TransferServices real_services = transfer_services;

// What the rig replaces in the host records, put back afterwards.
ExternalProtocol* saved_protocols[2] = {};
int16_t saved_protocol_count = 0;

}  // namespace

std::vector<std::string> TransferRig::log;
std::set<std::string> TransferRig::protected_names;
std::set<std::string> TransferRig::rejected_names;

TransferRig::TransferRig() : rig(false, 9600), drive(rig.tm().machine(), "C") {
    // These are static and outlive a rig, so entries from an earlier test are dropped here. A test
    // must fill the sets after building its rig.
    log.clear();
    protected_names.clear();
    rejected_names.clear();
    transfer_services = {fake_rejected, fake_protected, fake_log};
    std::strcpy(call_state.home_dir, "C:\\");
    call_state.connect_rate = 9600;
    host_config.level_sysop = 10;
    host_config.level_upload = 2;
    host_config.level_overwrite = 5;
    host_config.level_shell = 5;
    host_config.log_mode = 1;
    // The old pointers and count have to be read before the lines below overwrite them.
    saved_protocols[0] = host_config.protocols[0];
    saved_protocols[1] = host_config.protocols[1];
    saved_protocol_count = host_config.protocol_count;
    host_config.protocols[0] = &zmodem;
    host_config.protocols[1] = &kermit;
    host_config.protocol_count = 2;
}

TransferRig::~TransferRig() {
    transfer_services = real_services;
    host_config.protocol_count = saved_protocol_count;
    host_config.protocols[0] = saved_protocols[0];
    host_config.protocols[1] = saved_protocols[1];
    host_config.log_mode = 0;
    call_state.home_dir[0] = '\0';
    call_state.response[0] = '\0';
    // The handler holds a reference to the test's peer, which may already be gone. This body runs
    // before rig is destroyed, so a byte sent during that teardown finds no handler.
    rig.line.on_byte = nullptr;
}

// Clears the whole buffer first, so nothing of a longer earlier line remains, and cuts the text
// one short of the size to keep a closing NUL.
void TransferRig::menu_line(const std::string& line) {
    std::memset(call_state.response, 0, sizeof call_state.response);
    std::memcpy(call_state.response, line.data(),
                std::min(line.size(), sizeof call_state.response - 1));
}

std::vector<std::string> TransferRig::files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(drive.host("C")))
        out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so sorting lets tests compare the list directly.
    std::sort(out.begin(), out.end());
    return out;
}

void TransferRig::receive_with_xmodem(ReceiverPeer& peer, uint8_t start) {
    peer.out = [this](int v) {
        if (v >= 0)
            rig.line.push(std::string(1, static_cast<char>(v)));
    };
    // The start byte goes out 1500 ms of virtual time after the notice. feeding is set before the
    // push, so the host's reply to it already reaches the peer.
    rig.line.expect("(CTRL-X to Abort)").wait(1500).then([this, start](ScriptedLine& l) {
        feeding = true;
        l.push(std::string(1, static_cast<char>(start)));
    });
    rig.line.on_byte = [this, &peer](ScriptedLine&, uint8_t b) {
        if (feeding)
            peer.take(b);
    };
}

void TransferRig::send_with_xmodem(SenderPeer& peer) {
    peer.out = [this](const std::string& bytes) { rig.line.push(bytes); };
    // The sender peer stays quiet until it is asked. Without the gate, a letter C in earlier text,
    // or in the notice itself, would pass for a CRC request and start it too soon.
    rig.line.expect("(CTRL-X to Abort)").then([this](ScriptedLine&) { feeding = true; });
    rig.line.on_byte = [this, &peer](ScriptedLine&, uint8_t b) {
        if (feeding)
            peer.take(b);
    };
}

}  // namespace kvtest
