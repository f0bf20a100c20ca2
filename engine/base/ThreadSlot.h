// One value per thread, made on the thread's first use and released when the
// thread ends. On Windows not by a thread_local object: with mingw-w64's
// emulated thread-local storage the destructors of such objects may run after
// the storage under them is freed (a crash as a thread ends), so a
// fiber-local slot's callback releases the value there, while the thread is
// still whole. Any thread; each value stays on its own.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace trawlix {

template <class T, void (*Release)(T*)>
class TThreadSlot {
public:
    // The calling thread's value; make() gives it on the first call (a null
    // value is asked for again next time).
    template <class F>
    static T* Get(F make) {
#ifdef _WIN32
        static const DWORD slot = ::FlsAlloc(&OnThreadEnd);
        if (slot == FLS_OUT_OF_INDEXES) return nullptr;
        T* value = static_cast<T*>(::FlsGetValue(slot));
        if (!value) {
            value = make();
            if (value && !::FlsSetValue(slot, value)) {
                Release(value);
                value = nullptr;
            }
        }
        return value;
#else
        thread_local THolder holder;
        if (!holder.Value) holder.Value = make();
        return holder.Value;
#endif
    }

private:
#ifdef _WIN32
    static void WINAPI OnThreadEnd(void* value) {
        if (value) Release(static_cast<T*>(value));
    }
#else
    struct THolder {
        T* Value = nullptr;
        ~THolder() {
            if (Value) Release(Value);
        }
    };
#endif
};

}  // namespace trawlix
