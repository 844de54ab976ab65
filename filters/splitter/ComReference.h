// Takes over a reference an interface call handed out (the filter in
// QueryPinInfo's PIN_INFO, a sample from an allocator), so that a ComPtr
// releases it on every path.
#pragma once

#include "com/ComPtr.h"

template <typename T>
bpcom::ComPtr<T> TakeReference(T* p) {
    bpcom::ComPtr<T> held;
    *held.Put() = p;
    return held;
}
