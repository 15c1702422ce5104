// The logon dialogue of every call: first name, last name and password,
// looked up in the account table.
#pragma once

#include <cstdint>

constexpr int16_t kLogonFailed = -1;
constexpr int16_t kLogonOperatorQuit = -2;

// The index of the caller's account; kLogonFailed for an unknown name, a
// wrong password or a silent caller; kLogonOperatorQuit when the operator
// left the first name empty at a local logon.
int16_t logon();
