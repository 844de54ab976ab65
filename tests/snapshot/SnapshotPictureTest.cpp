#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SnapshotPicture.h"
#include "com/TaskMem.h"
#include "win32/Errors.h"

namespace {

// Hands out a block like the transform filter's: header, then rows.
class FakeSource : public ISnapshotSource {
public:
    HRESULT GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL bReverseRows) override {
        reversed = bReverseRows;
        *prtTime = 6000000;
        if (!giveBlock) return result;
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof header + rows.size()));
        std::memcpy(block, &header, sizeof header);
        std::memcpy(block + sizeof header, rows.data(), rows.size());
        *ppImage = reinterpret_cast<BITMAPINFOHEADER*>(block);
        return result;
    }

    BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 12, 0, 0, 0, 0};
    // Top row blue, red; bottom row green, white (B, G, R order).
    std::vector<BYTE> rows{255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255};
    HRESULT result = S_OK;
    bool giveBlock = true;
    BOOL reversed = TRUE;
};

TEST(SnapshotPicture, TopRowFirstIntoAnUprightValue) {
    FakeSource source;
    const auto got = FetchSnapshotPicture(source);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(source.reversed) << "the filter's own row order is asked for";
    EXPECT_EQ(got->pictureTime, 6000000);
    EXPECT_EQ(got->picture.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(got->picture.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(got->picture.pixel(0, 1), qRgb(0, 255, 0));
    EXPECT_EQ(got->picture.pixel(1, 1), qRgb(255, 255, 255));
}

// Every block is freed (the leak checker watches), and none is read past
// what its header promises.
TEST(SnapshotPicture, FailuresAndBadHeadersGiveNoPicture) {
    struct Case {
        const char* what;
        void (*change)(FakeSource&);
    } cases[] = {
        {"call fails", [](FakeSource& s) { s.result = E_FAIL; }},
        {"call fails with a block", [](FakeSource& s) { s.result = E_UNEXPECTED; }},
        {"no block", [](FakeSource& s) { s.giveBlock = false; }},
        {"16 bits", [](FakeSource& s) { s.header.biBitCount = 16; }},
        {"rows shorter than said", [](FakeSource& s) { s.header.biHeight = 3; }},
        {"no size", [](FakeSource& s) { s.header.biSizeImage = 0; }},
        {"compressed", [](FakeSource& s) { s.header.biCompression = 1; }},
        {"header too small", [](FakeSource& s) { s.header.biSize = 12; }},
        {"negative width", [](FakeSource& s) { s.header.biWidth = -2; }},
    };
    for (const Case& c : cases) {
        FakeSource source;
        c.change(source);
        EXPECT_FALSE(FetchSnapshotPicture(source).has_value()) << c.what;
    }
}

// Why no picture came is told in words the reviewer can act on: before any
// picture is shown the filter has none (not an internal fault).
TEST(SnapshotPicture, NoPictureYetIsToldAsSuch) {
    FakeSource source;
    source.result = E_UNEXPECTED;
    source.giveBlock = false;
    std::wstring why;
    EXPECT_FALSE(FetchSnapshotPicture(source, &why).has_value());
    EXPECT_EQ(why, L"no picture has been shown yet (error 0x8000FFFF); play or step to a picture, then try again");
    source.result = E_FAIL;
    EXPECT_FALSE(FetchSnapshotPicture(source, &why).has_value());
    EXPECT_EQ(why.find(L"no picture has been shown"), std::wstring::npos);
}

}  // namespace
