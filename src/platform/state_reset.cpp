#include "platform/state_reset.h"

namespace {

// Constant-initialised, so it is empty before any registration runs.
constinit StateReset* registered = nullptr;

}  // namespace

StateReset::StateReset(void (*reset_fn)()) : reset(reset_fn), next(registered) {
    registered = this;
}

void state_reset_all() {
    for (StateReset* r = registered; r != nullptr; r = r->next)
        r->reset();
}
