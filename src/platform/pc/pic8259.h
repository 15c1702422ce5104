// The master 8259 interrupt controller as a PC wires it: command port 0x20,
// mask register 0x21, IRQ n on vector 8 + n, edge-triggered requests, fully
// nested priorities (IRQ0 highest), in-service bits held until an EOI.
#pragma once

#include <cstdint>

#include "platform/pc/interrupt_controller.h"

namespace pc {

class Pic8259 : public InterruptController {
  public:
    static constexpr uint16_t kCommandPort = 0x20;
    static constexpr uint16_t kMaskPort = 0x21;
    static constexpr int kVectorBase = 0x08;
    static constexpr uint8_t kNonSpecificEoi = 0x20;
    static constexpr uint8_t kSpecificEoi = 0x60;  // | IRQ number
    // The BIOS leaves the serial and printer IRQs (3, 4, 5, 7) masked.
    static constexpr uint8_t kPowerUpMask = 0xB8;

    // A device drives request line `irq`; several sources may share a line
    // (their levels are ORed), each names itself with its own `source` bit.
    void set_irq(int irq, uint32_t source, bool level);

    uint8_t mask() const { return imr_; }
    uint8_t in_service() const { return isr_; }
    uint8_t requests() const { return irr_; }
    uint64_t eoi_count() const { return eoi_count_; }
    // True when acknowledge() would deliver something.
    bool output() const { return output_; }

    int acknowledge() override;
    void default_handler(int vector) override;

    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t value);

  private:
    // The request that would be delivered now, or -1.
    int pending_irq() const;
    // Derives the output line; called after every change.
    void update();
    void end_of_interrupt(int irq);

    uint32_t sources_[8] = {};
    uint8_t irr_ = 0;
    uint8_t imr_ = kPowerUpMask;
    uint8_t isr_ = 0;
    bool output_ = false;
    uint64_t eoi_count_ = 0;
};

}  // namespace pc
