/*
 * Forwards the program's port, interrupt-flag and vector calls to the installed Machine, so one
 * must be installed before any of them runs.
 */
#include "platform/ports.h"

#include "platform/pc/machine.h"

uint8_t inportb(uint16_t port) {
    return pc::current().port_read(port);
}

void outportb(uint16_t port, uint8_t value) {
    pc::current().port_write(port, value);
}

void disable() {
    // Devices still advance while the flag is clear; only delivery waits.
    pc::current().set_interrupts_enabled(false);
}

void enable() {
    pc::Machine& m = pc::current();
    m.set_interrupts_enabled(true);
    // A request that arrived while the flag was clear is taken now.
    m.service();
}

InterruptVector getvect(int vector) {
    return pc::current().vector(vector);
}

void setvect(int vector, InterruptVector handler) {
    pc::current().set_vector(vector, handler);
}

void cpu_idle() {
    pc::current().cpu_idle();
}
