/*
 * Moves bytes between the program and one UART through two rings that the interrupt handler shares
 * with the foreground code. com_put starts or queues output and the handler feeds the rest; the
 * handler fills the receive ring and com_get empties it. The handler takes no argument, so it
 * finds its record through active_port. com_set_line programs the line and turns on receive
 * interrupts, so it follows com_open.
 */
#include "serial/com.h"

#include <cstdio>
#include <new>

#include "config/tables.h"
#include "platform/state_reset.h"
#include "serial/ring.h"
#include "serial/uart_regs.h"

SerialPort* active_port = nullptr;
InterruptVector saved_break_vector = nullptr;

namespace {

// A port still open belonged to a machine that is gone.
void forget_port() {
    // Releases the record only: unlike com_close, it leaves the UART, the IRQ mask and the vectors
    // as they are.
    delete active_port;
    active_port = nullptr;
    saved_break_vector = nullptr;
}

}  // namespace

template struct ResetWith<forget_port, active_port, saved_break_vector>;

SerialPort* com_open(uint16_t base, uint16_t vector) {
    SerialPort* port = new (std::nothrow) SerialPort;
    if (port == nullptr)
        return nullptr;
    // Set before setvect, since com_isr reads this pointer and may run as soon as it is on the
    // vector.
    active_port = port;
    port->base = base;
    com_reset_rings(port);
    // Vector 12 gives 12 % 8 = 4 and so the mask 0x10.
    port->pic_mask = static_cast<uint16_t>(1u << (vector % 8));
    port->vector = vector;
    port->old_vector = getvect(vector);
    setvect(vector, com_isr);
    saved_break_vector = getvect(BREAK_VECTOR);
    setvect(BREAK_VECTOR, com_break_hook);
    outportb(PIC_MASK, static_cast<uint8_t>(inportb(PIC_MASK) & ~port->pic_mask));
    return port;
}

int16_t com_probe() {
    bool present = active_port != nullptr;
    const uint8_t patterns[] = {0xA5, 0x5A};
    // The two patterns are complements, so each bit of the scratch register must hold both a 1 and
    // a 0. Without an active port the loop ends before any port access.
    for (uint8_t pattern : patterns) {
        if (!present)
            break;
        outportb(static_cast<uint16_t>(active_port->base + UART_SCRATCH), pattern);
        present = inportb(static_cast<uint16_t>(active_port->base + UART_SCRATCH)) == pattern;
    }
    if (present)
        return 0;
    snprintf(call_state.error_text, sizeof call_state.error_text, "Failed to open COM%d\n",
             host_config.com_port);
    return 1;
}

void com_set_line(SerialPort* port, int32_t rate, char parity, int16_t data_bits,
                  int16_t stop_bits) {
    uint16_t base = port->base;
    outportb(base + UART_IER, IER_OFF);
    (void)inportb(base + UART_DATA);

    // A rate of zero or below, or above the UART's clock, would give no
    // usable divisor: the fastest divisor is used instead.
    int32_t divisor = rate > 0 ? 115200 / rate : 1;
    if (divisor < 1)
        divisor = 1;
    // While this bit is set, offsets 0 and 1 address the divisor, so it is cleared again before
    // they serve as data and interrupt enable. A rate of 300 gives 384, sent as 0x80 low and 0x01
    // high.
    outportb(base + UART_LCR, LCR_DIVISOR_LATCH);
    outportb(base + UART_DATA, static_cast<uint8_t>(divisor & 0xFF));
    outportb(base + UART_IER, static_cast<uint8_t>((divisor >> 8) & 0xFF));
    outportb(base + UART_LCR, 0x00);

    uint8_t lcr = 0x00;
    if (parity == 'E')
        lcr = LCR_PARITY_EVEN;
    else if (parity == 'O')
        lcr = LCR_PARITY_ODD;
    if (stop_bits == 2)
        lcr |= LCR_TWO_STOP;
    // The low two bits code the word length: 8 gives 3, 7 gives 2, and any count outside 6..8
    // leaves 0, which means five bits.
    if (data_bits >= 6 && data_bits <= 8)
        lcr |= static_cast<uint8_t>(data_bits - 5);
    outportb(base + UART_LCR, lcr);

    outportb(base + UART_MCR, host_config.isdn ? MCR_RTS_OUT2 : MCR_DTR_RTS_OUT2);
    outportb(base + UART_IER, IER_RX);
}

void com_isr() {
    enable();
    SerialPort* port = active_port;
    if (port != nullptr) {
        uint16_t base = port->base;
        // One interrupt may stand for several causes, so they are served until none is pending.
        for (;;) {
            uint8_t id = inportb(base + UART_IIR);
            if (id == IIR_MODEM_STATUS) {
                (void)inportb(base + UART_MSR);
            } else if (id == IIR_TX_EMPTY) {
                if (port->tx_tail == port->tx_head) {
                    // With nothing left to send the transmit interrupt goes off; com_put turns it
                    // on again.
                    outportb(base + UART_IER, IER_RX);
                } else {
                    uint16_t next = ring_next(port->tx_tail, port->tx_end);
                    uint8_t byte = port->tx_buf[next];
                    port->tx_tail = next;
                    outportb(base + UART_DATA, byte);
                }
            } else if (id == IIR_RX_DATA) {
                uint8_t byte = inportb(base + UART_DATA);
                // A full ring drops the byte.
                ring_put(port->rx_buf, &port->rx_head, port->rx_tail, port->rx_end, byte);
            } else if (id == IIR_LINE_STATUS) {
                (void)inportb(base + UART_LSR);
            } else {
                // Nothing pending, or a FIFO's identification (top bits set).
                break;
            }
        }
    }
    // Sent even without an active port, or the PIC would go on blocking this IRQ and those below
    // it.
    outportb(PIC_COMMAND, PIC_EOI);
}

void com_break_hook() {}

int16_t com_put(uint8_t byte, SerialPort* port) {
    uint16_t base = port->base;
    // Only with an empty ring and an idle transmitter may a byte bypass the ring; otherwise it
    // would overtake queued ones.
    if (port->tx_head == port->tx_tail && (inportb(base + UART_LSR) & LSR_TX_EMPTY)) {
        disable();
        outportb(base + UART_DATA, byte);
        outportb(base + UART_IER, IER_RX_TX);
        enable();
        return 0;
    }
    if (!ring_put(port->tx_buf, &port->tx_head, port->tx_tail, port->tx_end, byte))
        return -1;
    // If the transmit interrupt is already on, the handler will reach the byte by itself.
    // Otherwise enabling it makes the UART raise one once its holding register is empty.
    if (inportb(base + UART_IER) & IER_TX_BIT)
        return 0;
    disable();
    outportb(base + UART_IER, IER_RX_TX);
    enable();
    return 0;
}

int16_t com_get(SerialPort* port) {
    return ring_get(port->rx_buf, port->rx_head, &port->rx_tail, port->rx_end);
}

void com_drain(SerialPort* port) {
    // The handler advances the tail, so interrupts must be enabled or this wait would not end.
    while (port->tx_tail != port->tx_head)
        cpu_idle();
}

void com_drop_output(SerialPort* port) {
    disable();  // the handler moves the tail; the head is ours
    port->tx_head = port->tx_tail;
    enable();
}

int16_t com_carrier(SerialPort* port) {
    return (inportb(port->base + UART_MSR) & MSR_CARRIER) ? 1 : 0;
}

int16_t com_ring(SerialPort* port) {
    disable();
    uint8_t msr = inportb(port->base + UART_MSR);
    enable();
    return (msr & MSR_RING) ? 1 : 0;
}

void com_close(SerialPort* port) {
    if (port == nullptr)
        return;
    uint16_t base = port->base;
    // The UART and the PIC are silenced before the vectors go back, so the restored handler does
    // not receive this port's interrupts.
    outportb(base + UART_IER, IER_OFF);
    outportb(PIC_MASK, static_cast<uint8_t>(inportb(PIC_MASK) | port->pic_mask));
    setvect(port->vector, port->old_vector);
    setvect(BREAK_VECTOR, saved_break_vector);
    outportb(base + UART_MCR, MCR_ALL_OFF);
    // The handler is off the vector; nothing may reach the released record.
    if (active_port == port)
        active_port = nullptr;
    delete port;
}
