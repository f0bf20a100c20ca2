// The JIT stack of the calling thread for one PCRE2 code-unit width: made on
// its first use, freed when the thread ends, never shared between threads.
// PCRE2 names each width's stack type and functions apart (through macros
// in pcre2.h), so the caller passes in its own.
#pragma once

#include "engine/regex/PcreSettings.h"

namespace trawlix::pcre {

// TStack, Create and Free are one width's pcre2_jit_stack,
// pcre2_jit_stack_create and pcre2_jit_stack_free. Null when the stack could
// not be made; PCRE2 then uses its small default stack.
template <class TStack, auto Create, auto Free>
TStack* ThreadJitStack() {
    struct THolder {
        TStack* Stack = Create(kJitStackStart, kJitStackMax, nullptr);
        THolder() = default;
        THolder(const THolder&) = delete;
        THolder& operator=(const THolder&) = delete;
        ~THolder() {
            if (Stack) Free(Stack);
        }
    };
    thread_local THolder holder;
    return holder.Stack;
}

}  // namespace trawlix::pcre
