/*
 * Copies, clones and clears a picture with its bytes. The lock covers only the has-data flag; the
 * other fields and the bytes are accessed outside it, so callers must not change a picture while
 * another thread uses it.
 */
#include "Pic.h"

#include <cstring>

// A negative size is kept in the field but gives an empty buffer.
CPic::CPic(int pixelFormat_, int width_, int height_, int size_, const BYTE* bytes, int input_, REFERENCE_TIME start_,
           REFERENCE_TIME stop_, int kind_, int sizeClass_)
    : width(width_), height(height_), size(size_), kind(kind_), sizeClass(sizeClass_), pixelFormat(pixelFormat_),
      input(input_), start(start_), stop(stop_), data(bytes, bytes + (size_ > 0 ? size_ : 0)) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bHasData = TRUE;
}

CPic& CPic::operator=(const CPic& other) {
    if (this == &other) return *this;
    width = other.width, height = other.height, size = other.size, kind = other.kind;
    sizeClass = other.sizeClass, pixelFormat = other.pixelFormat, input = other.input;
    start = other.start, stop = other.stop;
    const size_t count = other.size > 0 ? static_cast<size_t>(other.size) : 0;
    // The buffer only grows here: 100 bytes copied over 300 leave data.size() at 300, so size
    // tells how many bytes count.
    if (data.size() < count) data.resize(count);
    if (count > 0) std::memcpy(data.data(), other.data.data(), count);
    std::lock_guard<std::mutex> lock(m_lock);
    m_bHasData = TRUE;
    return *this;
}

std::unique_ptr<CPic> CPic::Clone() const {
    return std::make_unique<CPic>(pixelFormat, width, height, size, data.data(), input, start, stop, kind, sizeClass);
}

void CPic::Reset() {
    width = height = size = pixelFormat = input = -1;
    start = stop = -1;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<BYTE>().swap(data);
    std::lock_guard<std::mutex> lock(m_lock);
    m_bHasData = FALSE;
}

BOOL CPic::HasData() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bHasData;
}
