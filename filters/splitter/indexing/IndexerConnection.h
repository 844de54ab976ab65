// The splitter's own indexer object: where it comes from (the library beside
// the splitter, or the class registration when the program runs from its
// installed location), and the event connection to it.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "IKVZIndexer.h"
#include "KVZIndexerEventListener.h"
#include "com/ComPtr.h"
#include "com/ConnectionPoint.h"
#include "com/Library.h"

class CIndexerConnection {
public:
    // moduleFile: the splitter library itself; the indexer library is looked
    // for in its folder. By default the library or program holding this code.
    CIndexerConnection();
    explicit CIndexerConnection(std::filesystem::path moduleFile);
    ~CIndexerConnection();
    CIndexerConnection(const CIndexerConnection&) = delete;
    CIndexerConnection& operator=(const CIndexerConnection&) = delete;

    // Loads "KVZIndexer.so" from the splitter library's folder without asking
    // the registration, and creates the indexer from its class object.
    HRESULT LoadKVZIndexer();
    // Creates the indexer through the class registration.
    HRESULT CreateRegisteredIndexer();

    // Advises a new sink that forwards the events to `handler`. The results
    // of the connection calls are not examined: an indexer without the
    // connection point simply never reports completion.
    void AdviseEvents(IIndexerEventHandler* handler);
    // Drops the event connection; the indexer stays. The sink is detached at
    // once and deleted with this object, after the indexer, since an event
    // being fired on the indexer's thread may still be inside it.
    HRESULT UnadviseIndexerEvents();
    // Drops the event connection and returns once no event is inside the
    // handler: afterwards the handler may be destroyed.
    void DisconnectHandler();

    IKVZIndexer* Indexer() const { return m_pIKVZIndexer.Get(); }
    bool IsAdvised() const { return bool(m_pIndexerEventsCP); }

private:
    void ReleaseIndexer();

    std::filesystem::path m_moduleFile;
    bpcom::CLibrary m_indexerModule;
    bpcom::ComPtr<IKVZIndexer> m_pIKVZIndexer;
    std::unique_ptr<CKVZIndexerEventListener> m_pIndexerEventListener;
    std::vector<std::unique_ptr<CKVZIndexerEventListener>> m_retiredListeners;
    bpcom::ComPtr<IConnectionPoint> m_pIndexerEventsCP;
    DWORD m_dwIndexerEventsCookie = 0;
};
