#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "MapLocation.h"
#include "TestSupport.h"
#include "win32/Strings.h"

namespace {

TEST(MapLocation, UrlOnlyForAConfiguredWebAddress) {
    const MapPosition here{"32.123457", "-97.006543"};
    EXPECT_EQ(BuildMapUrl("http://127.0.0.1:8080", here),
              "http://127.0.0.1:8080/maps?q=32.123457,-97.006543&iwloc=A&hl=en");
    EXPECT_EQ(BuildMapUrl("https://maps.example/", here), "https://maps.example/maps?q=32.123457,-97.006543&iwloc=A&hl=en");
    EXPECT_EQ(BuildMapUrl("http://h/", MapPosition{}), "http://h/maps?q=,&iwloc=A&hl=en") << "before the first sample";
    EXPECT_EQ(BuildMapUrl("http://h/a@b", here), "http://h/a@b/maps?q=32.123457,-97.006543&iwloc=A&hl=en")
        << "an @ in the path names no user";
    for (const char* base : {"", "file:///etc/", "javascript:alert(1)", "http://", "http:///x", "http://a b/", "ftp://h/",
                             // A user name or password would travel with every position.
                             "http://user:secret@maps.example/", "https://user@maps.example", "HTTP://:pw@h:80?x",
                             "http://u:p@h\\path", "https://u@h#f"}) {
        EXPECT_FALSE(BuildMapUrl(base, here).has_value()) << base;
    }
}

TEST(MapLocation, BaseUrlIsReadFromTheMapSectionAndEmptyByDefault) {
    bptest::TempDir dir;
    const std::wstring ini = Utf8ToWide((dir / "BrevantPlayer.ini").string());
    EXPECT_EQ(ReadMapBaseUrl(ini), "") << "no file";
    EXPECT_EQ(ReadMapBaseUrl(L""), "");
    bptest::WriteFile(dir / "BrevantPlayer.ini", "[SETTINGS]\nBaseUrl=http://wrong/\n[Map]\nBaseUrl=http://127.0.0.1:9/\n");
    EXPECT_EQ(ReadMapBaseUrl(ini), "http://127.0.0.1:9/");
    bptest::WriteFile(dir / "BrevantPlayer.ini", "[Map]\nBaseUrl=file:///etc/passwd\n");
    EXPECT_EQ(ReadMapBaseUrl(ini), "");
    bptest::WriteFile(dir / "BrevantPlayer.ini", "[Map]\nBaseUrl=https://officer:s3cret@maps.example/\n");
    EXPECT_EQ(ReadMapBaseUrl(ini), "");
}

TEST(MapLocation, PositionsAreValuesThatOutliveTheRecordTheyCameFrom) {
    CKVZMetaData record{};
    record.lLatitudeDegrees = -33;
    record.lLatitudeFraction = -86512340;
    record.lLongitudeDegrees = 151;
    record.lLongitudeFraction = 21;
    CMapLocationStore store;
    store.Set(MakeMapPosition(record));
    record.lLatitudeDegrees = 0;  // the next sample rewrites the record
    EXPECT_EQ(store.Get(), (MapPosition{"-33.865123", "151.000000"}));
}

// Many samples arrive while the map reads: every read is one whole position.
TEST(MapLocation, StoreHandsOutWholePositionsUnderConcurrentUpdates) {
    CMapLocationStore store;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const MapPosition p = store.Get();
            if (!p.latitude.empty()) {
                ASSERT_EQ(p.latitude.substr(1), p.longitude.substr(1));
            }
        }
    });
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        store.Set({"+" + n, "-" + n});
    }
    done = true;
    reader.join();
    EXPECT_EQ(store.Get(), (MapPosition{"+999", "-999"}));
}

}  // namespace
