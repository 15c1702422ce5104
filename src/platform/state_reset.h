// State that lasts for the whole run, registered where it is declared so
// that all of it can be put back as a fresh start finds it. Every test
// machine does that when it starts; the program itself never does.
//
//     HostConfig host_config{};
//     template struct ResetFresh<host_config>;  // back to HostConfig{}
//
//     int depth = -1;
//     template struct ResetWith<scr_reset, stack, depth>;  // scr_reset() does it
//
// ResetFresh suits state whose type's value-initialised form is its first
// value; anything else names the function that puts it back. A unit test
// reads the data symbols of the host modules' objects and fails for any that
// no registration in the same object names.
#pragma once

#include <type_traits>

// One registered reset; the registrations below make these.
struct StateReset {
    explicit StateReset(void (*reset_fn)());
    StateReset(const StateReset&) = delete;
    StateReset& operator=(const StateReset&) = delete;

    void (*reset)() = nullptr;
    StateReset* next = nullptr;
};

// Puts every registered piece of state back.
void state_reset_all();

template <class T>
void state_make_fresh(T& value) {
    if constexpr (std::is_array_v<T>) {
        for (auto& element : value)
            state_make_fresh(element);
    } else {
        value = T{};
    }
}

// Each of `States` back to a value-initialised object of its type.
template <auto&... States>
struct ResetFresh {
    static inline StateReset entry{[] { (state_make_fresh(States), ...); }};
};

// `Reset` puts `States` back.
template <void (*Reset)(), auto&... States>
struct ResetWith {
    static inline StateReset entry{Reset};
};
