// The interrupt controller as the CPU sees it: the 8259, or a test's own.
#pragma once

namespace pc {

class InterruptController {
  public:
    virtual ~InterruptController() = default;
    // The vector of the highest-priority unmasked request not in service,
    // now marked in service; -1 when there is none.
    virtual int acknowledge() = 0;
    // What the BIOS default handler does for a hardware interrupt whose
    // vector holds no program handler: end the interrupt.
    virtual void default_handler(int vector) = 0;
};

}  // namespace pc
