/*
 * Adapts CSmbFile and GetAttributes to the Win32 layer's interfaces for share files. The
 * registered provider hands out file objects that are already open, and each forwards its size and
 * read calls to a CSmbFile of its own.
 */
#include "smb/UncFileProvider.h"

#include "smb/SmbFile.h"
#include "win32/UncFiles.h"

namespace smb {
namespace {

class CSmbUncFile : public win32::IUncFile {
public:
    BOOL Open(const std::string& unc, DWORD* pdwError) { return m_file.Open(unc, pdwError); }
    BOOL Size(LONGLONG* pllSize, DWORD* pdwError) override { return m_file.GetSize(pllSize, pdwError); }
    BOOL ReadAt(LONGLONG llOffset, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, DWORD* pdwError) override {
        return m_file.ReadAt(llOffset, pBuffer, dwToRead, pdwRead, pdwError);
    }

private:
    CSmbFile m_file;
};

class CSmbUncFileProvider : public win32::IUncFileProvider {
public:
    std::unique_ptr<win32::IUncFile> Open(const std::string& unc, DWORD* pdwError) override {
        auto file = std::make_unique<CSmbUncFile>();
        // On failure the new object is destroyed here, and *pdwError keeps the reason
        // CSmbFile::Open gave.
        if (!file->Open(unc, pdwError)) return nullptr;
        return file;
    }
    DWORD Attributes(const std::string& unc, DWORD* pdwError) override { return GetAttributes(unc, pdwError); }
};

}  // namespace

void RegisterUncFiles() { win32::SetUncFileProvider(std::make_shared<CSmbUncFileProvider>()); }

}  // namespace smb
