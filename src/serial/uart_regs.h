// The 8250 registers and bits the serial driver uses, and the 8259 ports.
#pragma once

#include <cstdint>

// Offsets from the UART base address.
constexpr uint16_t UART_DATA = 0;  // receive buffer / transmit holding; DLL
constexpr uint16_t UART_IER = 1;   // interrupt enable; DLM
constexpr uint16_t UART_IIR = 2;   // interrupt identification (read)
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_LSR = 5;
constexpr uint16_t UART_MSR = 6;
constexpr uint16_t UART_SCRATCH = 7;

// Interrupt enable values.
constexpr uint8_t IER_OFF = 0x00;
constexpr uint8_t IER_RX = 0x01;      // received data only
constexpr uint8_t IER_TX_BIT = 0x02;  // transmit holding register empty
constexpr uint8_t IER_RX_TX = 0x03;

// Interrupt identification values.
constexpr uint8_t IIR_MODEM_STATUS = 0;
constexpr uint8_t IIR_TX_EMPTY = 2;
constexpr uint8_t IIR_RX_DATA = 4;
constexpr uint8_t IIR_LINE_STATUS = 6;

constexpr uint8_t LCR_DIVISOR_LATCH = 0x80;
constexpr uint8_t LCR_PARITY_EVEN = 0x18;
constexpr uint8_t LCR_PARITY_ODD = 0x08;
constexpr uint8_t LCR_TWO_STOP = 0x04;

// Modem control values: DTR 0x01, RTS 0x02, OUT2 0x08.
constexpr uint8_t MCR_ALL_OFF = 0x00;
constexpr uint8_t MCR_DTR_RTS_OUT2 = 0x0B;
constexpr uint8_t MCR_RTS_OUT2 = 0x0A;

constexpr uint8_t LSR_TX_EMPTY = 0x40;  // transmitter completely empty

constexpr uint8_t MSR_RING = 0x40;
constexpr uint8_t MSR_CARRIER = 0x80;

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;

constexpr int BREAK_VECTOR = 0x23;
