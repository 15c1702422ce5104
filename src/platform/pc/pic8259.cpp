/*
 * Turns the devices' request levels into latched bits and offers the CPU the lowest-numbered
 * unmasked one, unless an equal or higher priority is in service. An acknowledge moves the bit
 * from irr_ to isr_, where it blocks its own and lower priorities until an EOI. Each register
 * change ends in update(), so output_ matches pending_irq().
 */
#include "platform/pc/pic8259.h"

namespace pc {

void Pic8259::set_irq(int irq, uint32_t source, bool level) {
    if (irq < 0 || irq > 7)
        return;
    bool was_high = sources_[irq] != 0;
    if (level)
        sources_[irq] |= source;
    else
        sources_[irq] &= ~source;
    bool high = sources_[irq] != 0;
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    // A source joining a line that is already high makes no edge: once acknowledged, IRQ4 is
    // requested again only after all its sources have dropped.
    if (high && !was_high)
        irr_ |= bit;  // a rising edge latches the request
    else if (!high)
        irr_ &= static_cast<uint8_t>(~bit);  // dropped before it was taken
    update();
}

int Pic8259::pending_irq() const {
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        // With IRQ4 in service, IRQ3 is still found first and can nest.
        if (isr_ & bit)
            return -1;  // same or higher priority still in service
        if ((irr_ & bit) && !(imr_ & bit))
            return irq;
    }
    return -1;
}

void Pic8259::update() {
    output_ = pending_irq() >= 0;
}

int Pic8259::acknowledge() {
    int irq = pending_irq();
    if (irq < 0)
        return -1;
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
    update();
    return kVectorBase + irq;
}

void Pic8259::default_handler(int vector) {
    end_of_interrupt(vector - kVectorBase);
}

void Pic8259::end_of_interrupt(int irq) {
    if (irq >= 0 && irq < 8)
        isr_ &= static_cast<uint8_t>(~(1u << irq));
    ++eoi_count_;
    update();
}

uint8_t Pic8259::read(uint16_t port) const {
    return port == kMaskPort ? imr_ : irr_;
}

void Pic8259::write(uint16_t port, uint8_t value) {
    if (port == kMaskPort) {
        imr_ = value;
    } else if (value == kNonSpecificEoi) {
        // The highest-priority request in service ends.
        for (int irq = 0; irq < 8; ++irq) {
            if (isr_ & (1u << irq)) {
                end_of_interrupt(irq);
                return;
            }
        }
        ++eoi_count_;
    } else if ((value & 0xF8) == kSpecificEoi) {
        // The low three bits carry the number: 0x64 ends IRQ4.
        end_of_interrupt(value & 0x07);
        return;
    }
    update();
}

}  // namespace pc
