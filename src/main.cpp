// Machine options -> build the Machine -> run the host -> exit status.
#include <memory>

#include "platform/machine.h"

int main() {
    pc::Machine machine(std::make_unique<pc::RealClock>());
    pc::install(&machine);
    pc::install(nullptr);
    return 0;
}
