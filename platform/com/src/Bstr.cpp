/*
 * Allocates, resizes, measures and frees length-prefixed wide strings and converts them to and
 * from UTF-8. The allocating calls end in AllocateBytes, which returns a pointer just past a
 * hidden byte count; the measuring and freeing calls step back to that count through BlockOf. A
 * pointer from any other allocator must therefore never be passed in. Null counts as a string of
 * length zero.
 */
#include "com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "win32/Strings.h"

namespace {

constexpr size_t kHeader = sizeof(UINT);

// One block: the byte length, the bytes, then a wide null (plus padding so an
// odd byte length still ends in a whole zeroed character).
BSTR AllocateBytes(const void* source, UINT byteLength) {
    if (byteLength > BP_BSTR_MAX_BYTES) return nullptr;
    // With 4-byte characters, 5 bytes of data are followed by 8 zero bytes, so the character at
    // bytes 8 to 11 is entirely zero.
    size_t total = kHeader + byteLength + 2 * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) return nullptr;
    std::memcpy(block, &byteLength, kHeader);
    unsigned char* data = block + kHeader;
    if (source) std::memcpy(data, source, byteLength);
    else std::memset(data, 0, byteLength);
    std::memset(data + byteLength, 0, 2 * sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(data);
}

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - kHeader; }

// Checked before multiplying, so the byte count cannot wrap around in a UINT.
bool CharsFit(UINT chars) { return chars <= BP_BSTR_MAX_BYTES / sizeof(OLECHAR); }

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    size_t chars = std::wcslen(psz);
    if (chars > BP_BSTR_MAX_BYTES / sizeof(OLECHAR)) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(chars));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (!CharsFit(ui)) return nullptr;
    return AllocateBytes(strIn, static_cast<UINT>(ui * sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocateBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    if (!psz) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    size_t chars = std::wcslen(psz);
    if (chars > BP_BSTR_MAX_BYTES / sizeof(OLECHAR)) return FALSE;
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(chars));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    // The source may lie inside the old string, so copy before freeing.
    BSTR fresh = SysAllocStringLen(psz, len);
    // On failure the caller's old string stays valid and still belongs to the caller.
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    UINT bytes;
    std::memcpy(&bytes, BlockOf(bstr), kHeader);
    return bytes;
}

// Rounds down: 7 bytes hold one whole 4-byte character.
UINT SysStringLen(BSTR pbstr) { return static_cast<UINT>(SysStringByteLen(pbstr) / sizeof(OLECHAR)); }

namespace bpcom {

// Empty text yields an allocated string of length zero, not null.
BSTR BstrFromUtf8(std::string_view text) {
    std::wstring wide = Utf8ToWide(text);
    if (wide.size() > BP_BSTR_MAX_BYTES / sizeof(OLECHAR)) return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string Utf8FromBstr(BSTR bstr) {
    if (!bstr) return {};
    // The stored length is used, so embedded nulls do not cut the text short.
    return WideToUtf8(std::wstring_view(bstr, SysStringLen(bstr)));
}

}  // namespace bpcom
