// Creates a COM object of the layer with one reference held by the caller.
#pragma once

#include <utility>

template <typename T, typename... Args>
T* MakeObject(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    object->NonDelegatingAddRef();
    return object;
}

// Releases a reference on scope exit.
template <typename T>
class ComRef {
public:
    explicit ComRef(T* p = nullptr) : m_p(p) {}
    ~ComRef() {
        if (m_p != nullptr) m_p->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    T** operator&() { return &m_p; }

private:
    T* m_p;
};
