// The interrupt-driven driver of the one serial port: receive and transmit
// rings shared with the port's interrupt handler, line set-up, modem-control
// and modem-status lines, suspension for child programs and hang-up.
#pragma once

#include <cstdint>

#include "platform/ports.h"

constexpr uint16_t kRingSize = 1024;

struct SerialPort {
    InterruptVector old_vector = nullptr;  // handler found on `vector` at open
    uint16_t base = 0;                     // UART I/O base address
    uint16_t pic_mask = 0;                 // 1 << (vector % 8)
    uint16_t vector = 0;                   // interrupt vector of the IRQ
    uint8_t rx_buf[kRingSize] = {};
    uint16_t rx_head = 0;  // slot last written by the handler
    uint16_t rx_tail = 0;  // slot last taken by com_get
    uint16_t rx_end = kRingSize;
    uint8_t tx_buf[kRingSize] = {};
    uint16_t tx_head = 0;  // slot last written by com_put
    uint16_t tx_tail = 0;  // slot last handed to the UART by the handler
    uint16_t tx_end = kRingSize;
};

// The port the interrupt handler serves (set by com_open).
extern SerialPort* active_port;
// The Ctrl-Break handler (vector 0x23) found by com_open.
extern InterruptVector saved_break_vector;

// Creates the port record, hooks the port's vector and Ctrl-Break, unmasks
// the IRQ. nullptr when the record cannot be allocated.
SerialPort* com_open(uint16_t base, uint16_t vector);
// 0 when the UART of active_port answers; 1 with error_text
// "Failed to open COM%d\n" when it does not.
int16_t com_probe();
void com_set_line(SerialPort* port, int32_t rate, char parity, int16_t data_bits,
                  int16_t stop_bits);
// 0 when the byte was accepted, -1 when the transmit ring is full.
int16_t com_put(uint8_t byte, SerialPort* port);
// The next received byte 0..255, or -1 when the receive ring is empty.
int16_t com_get(SerialPort* port);
// Returns once every queued byte has been handed to the UART.
void com_drain(SerialPort* port);
// Forgets what is still queued for the UART (the byte it is shifting out
// goes on).
void com_drop_output(SerialPort* port);
int16_t com_carrier(SerialPort* port);
int16_t com_ring(SerialPort* port);
// Unhooks the vectors, drops the modem-control lines, releases the record.
void com_close(SerialPort* port);

// Installed on the vectors; nobody calls them directly.
void com_isr();
void com_break_hook();

// Lending the port to a child program and taking it back.
void com_suspend(SerialPort* port);
void com_resume(SerialPort* port);
// Ends the call: the HANGUP: string after the escape, or a DTR drop.
void hang_up(SerialPort* port);
