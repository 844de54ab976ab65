// A source filter made in process (the library's own class), with its log
// going to a file of the test's temporary folder.
#pragma once

#include <filesystem>
#include <string>

#include "KVZSourceFilter.h"
#include "TestSupport.h"
#include "log/LogFile.h"
#include "win32/Strings.h"

class FilterHandle {
public:
    FilterHandle() {
        HRESULT hr = S_OK;
        m_filter = static_cast<CKVZSourceFilter*>(CKVZSourceFilter::CreateInstance(nullptr, &hr));
        m_filter->NonDelegatingAddRef();
        InitializeLogFile(Utf8ToWide(m_log.string()).c_str());
    }
    ~FilterHandle() { m_filter->NonDelegatingRelease(); }
    FilterHandle(const FilterHandle&) = delete;
    FilterHandle& operator=(const FilterHandle&) = delete;

    CKVZSourceFilter* operator->() const { return m_filter; }
    CKVZSourceFilter* get() const { return m_filter; }
    HRESULT Load(const std::string& name) { return m_filter->Load(Utf8ToWide(name).c_str(), nullptr); }
    std::string Log() const { return bptest::ReadFile(m_log); }
    const bptest::TempDir& Dir() const { return m_dir; }

private:
    bptest::TempDir m_dir;
    std::filesystem::path m_log = m_dir / "log.txt";
    CKVZSourceFilter* m_filter = nullptr;
};
