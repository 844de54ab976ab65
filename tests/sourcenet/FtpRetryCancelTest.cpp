// An FTP server that keeps refusing passive data connections makes the FTP
// source pause and try again for many seconds; Close or Abort from another
// thread must end that at once, with nothing fetched and no other mode tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "FilterHandle.h"
#include "NetServers.h"
#include "TestSupport.h"
#include "datasource/InternetDataSource.h"
#include "win32/InternetErrors.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;
using namespace bptest;
using Clock = std::chrono::steady_clock;

namespace {

size_t CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(FtpRetryCancel, CloseOrAbortDuringThePassiveRetryPauseEndsTheOpenAtOnce) {
    ScopedXdgHome home;
    TempDir dir;
    fs::create_directories(dir / "root");
    WriteFile(dir / "root" / "rec.kvz", std::string(200'000, 'k'));
    const fs::path cache(WideToUtf8(GetRecordingCacheFolder()));

    for (const bool viaClose : {true, false}) {
        const char* label = viaClose ? "close" : "abort";
        // Every PASV is refused: without a cancel the source would go on for
        // eleven one-second pauses and then try active mode.
        CFtpServer ftp;
        ASSERT_TRUE(ftp.Start(dir / "root", dir / (std::string("ftp-") + label), "pasv425-1000")) << label;
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
        ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
        CFTPDataSource source(filter.get(), Utf8ToWide(ftp.Url("rec.kvz")), FALSE, FALSE);
        LONGLONG size = 0;
        ASSERT_EQ(source.GetActualSize(&size), S_OK) << label << "\n" << filter.Log();

        auto open = std::async(std::launch::async, [&] { return source.Open(L"", FALSE, 0, 0); });
        // Two refused PASV commands: the source is in (or just past) a pause.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (CountOf(ftp.Log(), "PASV") < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(CountOf(ftp.Log(), "PASV"), 2u) << label;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        const auto cancelled = Clock::now();
        if (viaClose) {
            source.Close();
            EXPECT_LT(Clock::now() - cancelled, std::chrono::milliseconds(500)) << label;
        } else {
            source.Abort();
        }
        // Well inside the rest of a one-second pause.
        ASSERT_EQ(open.wait_for(std::chrono::milliseconds(500)), std::future_status::ready)
            << label << ": the open went on after the cancel";
        EXPECT_EQ(open.get(), HRESULT_FROM_INTERNET(ERROR_INTERNET_OPERATION_CANCELLED)) << label;
        source.Close();

        const auto log = ftp.Log();
        EXPECT_EQ(CountOf(log, "PORT"), 0u) << label << ": no active attempt after the cancel";
        EXPECT_EQ(CountOf(log, "RETR"), 0u) << label;
        EXPECT_FALSE(fs::exists(cache / "rec-post.kvz")) << label;
        EXPECT_FALSE(fs::exists(cache / "rec-post.kvz.part")) << label;
        EXPECT_EQ(filter.Log().find("EC_BUFFERING_DATA"), std::string::npos) << label;
    }
}

}  // namespace
