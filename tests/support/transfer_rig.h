// A call at the menu for the transfer commands: the console rig (Mary Jones
// on COM1 at 9600), drive C: on a temporary directory as the home and
// current directory, two external protocols, the transfer levels, and the
// call log and name checks of the transfer commands captured here.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/console_rig.h"
#include "support/temp_drive.h"
#include "support/xmodem_peer.h"

namespace kvtest {

struct TransferRig {
    TransferRig();
    ~TransferRig();
    TransferRig(const TransferRig&) = delete;
    TransferRig& operator=(const TransferRig&) = delete;

    ConsoleRig rig;
    TempDrive drive;
    // Log lines handed to the call log, in order.
    static std::vector<std::string> log;
    // Names the host's own-file test protects below level_sysop (upper case).
    static std::set<std::string> protected_names;
    // Names the file-name check rejects.
    static std::set<std::string> rejected_names;

    // Puts the menu line in the response buffer, as the command loop leaves it.
    void menu_line(const std::string& line);
    // A file of drive C:'s root.
    void put(const std::string& name, const std::string& bytes) { drive.put("C/" + name, bytes); }
    std::string get(const std::string& name) const { return drive.get("C/" + name); }
    // The names in C:'s root, sorted.
    std::vector<std::string> files() const;

    // The caller's XModem end, fed with what the host sends from the moment
    // the "(CTRL-X to Abort)" notice has gone out.
    void receive_with_xmodem(ReceiverPeer& peer, uint8_t start);
    void send_with_xmodem(SenderPeer& peer);
    bool feeding = false;
};

}  // namespace kvtest
