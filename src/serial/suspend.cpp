// Lending the open port to a child program: the host's handlers come off the
// vectors and the rings empty, while the UART, the IRQ mask and the
// modem-control lines keep their state so the call stays up.
#include "serial/com.h"
#include "serial/ring.h"
#include "serial/uart_regs.h"

void com_suspend(SerialPort* port) {
    com_drain(port);
    disable();
    setvect(port->vector, port->old_vector);
    setvect(BREAK_VECTOR, saved_break_vector);
    com_reset_rings(port);
    enable();
}

void com_resume(SerialPort* port) {
    disable();
    com_reset_rings(port);
    setvect(port->vector, com_isr);
    setvect(BREAK_VECTOR, com_break_hook);
    outportb(PIC_MASK, static_cast<uint8_t>(inportb(PIC_MASK) & ~port->pic_mask));
    enable();
}
