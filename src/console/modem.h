// The byte and text layer between the serial driver and everything that
// talks to the modem or the caller. All of it works on call_state.port and
// arms the one deadline.
#pragma once

#include <cstdint>

struct SerialPort;

// The next received byte, or -1 when none arrived before the time-out.
int16_t com_read_timed(int32_t timeout_ms);
// Discards input until one second passes with nothing received.
void com_flush_input(SerialPort* port);
// 1 when the byte was queued, 0 when the ring stayed full until the time-out.
int16_t com_put_timed(uint8_t byte, SerialPort* port, int32_t timeout_ms);
// Queues the byte, waiting as long as the ring is full; always 0.
int16_t com_put_wait(uint8_t byte);
// As com_put_wait (the transfer engine's write), but when the call is lost
// (con_call_lost) while the ring is full: 1, nothing queued, and what the
// ring held dropped. Else 0.
int16_t com_put_call(uint8_t byte);
// As com_read_timed (the transfer engine's read), but -1 as soon as the
// call is lost (con_call_lost); sets *error (when given) to 0.
int16_t com_get_wait(int32_t timeout_ms, int16_t* error);

// Sends a text, with CR LF forced after every 83rd character.
void modem_send(const char* text, int32_t timeout_ms);
// Sends a text one character every 50 ms (the time-out has no effect).
void modem_send_paced(const char* text, int32_t timeout_ms);
// Guard time, "+++", guard time.
void modem_escape();
// Collects the modem's text (CR and LF left out, at most 127 bytes) into
// call_state.response.
void modem_read_response(int32_t timeout_ms);
// Takes the line rate from the connect message in call_state.response.
void detect_connect_rate();
