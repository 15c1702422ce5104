// What the program sees of the PC's processor and bus: port input and
// output, the interrupt flag, the interrupt vector table and an idle hint.
// Every call services the installed machine, so a pending interrupt runs
// between any two of these calls of the main line.
#pragma once

#include <cstdint>

// The "far address" of an interrupt routine as the vector table holds it.
// getvect gives back exactly what setvect stored, so saved and restored
// entries compare equal.
using InterruptVector = void (*)();

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// The processor interrupt flag: disable() clears it, enable() sets it and
// delivers an interrupt that became pending meanwhile.
void disable();
void enable();

InterruptVector getvect(int vector);
void setvect(int vector, InterruptVector handler);

// For loops that spin on memory alone (nothing else would service the
// machine): lets devices and interrupts run, and lets an idle machine sleep.
void cpu_idle();
