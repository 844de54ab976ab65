// The memory allocator: a fixed set of equal buffers, committed and
// decommitted with the streaming state. GetBuffer waits for a free buffer and
// gives up at once once the allocator is decommitted.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "com/ComBase.h"
#include "dshow/MediaSample.h"

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                      DWORD dwFlags) override;
    HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

    // Most memory one allocator may hold; larger requests fail with E_OUTOFMEMORY.
    static constexpr LONGLONG kMaxTotalBytes = 512LL * 1024 * 1024;

private:
    HRESULT AllocLocked();
    void FreeLocked();

    std::mutex m_lock;
    std::condition_variable m_freeChanged;
    ALLOCATOR_PROPERTIES m_props{};
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    bool m_bChanged = false;  // properties changed since the buffers were made
    std::unique_ptr<BYTE[]> m_memory;
    std::vector<std::unique_ptr<CMediaSample>> m_samples;
    std::vector<CMediaSample*> m_free;
};

// A new memory allocator with one reference, as the pins use by default.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
