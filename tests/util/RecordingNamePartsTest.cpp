// Where the address of a recording name ends and the player's parameter part
// begins, and where an address's own query begins: names as the player, the
// harnesses and download links write them.
#include <gtest/gtest.h>

#include "util/RecordingNameParts.h"
#include "win32/Strings.h"

namespace {

TEST(RecordingNameParts, TheParameterPartBeginsAtTheFirstQuestionMarkBeforeAKey) {
    struct Case {
        const wchar_t* name;
        const wchar_t* address;
        const wchar_t* parameters;  // nullptr: the name has no parameter part
        const wchar_t* path;        // the address without its own query
        const wchar_t* query;       // nullptr: the address has none
    } cases[] = {
        // Names the player and the filter write today.
        {L"/r/a.kvz", L"/r/a.kvz", nullptr, L"/r/a.kvz", nullptr},
        {L"/r/a.kvz?clear_cache=0;play_local=1;", L"/r/a.kvz", L"clear_cache=0;play_local=1;", L"/r/a.kvz", nullptr},
        {L"/r/a.kvz;/r/b.kvz?clear_cache=1;play_local=0;", L"/r/a.kvz;/r/b.kvz", L"clear_cache=1;play_local=0;",
         L"/r/a.kvz;/r/b.kvz", nullptr},
        {L"ftp://h/a.kvz?user=u;password=p;clear_cache=0;play_local=1;", L"ftp://h/a.kvz",
         L"user=u;password=p;clear_cache=0;play_local=1;", L"ftp://h/a.kvz", nullptr},
        {L"\\\\srv\\share\\rec.mkv?clear_cache=1;", L"\\\\srv\\share\\rec.mkv", L"clear_cache=1;",
         L"\\\\srv\\share\\rec.mkv", nullptr},
        // A password holding "?", even one followed by a key, stays a value.
        {L"http://h/r.kvz?user=u;password=a?b;clear_cache=0;", L"http://h/r.kvz", L"user=u;password=a?b;clear_cache=0;",
         L"http://h/r.kvz", nullptr},
        {L"http://h/r.kvz?user=u;password=a?user=b;", L"http://h/r.kvz", L"user=u;password=a?user=b;", L"http://h/r.kvz",
         nullptr},
        // Keys are read whatever their case; an item without "=" is a key too;
        // a name ending in "?" has an empty parameter part.
        {L"/r/a.kvz?CLEAR_CACHE=TRUE;", L"/r/a.kvz", L"CLEAR_CACHE=TRUE;", L"/r/a.kvz", nullptr},
        {L"/r/a.kvz?user;password=;", L"/r/a.kvz", L"user;password=;", L"/r/a.kvz", nullptr},
        {L"/r/a.kvz?", L"/r/a.kvz", L"", L"/r/a.kvz", nullptr},
        // Download links: their query stays in the address, "%" escapes,
        // "/" and "?" in it included, with or without the player's part.
        {L"https://h/c/rec.mp4?X-Sig=a%2Fb/c%3D&Expires=99?clear_cache=0;play_local=0;",
         L"https://h/c/rec.mp4?X-Sig=a%2Fb/c%3D&Expires=99", L"clear_cache=0;play_local=0;", L"https://h/c/rec.mp4",
         L"X-Sig=a%2Fb/c%3D&Expires=99"},
        {L"HTTPS://h/rec.mp4?t=1?user=u;password=p?q;clear_cache=1;play_local=1;", L"HTTPS://h/rec.mp4?t=1",
         L"user=u;password=p?q;clear_cache=1;play_local=1;", L"HTTPS://h/rec.mp4", L"t=1"},
        {L"https://h/rec.mp4?X-Sig=1", L"https://h/rec.mp4?X-Sig=1", nullptr, L"https://h/rec.mp4", L"X-Sig=1"},
        {L"http://h/rec.kvz?a=1?b=2?clear_cache=0;", L"http://h/rec.kvz?a=1?b=2", L"clear_cache=0;", L"http://h/rec.kvz",
         L"a=1?b=2"},
        // Words that begin like a key are no key.
        {L"https://h/r.mp4?users=5&play_localx=1?play_local=1;", L"https://h/r.mp4?users=5&play_localx=1",
         L"play_local=1;", L"https://h/r.mp4", L"users=5&play_localx=1"},
        {L"ftp://h/rec.kvz?", L"ftp://h/rec.kvz", L"", L"ftp://h/rec.kvz", nullptr},
        // A local path or a share name has no query: its "?" is in the file's name.
        {L"/r/what?.kvz?clear_cache=0;", L"/r/what?.kvz", L"clear_cache=0;", L"/r/what?.kvz", nullptr},
        {L"\\\\srv\\share\\a?b.mkv", L"\\\\srv\\share\\a?b.mkv", nullptr, L"\\\\srv\\share\\a?b.mkv", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        const RecordingNameParts parts = SplitRecordingName(c.name);
        EXPECT_EQ(parts.address, c.address);
        EXPECT_EQ(parts.hasParameters, c.parameters != nullptr);
        EXPECT_EQ(parts.parameters, c.parameters ? c.parameters : L"");
        const AddressParts address = SplitAddressQuery(parts.address);
        EXPECT_EQ(address.path, c.path);
        EXPECT_EQ(address.hasQuery, c.query != nullptr);
        EXPECT_EQ(address.query, c.query ? c.query : L"");
        EXPECT_EQ(RecordingPath(c.name), c.path);
    }
}

}  // namespace
