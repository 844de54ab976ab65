#include "com/GlobalInterfaceTable.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>

// Every library links its own copy of this layer with hidden symbols, yet the
// table must be one per process. This one symbol is public and unique: the
// dynamic linker binds every copy to the same slot (the program exports it
// through the link option set by platform_com), and whichever copy comes
// first puts its table there. Libraries holding unique symbols stay loaded,
// so the table's code never goes away.
extern "C" {
__attribute__((visibility("default"))) inline std::atomic<IGlobalInterfaceTable*> bp_com_process_git{nullptr};
}

namespace {

class CGlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
            *ppv = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives for the whole process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
        if (!pdwCookie) return E_INVALIDARG;
        *pdwCookie = 0;
        if (!pUnk) return E_INVALIDARG;
        IUnknown* held = nullptr;
        HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&held));
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(m_mutex);
        do {
            ++m_lastCookie;
        } while (m_lastCookie == 0 || m_entries.count(m_lastCookie));
        m_entries[m_lastCookie] = held;
        *pdwCookie = m_lastCookie;
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override {
        IUnknown* held = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_entries.find(dwCookie);
            if (it == m_entries.end()) return E_INVALIDARG;
            held = it->second;
            m_entries.erase(it);
        }
        held->Release();  // outside the lock: the object's destructor may use the table
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        IUnknown* held = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_entries.find(dwCookie);
            if (it == m_entries.end()) return E_INVALIDARG;
            held = it->second;
            held->AddRef();
        }
        HRESULT hr = held->QueryInterface(riid, ppv);
        held->Release();
        return hr;
    }

private:
    std::mutex m_mutex;
    DWORD m_lastCookie = 0xFF;
    std::map<DWORD, IUnknown*> m_entries;
};

}  // namespace

namespace bpcom {

IGlobalInterfaceTable* ProcessGlobalInterfaceTable() {
    IGlobalInterfaceTable* table = bp_com_process_git.load(std::memory_order_acquire);
    if (table) return table;
    auto* mine = new (std::nothrow) CGlobalInterfaceTable();
    if (!mine) return nullptr;
    IGlobalInterfaceTable* expected = nullptr;
    if (bp_com_process_git.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return mine;
    delete mine;  // another thread or library was first
    return expected;
}

}  // namespace bpcom
