// SAFEARRAY vectors of numbers, strings and records, and VARIANT ownership.
#include <gtest/gtest.h>

#include <cstring>

#include "com/ComBase.h"
#include "com/SafeArray.h"

namespace {

// A 40-byte chunk record as an index hands out.
struct ChunkRecord {
    LONGLONG offset;
    LONGLONG time;
    DWORD size;
    DWORD flags;
    LONGLONG duration;
    DWORD stream;
    DWORD reserved;
};
// Two 8-byte fields, two of 4, one of 8 and two of 4 add up to 40 without padding. The test copies
// raw bytes at this stride, so a change in layout must fail here first.
static_assert(sizeof(ChunkRecord) == 40);
BP_DEFINE_GUID(kChunkRecordGuid, 0x7D07BE4D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA);
// One byte away from the registered GUID and never registered, so looking it up must fail.
BP_DEFINE_GUID(kUnknownRecordGuid, 0x7D07BE4D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAB);

TEST(SafeArray, RecordVectorIsCreatedCopiedAndDestroyedThroughTheTypeLibraryCalls) {
    LONG objectsBefore = CBaseObject::ObjectsActive();
    ASSERT_EQ(bpcom::RegisterRecordType(kChunkRecordGuid, L"CHUNK_INFO", sizeof(ChunkRecord)), S_OK);
    // A GUID keeps the size it was first registered with; arrays may already depend on it.
    EXPECT_EQ(bpcom::RegisterRecordType(kChunkRecordGuid, L"CHUNK_INFO", 16), E_INVALIDARG);

    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadTypeLibEx(L"/nonexistent/library.so", REGKIND_NONE, &lib), TYPE_E_CANTLOADLIBRARY);
    // On Linux this path names the running program, so the load succeeds without a separate
    // library file.
    ASSERT_EQ(LoadTypeLibEx(L"/proc/self/exe", REGKIND_NONE, &lib), S_OK);
    ITypeInfo* typeInfo = nullptr;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(kUnknownRecordGuid, &typeInfo), TYPE_E_ELEMENTNOTFOUND);
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kChunkRecordGuid, &typeInfo), S_OK);
    IRecordInfo* recordInfo = nullptr;
    ASSERT_EQ(GetRecordInfoFromTypeInfo(typeInfo, &recordInfo), S_OK);
    // The record info stays usable after the type info and library it came from are released.
    typeInfo->Release();
    lib->Release();

    SAFEARRAY* array = SafeArrayCreateVectorEx(VT_RECORD, 0, 3, recordInfo);
    ASSERT_NE(array, nullptr);
    recordInfo->Release();  // the array holds its own reference
    EXPECT_EQ(SafeArrayGetElemsize(array), 40u);
    LONG lower = -1, upper = -1;
    ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    // Dimensions are numbered from 1, so asking a vector for dimension 2 is out of range.
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);

    // Filled by copying raw records into the data, as the index does.
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    for (int i = 0; i < 3; ++i) {
        // Values depend on the index, so a wrong stride shows up: record 2 gets offset 2000, size
        // 4098 and stream 2.
        ChunkRecord r{1000LL * i, 400000LL * i, 4096u + i, 0x10u, 400000, static_cast<DWORD>(i), 0};
        std::memcpy(static_cast<char*>(data) + i * sizeof r, &r, sizeof r);
    }
    // The refused call must leave the array intact, since it is unlocked, copied and destroyed
    // properly afterwards.
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED) << "an accessed array cannot be destroyed";
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    // Access calls are counted, and this one has no matching SafeArrayAccessData left.
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    // The original goes before the copy is read, so the copy must have its own data and its own
    // hold on the record info.
    ASSERT_EQ(SafeArrayDestroy(array), S_OK);
    ChunkRecord got{};
    LONG index = 2;
    ASSERT_EQ(SafeArrayGetElement(copy, &index, &got), S_OK);
    EXPECT_EQ(got.offset, 2000);
    EXPECT_EQ(got.size, 4098u);
    EXPECT_EQ(got.stream, 2u);
    // Three elements from 0 end at index 2, so 3 is the first one past the end.
    index = 3;
    EXPECT_EQ(SafeArrayGetElement(copy, &index, &got), DISP_E_BADINDEX);
    VARTYPE vt = 0;
    ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_RECORD);
    ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore) << "record info released with the last array";
}

TEST(SafeArray, NumberAndStringVectorsKeepBoundsAndOwnTheirStrings) {
    // The element count comes first and the lower bound second: 3 elements from 5 give the indexes
    // 5 to 7.
    SAFEARRAYBOUND bound{3, 5};
    SAFEARRAY* times = SafeArrayCreate(VT_I8, 1, &bound);
    ASSERT_NE(times, nullptr);
    for (LONG i = 5; i <= 7; ++i) {
        LONGLONG t = i * 10'000'000LL;
        ASSERT_EQ(SafeArrayPutElement(times, &i, &t), S_OK);
    }
    // Index 4 would be valid in an array starting at 0, but lies below this one's lower bound.
    LONG i = 4;
    LONGLONG t = 0;
    EXPECT_EQ(SafeArrayPutElement(times, &i, &t), DISP_E_BADINDEX);
    i = 7;
    ASSERT_EQ(SafeArrayGetElement(times, &i, &t), S_OK);
    EXPECT_EQ(t, 70'000'000LL);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(times, 1, &upper), S_OK);
    EXPECT_EQ(upper, 7);

    VARIANT v;
    VariantInit(&v);
    // The VARIANT takes over the array here. After VariantClear the times pointer must not be used
    // or destroyed again.
    v.vt = VT_ARRAY | VT_I8;
    v.parray = times;
    ASSERT_EQ(VariantClear(&v), S_OK);  // frees the array
    EXPECT_EQ(v.vt, VT_EMPTY);

    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(names, nullptr);
    BSTR name = SysAllocString(L"front");
    LONG zero = 0;
    // For strings the BSTR itself is passed, not its address as with the numbers above;
    // SafeArrayGetElement takes an address in both cases.
    ASSERT_EQ(SafeArrayPutElement(names, &zero, name), S_OK);
    ASSERT_EQ(SafeArrayPutElement(names, &zero, name), S_OK) << "replacing frees the old copy";
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(names, &zero, &got), S_OK);
    EXPECT_STREQ(got, L"front");
    EXPECT_NE(got, name) << "the array keeps its own copy and hands out another";
    // Both strings belong to the caller: the one it allocated and the copy the array handed out.
    // SafeArrayDestroy frees the array's own.
    SysFreeString(got);
    SysFreeString(name);
    EXPECT_EQ(SafeArrayDestroy(names), S_OK);

    // The upper bound still fits a LONG, but the data would need about 16 GiB at 8 bytes an
    // element.
    EXPECT_EQ(SafeArrayCreateVector(VT_I8, 0, 0x7FFFFFFF), nullptr) << "oversized request refused";
    // Just 800 bytes of data, but the last index, 0x7FFFFFF0 + 99, exceeds the largest LONG,
    // 0x7FFFFFFF.
    EXPECT_EQ(SafeArrayCreateVector(VT_I8, 0x7FFFFFF0, 100), nullptr) << "upper bound would overflow";
    EXPECT_EQ(SafeArrayCreateVectorEx(VT_RECORD, 0, 1, nullptr), nullptr) << "records need their record info";
    // Both bounds are valid by themselves; the request is refused for having two dimensions.
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I8, 2, two), nullptr);
}

TEST(Variant, CopyAndClearOwnership) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(L"x.kvz");
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // The copy has a string of its own, so clearing both VARIANTs frees two separate strings
    // rather than one twice.
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_STREQ(a.bstrVal, b.bstrVal);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(VariantClear(&b), S_OK);
    // The string is already freed, so overwriting the type loses nothing. An unknown type must be
    // reported, as there is no telling what it would own.
    a.vt = 0x0FFE;
    EXPECT_EQ(VariantClear(&a), DISP_E_BADVARTYPE);
}

}  // namespace
