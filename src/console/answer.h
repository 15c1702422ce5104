// The two answering modes besides the direct answer: ringback (only a second
// call within a minute is answered) and the ISDN terminal adapter (DTR raised
// when the ring indicator shows a call, which is up once carrier follows).
#pragma once

#include <cstdint>

struct SerialPort;

// 1 when the ringback came and "ATA\r" was sent, 0 when none came in time.
int16_t wait_ringback();
// Raises DTR and waits 10 s for carrier: 1 when it came, else 0. DTR stays
// on until the next line set-up or hang-up.
int16_t isdn_answer(SerialPort* port);
