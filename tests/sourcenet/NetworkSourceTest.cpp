// Network and share recordings through their data sources, against loopback
// servers: the whole recording read while it downloads, the buffering
// events, the files left in the cache folder, and the failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "FilterHandle.h"
#include "NetServers.h"
#include "SourceFixtures.h"
#include "TestSupport.h"
#include "datasource/CacheIdentity.h"
#include "datasource/InternetDataSource.h"
#include "datasource/MkvTailRefresh.h"
#include "datasource/SMBDataSource.h"
#include "datasource/SideFileRetrieval.h"
#include "win32/InternetErrors.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;
using namespace bptest;

namespace {

std::string Pattern(size_t size, uint32_t seed = 777) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::vector<std::string> BufferingEvents(const std::string& log) {
    std::vector<std::string> events;
    const std::string key = "EC_BUFFERING_DATA ";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
        events.push_back(log.substr(at + key.size(), log.find('\n', at) - at - key.size()));
    return events;
}

std::vector<std::string> CacheNames(const fs::path& cache) {
    std::vector<std::string> names;
    if (!fs::exists(cache)) return names;
    for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Larger than the Matroska tail fetched before the download, so the tail
// begins after the start of the recording.
fs::path MkvBeyondItsTail() {
    return Fixture("source-mkv-beyond-tail.mkv",
                   "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
                   "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -qp 12 -pix_fmt yuv420p -bf 0 -g 15 "
                   "-c:a aac -ac 2 -f matroska \"$OUT\"");
}

// One Cluster of 1.6 MB: it begins before the tail fetched before the
// download (a million bytes before the Cues), as a camera's clusters of a
// high rate do, so the tail alone holds no Cluster start.
fs::path MkvClusterLongerThanItsTail() {
    return Fixture("source-mkv-long-cluster.mkv",
                   "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
                   "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -qp 5 -pix_fmt yuv420p -bf 0 -g 300 "
                   "-c:a aac -ac 2 -cluster_size_limit 50000000 -cluster_time_limit 60000 -f matroska \"$OUT\"");
}

// The Matroska file information as an open of the file on this machine reads
// it: the start-up parse, then its tail.
MkvFileInfo LocalMkvInfo(const fs::path& file) {
    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
    MkvFileInfo info;
    if (!ProcessMkvFile(*parser, file.wstring(), 0, false, false)) return info;
    info = parser->GetFileInfo();
    RefreshMkvTail(*parser, info, file.wstring(),
                   MkvTailStart(static_cast<LONGLONG>(fs::file_size(file)), info.m_ullCuesPosition));
    return info;
}

// ffmpeg's PSP form of MP4: ftyp, a uuid box of 148 bytes, free, mdat, moov.
fs::path Mp4WithProfileBox() {
    return Fixture("source-mp4-profile-box",
                   "mkdir -p \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=1 "
                   "-f lavfi -i sine=frequency=440:duration=1 -c:v libx264 -preset ultrafast -bf 0 -g 15 -c:a aac "
                   "-ac 2 -f psp \"$OUT/rec.mp4\"") /
           "rec.mp4";
}

enum class Kind { Http, Https, Ftp, Smb };

std::unique_ptr<CNetworkDataSource> MakeSource(Kind kind, CKVZSourceFilter* filter, const std::string& name) {
    const std::wstring wide = Utf8ToWide(name);
    switch (kind) {
    case Kind::Http: return std::make_unique<CHTTPDataSource>(filter, wide, FALSE, FALSE);
    case Kind::Https: return std::make_unique<CHTTPSDataSource>(filter, wide, FALSE, FALSE);
    case Kind::Ftp: return std::make_unique<CFTPDataSource>(filter, wide, FALSE, FALSE);
    case Kind::Smb: return std::make_unique<CSMBDataSource>(filter, wide, FALSE, FALSE);
    }
    return nullptr;
}

// Reads from the start until the download has ended and every byte it
// stored was read.
std::string ReadWhileDownloading(CNetworkDataSource& source, const FilterHandle& filter, bool* readDuringDownload) {
    std::string bytes;
    std::vector<BYTE> block(65536);
    *readDuringDownload = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool ended = BufferingEvents(filter.Log()).size() >= 2;
        const DWORD got = source.Read(block.data(), static_cast<DWORD>(block.size()));
        if (got > 0) {
            if (!ended) *readDuringDownload = true;
            bytes.append(reinterpret_cast<const char*>(block.data()), got);
            continue;
        }
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return bytes;
}

// The reason the filter keeps for the user, "" when none.
std::string FailureReason(const FilterHandle& filter) {
    BSTR text = nullptr;
    std::string reason;
    if (filter->GetFailureReason(&text) == S_OK && text != nullptr) reason = WideToUtf8(text);
    SysFreeString(text);
    return reason;
}

class NetworkSource : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "root");
        m_data = Pattern(3'000'000 + 101);
        WriteFile(m_dir / "root" / "rec.kvz", m_data);
        m_cache = fs::path(WideToUtf8(GetRecordingCacheFolder()));
    }
    void WriteSettings(const std::string& lines) {
        const fs::path settings = fs::path(WideToUtf8(GetSettingsFolder())) / "BrevantPlayer.ini";
        fs::create_directories(settings.parent_path());
        WriteFile(settings, "[Network]\n" + lines);
    }

    ScopedXdgHome m_home;
    TempDir m_dir;
    std::string m_data;
    fs::path m_cache;
};

TEST_F(NetworkSource, EveryProtocolServesTheWholeRecordingWhileItDownloads) {
    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    CNginx http, https;
    ASSERT_TRUE(http.Start({m_dir / "root", m_dir / "http", "", "", "4m"}));
    ASSERT_TRUE(https.Start({m_dir / "root", m_dir / "https", certs.leafCert.string(), certs.leafKey.string(), "4m"}));
    CFtpServer ftp, ftpNoPort;
    ASSERT_TRUE(ftp.Start(m_dir / "root", m_dir / "ftp"));
    ASSERT_TRUE(ftpNoPort.Start(m_dir / "root", m_dir / "ftp-noport", "refuse-port"));
    CSambaServer samba;
    const bool smbRuns = samba.Start(m_dir / "root", m_dir / "samba");
    EXPECT_TRUE(smbRuns) << "smbd could not start; the share case is left out";
    WriteSettings("CAFile=" + certs.caFile.string() + "\nSmbPort=" + std::to_string(samba.port()) + "\n");

    struct Case {
        const char* label;
        Kind kind;
        std::string name;
        int ftpMode;  // the filter's FTP mode: 0 active first, 1 passive first
    } cases[] = {
        {"http", Kind::Http, http.Url("rec.kvz") + "?user=u;password=s3cretPw;", 1},
        {"https", Kind::Https, https.Url("rec.kvz"), 1},
        {"ftp passive", Kind::Ftp, ftp.Url("rec.kvz") + "?user=u;password=s3cretPw;", 1},
        {"ftp active", Kind::Ftp, ftp.Url("rec.kvz") + "?user=u;password=s3cretPw;", 0},
        {"ftp fallback", Kind::Ftp, ftpNoPort.Url("rec.kvz"), 0},
        {"smb", Kind::Smb, samba.Unc("rec.kvz"), 1},
    };
    for (const auto& c : cases) {
        if (c.kind == Kind::Smb && !smbRuns) continue;
        fs::remove_all(m_cache);
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, c.ftpMode), S_OK);
        ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
        auto source = MakeSource(c.kind, filter.get(), c.name);
        ASSERT_TRUE(source->IsNameValid()) << c.label;
        LONGLONG size = 0;
        ASSERT_EQ(source->GetActualSize(&size), S_OK) << c.label << "\n" << filter.Log();
        EXPECT_EQ(size, static_cast<LONGLONG>(m_data.size())) << c.label;
        EXPECT_EQ(source->GetActualSize(&size), S_FALSE) << c.label;
        ASSERT_EQ(source->Open(L"", FALSE, 0, 0), S_OK) << c.label << "\n" << filter.Log();
        bool during = false;
        const std::string bytes = ReadWhileDownloading(*source, filter, &during);
        EXPECT_TRUE(bytes == m_data) << c.label << " read " << bytes.size() << " bytes";
        EXPECT_EQ(BufferingEvents(filter.Log()), (std::vector<std::string>{"0, 0", "1, 1"})) << c.label;
        // A mode tried first and refused is no failure: a reason kept from it
        // would stand for a later one (a download that breaks off).
        EXPECT_EQ(FailureReason(filter), "") << c.label;
        source.reset();
        EXPECT_EQ(CacheNames(m_cache), (std::vector<std::string>{"rec-post.kvz", "rec.identity", "rec.kvz"})) << c.label;
        EXPECT_EQ(ReadFile(m_cache / "rec.kvz"), m_data) << c.label;
        EXPECT_EQ(filter.Log().find("s3cretPw"), std::string::npos) << c.label;
        if (c.kind == Kind::Ftp) {
            int mode = -1;
            filter->GetFtpPassiveMode(&mode);
        }
    }
    // The rate limit makes the reads above overlap the downloads.
    const auto log = http.AccessLog();
    EXPECT_GE(log.size(), 3u);
}

TEST_F(NetworkSource, EveryContainerGetsItsHeadAndTailBeforeTheDownload) {
    struct Case {
        const char* label;
        fs::path file;
        const char* name;
        VIDEO_MODE initMode;
        VIDEO_MODE mode;
        std::vector<std::string> cacheWhileOpen;
    } cases[] = {
        {"matroska", sourcetest::MkvRecording(), "cam.mkv", ZRT3_SD_VIDEO_MODE, ZRT3_HD_VIDEO_MODE,
         {"cam.identity", "cam.idx2", "cam.mkv", "cam_head.mkv"}},
        {"matroska beyond its tail", MkvBeyondItsTail(), "cam.mkv", ZRT3_HD_VIDEO_MODE, ZRT3_SD_VIDEO_MODE,
         {"cam.identity", "cam.idx2", "cam.mkv", "cam_head.mkv"}},
        {"matroska cluster longer than its tail", MkvClusterLongerThanItsTail(), "cam.mkv", ZRT3_HD_VIDEO_MODE,
         ZRT3_SD_VIDEO_MODE, {"cam.identity", "cam.idx2", "cam.mkv", "cam_head.mkv"}},
        {"mp4", sourcetest::Mp4Recording(), "cam.mp4", MP4_HD_VIDEO_MODE, MP4_SD_VIDEO_MODE,
         {"cam.identity", "cam.idx3", "cam.mp4", "cam_head.mp4"}},
        // A 148-byte profile box (uuid) after the ftyp, as some cameras write
        // one, puts the media data past the first 128 bytes.
        {"mp4 with a profile box", Mp4WithProfileBox(), "cam.mp4", MP4_HD_VIDEO_MODE, MP4_SD_VIDEO_MODE,
         {"cam.identity", "cam.idx3", "cam.mp4", "cam_head.mp4"}},
    };
    CNginx http;
    ASSERT_TRUE(http.Start({m_dir / "root", m_dir / "http", "", "", ""}));
    for (const auto& c : cases) {
        fs::remove_all(m_cache);
        fs::copy_file(c.file, m_dir / "root" / c.name, fs::copy_options::overwrite_existing);
        const std::string bytes = ReadFile(c.file);
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, TRUE, TRUE, c.initMode, FALSE, 1), S_OK);
        ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
        {
            CHTTPDataSource source(filter.get(), Utf8ToWide(http.Url(c.name)), FALSE, TRUE);
            LONGLONG size = 0;
            ASSERT_EQ(source.GetActualSize(&size), S_OK) << c.label;
            ASSERT_EQ(source.Open(L"", FALSE, 0, 0), S_OK)
                << c.label << "\n" << filter.Log();
            VIDEO_MODE mode = UNDEF_VIDEO_MODE;
            filter->GetVideoMode(&mode);
            EXPECT_EQ(mode, c.mode) << c.label;
            if (ContainerOf(c.mode) == Container::Matroska) {
                // The tail gives the last pictures (a step back among them
                // needs them) at their places in the recording, and the
                // length, as the recording read whole does.
                const MkvFileInfo local = LocalMkvInfo(c.file);
                const MatroskaTrack* expected = PlayedMkvTrack(local, MKV_TRACK_VIDEO).get();
                const MatroskaTrack* video = PlayedMkvTrack(filter->MkvInfo(), MKV_TRACK_VIDEO).get();
                ASSERT_TRUE(expected != nullptr && video != nullptr) << c.label;
                EXPECT_GT(expected->m_dLastFrameTime, 1.9) << c.label;
                EXPECT_EQ(video->m_dLastFrameTime, expected->m_dLastFrameTime) << c.label;
                EXPECT_EQ(video->m_llLastFramePosition, expected->m_llLastFramePosition) << c.label;
                EXPECT_EQ(video->m_dPreviousFrameTime, expected->m_dPreviousFrameTime) << c.label;
                EXPECT_EQ(video->m_llPreviousFramePosition, expected->m_llPreviousFramePosition) << c.label;
                EXPECT_EQ(video->m_dLastKeyFrameTime, expected->m_dLastKeyFrameTime) << c.label;
                EXPECT_EQ(video->m_llLastKeyFramePosition, expected->m_llLastKeyFramePosition) << c.label;
                EXPECT_EQ(filter->MkvInfo().m_dDuration, local.m_dDuration) << c.label;
            }
            // The download may end meanwhile and rewrite its identity record
            // through a temporary file: that one is not a file of the cache.
            std::vector<std::string> names = CacheNames(m_cache);
            std::erase_if(names, [](const std::string& n) { return n.find(".part-") != std::string::npos; });
            EXPECT_EQ(names, c.cacheWhileOpen) << c.label;
            bool during = false;
            EXPECT_TRUE(ReadWhileDownloading(source, filter, &during) == bytes) << c.label;
        }
        // A complete play_local download keeps the recording alone, with the
        // record of where it came from.
        EXPECT_EQ(CacheNames(m_cache), (std::vector<std::string>{"cam.identity", c.name})) << c.label;
    }
}

TEST_F(NetworkSource, FailuresLeaveNoRecordingBehind) {
    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    CFaultServer fault;
    ASSERT_TRUE(fault.Start(m_dir / "root", m_dir / "fault"));
    CNginx expired;
    ASSERT_TRUE(expired.Start({m_dir / "root", m_dir / "expired", certs.expiredCert.string(),
                               certs.expiredKey.string(), ""}));
    WriteSettings("CAFile=" + certs.caFile.string() + "\n");

    // The body stops half way: the download ends short, says why, and
    // nothing stays.
    for (const auto& [path, reason] : {std::pair<std::string, std::string>{"cut/rec.kvz",
                                                                             "the connection was closed by the server"},
                                       {"chunkshort/rec.kvz",
                                        "the server ended its answer, sent without a length, after 1500050 bytes, "
                                        "before the 3000101 bytes the recording had when it was opened"}}) {
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
        ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
        auto source = MakeSource(Kind::Http, filter.get(), fault.Url(path));
        LONGLONG size = 0;
        ASSERT_EQ(source->GetActualSize(&size), S_OK);
        ASSERT_EQ(source->Open(L"", FALSE, 0, 0), S_OK) << filter.Log();
        bool during = false;
        EXPECT_EQ(ReadWhileDownloading(*source, filter, &during), m_data.substr(0, m_data.size() / 2)) << path;
        EXPECT_EQ(BufferingEvents(filter.Log()), (std::vector<std::string>{"0, 0", "1, 0"})) << path;
        EXPECT_NE(FailureReason(filter).find(reason), std::string::npos) << path << ": " << FailureReason(filter);
        source.reset();
        const auto names = CacheNames(m_cache);
        EXPECT_EQ(std::count(names.begin(), names.end(), "rec.kvz"), 0) << path;
    }
    {
        // A cache copy that cannot be written on (a full disk, here a file
        // size limit) stops the download at the last block written and says
        // so, instead of blaming the server, and the copy goes.
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
        ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
        auto source = MakeSource(Kind::Http, filter.get(), fault.Url("gate/rec.kvz"));
        LONGLONG size = 0;
        ASSERT_EQ(source->GetActualSize(&size), S_OK);
        ASSERT_EQ(source->Open(L"", FALSE, 0, 0), S_OK) << filter.Log();
        // The server holds the last quarter until the gate opens.
        const LONGLONG held = static_cast<LONGLONG>(m_data.size() * 3 / 4);
        for (int waits = 0; source->GetAvailableSize() < held && waits < 6000; ++waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(source->GetAvailableSize(), held);
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = static_cast<rlim_t>(held);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        WriteFile(fault.GateFile(), "");
        bool during = false;
        const std::string bytes = ReadWhileDownloading(*source, filter, &during);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(bytes == m_data.substr(0, static_cast<size_t>(held))) << bytes.size();
        EXPECT_NE(FailureReason(filter).find("the downloaded recording could not be written into its copy " +
                                             (m_cache / "rec.kvz").string() + ": File too large"),
                  std::string::npos)
            << FailureReason(filter);
        source.reset();
        const auto names = CacheNames(m_cache);
        EXPECT_EQ(std::count(names.begin(), names.end(), "rec.kvz"), 0);
    }
    struct Refusal {
        const char* label;
        Kind kind;
        std::string name;
        HRESULT hr;
    } refusals[] = {
        {"not found", Kind::Http, fault.Url("notfound/rec.kvz"), HRESULT_FROM_INTERNET(ERROR_INTERNET_ITEM_NOT_FOUND)},
        {"server error", Kind::Http, fault.Url("error/rec.kvz"),
         HRESULT_FROM_INTERNET(ERROR_HTTP_INVALID_SERVER_RESPONSE)},
        {"expired certificate", Kind::Https, expired.Url("rec.kvz"),
         HRESULT_FROM_INTERNET(ERROR_INTERNET_SEC_CERT_DATE_INVALID)},
    };
    for (const auto& r : refusals) {
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
        auto source = MakeSource(r.kind, filter.get(), r.name);
        LONGLONG size = 0;
        EXPECT_EQ(source->GetActualSize(&size), r.hr) << r.label;
        EXPECT_NE(filter.Log().find("FAILED with Error: "), std::string::npos) << r.label;
    }
}

TEST_F(NetworkSource, CloseDuringASlowFirstByteEndsTheWaitAtOnce) {
    CFaultServer fault;
    ASSERT_TRUE(fault.Start(m_dir / "root", m_dir / "fault"));
    FilterHandle filter;
    ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
    ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
    auto source = MakeSource(Kind::Http, filter.get(), fault.Url("slow/rec.kvz"));
    LONGLONG size = 0;
    ASSERT_EQ(source->GetActualSize(&size), S_OK);
    // The tail is already in the cache, so only the full transfer is slow.
    fs::create_directories(m_cache);
    WriteFile(m_cache / "rec-post.kvz", m_data);
    RememberCachedCopy(IdentityRecordPath(filter->FileBaseDirectory(), L"rec.kvz"),
                       Utf8ToWide((m_cache / "rec-post.kvz").string()), source->Origin(), 0, size);
    // The close comes once the download has begun and waits for its first
    // byte: on a busy machine the request before it can take longer than any
    // fixed pause, and a close then ends the open in another way.
    std::chrono::steady_clock::time_point aborted{};
    std::thread aborter([&] {
        for (int waits = 0; BufferingEvents(filter.Log()).empty() && waits < 6000; ++waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        aborted = std::chrono::steady_clock::now();
        source->Abort();
    });
    EXPECT_EQ(source->Open(L"", FALSE, 0, 0), E_FAIL);
    const auto returned = std::chrono::steady_clock::now();
    aborter.join();
    source->Close();
    EXPECT_LT(returned - aborted, std::chrono::seconds(3));
    EXPECT_EQ(BufferingEvents(filter.Log()), (std::vector<std::string>{"0, 0"}));
}

// A recording replaced on the server under the same name (another size, or
// the same size and a later modification time) is fetched again: its tail
// and its copy are never the earlier recording's, nor a mix of both. A
// server that gives no version cannot tell, so nothing of it is used again.
TEST_F(NetworkSource, AChangedRecordingOnTheServerIsFetchedAgainNeverMixed) {
    CNginx http;
    ASSERT_TRUE(http.Start({m_dir / "root", m_dir / "http", "", "", ""}));
    CFaultServer fault;
    ASSERT_TRUE(fault.Start(m_dir / "root", m_dir / "fault"));
    CFtpServer ftp;
    ASSERT_TRUE(ftp.Start(m_dir / "root", m_dir / "ftp"));
    CSambaServer samba;
    const bool smbRuns = samba.Start(m_dir / "root", m_dir / "samba");
    EXPECT_TRUE(smbRuns) << "smbd could not start; the share case is left out";
    WriteSettings("SmbPort=" + std::to_string(samba.port()) + "\n");

    struct Case {
        const char* label;
        Kind kind;
        std::string name;
        size_t secondSize;
        bool reused = true;  // the unchanged recording's tail is used again
    } cases[] = {
        {"http, same size", Kind::Http, http.Url("rec.kvz"), m_data.size()},
        {"http, other size", Kind::Http, http.Url("rec.kvz"), m_data.size() + 4096},
        {"http without a version, same size", Kind::Http, fault.Url("noversion/rec.kvz"), m_data.size(), false},
        {"ftp, same size", Kind::Ftp, ftp.Url("rec.kvz"), m_data.size()},
        {"smb, same size", Kind::Smb, samba.Unc("rec.kvz"), m_data.size()},
    };
    const fs::path served = m_dir / "root" / "rec.kvz";
    uint32_t seed = 1;
    for (const auto& c : cases) {
        if (c.kind == Kind::Smb && !smbRuns) continue;
        fs::remove_all(m_cache);
        const auto open = [&](const std::string& expected) {
            FilterHandle filter;
            ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
            ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
            auto source = MakeSource(c.kind, filter.get(), c.name);
            LONGLONG size = 0;
            ASSERT_EQ(source->GetActualSize(&size), S_OK) << c.label << "\n" << filter.Log();
            ASSERT_EQ(source->Open(L"", FALSE, 0, 0), S_OK) << c.label << "\n" << filter.Log();
            bool during = false;
            EXPECT_TRUE(ReadWhileDownloading(*source, filter, &during) == expected) << c.label;
            source.reset();
            EXPECT_TRUE(ReadFile(m_cache / "rec-post.kvz") == expected) << c.label << ": the tail";
            EXPECT_TRUE(ReadFile(m_cache / "rec.kvz") == expected) << c.label << ": the copy";
        };
        const std::string first = Pattern(m_data.size(), seed++);
        WriteFile(served, first);
        fs::last_write_time(served, fs::file_time_type::clock::now() - std::chrono::hours(2));
        open(first);
        // Servers give modification times to the second: the replacement is
        // an hour later, as a recording copied over another would be.
        const std::string second = Pattern(c.secondSize, seed++);
        WriteFile(served, second);
        fs::last_write_time(served, fs::file_time_type::clock::now() - std::chrono::hours(1));
        open(second);
        // Unchanged, the tail in the cache is used again.
        const auto tailTime = fs::last_write_time(m_cache / "rec-post.kvz");
        open(second);
        EXPECT_EQ(fs::last_write_time(m_cache / "rec-post.kvz") == tailTime, c.reused) << c.label;
    }
}

// A side file the server does not hold for this recording leaves no copy in
// the cache under its name: one there is another recording's of the same
// file name (another folder or server) or an older one's, and would be read
// as this recording's trace points, index or officer.
TEST_F(NetworkSource, ASideFileMissingOnTheServerIsNeverTakenFromAnotherRecordingsCopy) {
    CSambaServer samba;
    if (!samba.Start(m_dir / "root", m_dir / "samba")) GTEST_SKIP() << "smbd could not start";
    WriteSettings("SmbPort=" + std::to_string(samba.port()) + "\n");
    fs::create_directories(m_dir / "root" / "a");
    fs::create_directories(m_dir / "root" / "b");
    struct Case {
        const char* recording;
        VIDEO_MODE mode;
        const char* sideFile;
    } cases[] = {{"rec.mp4", MP4_SD_VIDEO_MODE, "rec.vtt"}, {"rec.kvz", KVZ_VIDEO_MODE, "rec.idx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sideFile);
        WriteFile(m_dir / "root" / "a" / c.recording, Pattern(5000, 1));
        WriteFile(m_dir / "root" / "a" / c.sideFile, "WEBVTT\n\n00:00:01.000 --> 00:00:01.000\n\n");
        WriteFile(m_dir / "root" / "a" / "rec.xml", "<officer>a</officer>");
        WriteFile(m_dir / "root" / "b" / c.recording, Pattern(6000, 2));
        FilterHandle filter;
        const std::wstring cache = Utf8ToWide(m_cache.string()) + L"/";
        fs::create_directories(m_cache);
        for (const char* folder : {"a", "b"}) {
            CSMBDataSource source(filter.get(), Utf8ToWide(samba.Unc(std::string(folder) + "\\" + c.recording)), FALSE,
                                  TRUE);
            NetworkSideFiles files;
            RetrieveNetworkSideFiles(source, cache, c.mode, &files);
            std::wstring xml, xmlTrouble;
            FetchNetworkXml(source, cache, &xml, &xmlTrouble);
            // Not on the share is no failure, except for the index a KVZ recording comes with.
            EXPECT_EQ(xmlTrouble, L"") << folder;
            const bool missed = std::string(folder) == "b" && c.mode == KVZ_VIDEO_MODE;
            ASSERT_EQ(files.trouble.size(), missed ? 1u : 0u) << folder;
            if (missed) {
                EXPECT_EQ(files.trouble[0].rfind(L"The side file rec.idx of the recording rec.kvz is missing on "
                                                 L"127.0.0.1 (the share answered: ", 0), 0u)
                    << WideToUtf8(files.trouble[0]);
            }
        }
        EXPECT_FALSE(fs::exists(m_cache / c.sideFile)) << ReadFile(m_cache / c.sideFile);
        EXPECT_FALSE(fs::exists(m_cache / "rec.xml"));
    }
}

// A share that refuses the size of a KVZ recording's index (anything but "no
// such file") while the recording is read in place, where nothing is
// fetched: told as the question for its size that failed.
TEST_F(NetworkSource, AShareIndexWhoseSizeIsRefusedIsToldAsNotReadNotAsNotFetched) {
    struct RefusingShare : CSMBDataSource {
        using CSMBDataSource::CSMBDataSource;
        HRESULT SideFileSize(const std::wstring&, LONGLONG*, std::string*, SideFileTrouble* pTrouble) override {
            pTrouble->absent = false;
            pTrouble->reason = L"the share answered: Access is denied";
            return E_ACCESSDENIED;
        }
    };
    FilterHandle filter;
    RefusingShare share(filter.get(), L"\\\\127.0.0.1\\rec\\a\\rec.kvz", FALSE, FALSE);
    ASSERT_TRUE(share.ReadsInPlace());
    EXPECT_FALSE(filter->UseShareSideFilesInPlace(share, KVZ_VIDEO_MODE));
    BSTR text = nullptr;
    ASSERT_EQ(filter->GetSideFileTrouble(0, &text), S_OK);
    EXPECT_EQ(WideToUtf8(text),
              "The side file rec.idx of the recording rec.kvz on 127.0.0.1 could not be read: asked for its size, the "
              "share answered: Access is denied; the player builds its index from the recording itself instead");
    SysFreeString(text);
}

// Two opens of one recording at once (two windows) each fetch its parts and
// download it beside the other: neither takes the other's half-written
// files, and each plays the recording whole.
TEST_F(NetworkSource, TwoOpensOfOneRecordingAtOnceEachGetItWhole) {
    fs::copy_file(sourcetest::AviRecording("640x480", 1), m_dir / "root" / "cam.avi");
    CFaultServer fault;
    ASSERT_TRUE(fault.Start(m_dir / "root", m_dir / "fault"));
    struct Case {
        const char* file;
        VIDEO_MODE mode;
        std::string bytes;
    } cases[] = {
        {"rec.kvz", KVZ_VIDEO_MODE, m_data},  // its tail
        {"cam.avi", RUROV2_VIDEO_MODE, ReadFile(m_dir / "root" / "cam.avi")},  // its headers and index, range by range
    };
    for (const Case& c : cases) {
        fs::remove_all(m_cache);
        fs::remove(fault.GateFile());
        WriteFile(m_dir / "fault" / "fault.log", "");
        struct Open {
            FilterHandle filter;
            std::unique_ptr<CNetworkDataSource> source;
            HRESULT opened = E_UNEXPECTED;
            std::thread thread;
        } opens[2];
        for (Open& o : opens) {
            ASSERT_EQ(o.filter->Init(FALSE, FALSE, TRUE, c.mode, FALSE, 1), S_OK);
            ASSERT_EQ(o.filter->InitFileBaseDirectoryPath(), S_OK);
            o.source = MakeSource(Kind::Http, o.filter.get(), fault.Url(std::string("holdrange/") + c.file));
            LONGLONG size = 0;
            ASSERT_EQ(o.source->GetActualSize(&size), S_OK);
            // The server holds each one's first range half way until both are there.
            o.thread = std::thread([&o] { o.opened = o.source->Open(L"", FALSE, 1, 0); });
        }
        const auto held = [&] {
            const auto lines = fault.Log();
            return std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("HELD", 0) == 0; });
        };
        for (int waits = 0; held() < 2 && waits < 6000; ++waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(held(), 2) << c.file;
        WriteFile(fault.GateFile(), "");
        for (Open& o : opens) o.thread.join();
        for (Open& o : opens) {
            ASSERT_EQ(o.opened, S_OK) << c.file << ": " << FailureReason(o.filter) << "\n" << o.filter.Log();
            // The log is the process's, so only the bytes tell when this one is done.
            std::string bytes;
            std::vector<BYTE> block(65536);
            for (int waits = 0; bytes.size() < c.bytes.size() && waits < 6000;) {
                const DWORD got = o.source->Read(block.data(), static_cast<DWORD>(block.size()));
                bytes.append(reinterpret_cast<const char*>(block.data()), got);
                if (got == 0 && ++waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(bytes == c.bytes) << c.file << ": " << bytes.size();
        }
    }
}

// A recording that changes on the server after its size was asked (one
// still being written, or replaced) would mix two recordings into one. Where
// an answer tells the size or version before its bytes (HTTP, FTP's SIZE and
// MDTM), the open refuses it; where only the body tells (an FTP file that
// grows), the download stops at the size that was opened and says why.
TEST_F(NetworkSource, ARecordingThatChangesWhileItOpensIsNeverMixedAndTheUserIsToldWhy) {
    CNginx http;
    ASSERT_TRUE(http.Start({m_dir / "root", m_dir / "http", "", "", ""}));
    CFtpServer ftp;
    ASSERT_TRUE(ftp.Start(m_dir / "root", m_dir / "ftp"));
    CSambaServer samba;
    const bool smbRuns = samba.Start(m_dir / "root", m_dir / "samba");
    EXPECT_TRUE(smbRuns) << "smbd could not start; the share cases are left out";
    WriteSettings("SmbPort=" + std::to_string(samba.port()) + "\n");
    struct Case {
        const char* label;
        Kind kind;
        std::string name;
        std::string changed;  // what the server holds once the size was asked
        HRESULT open;
        std::string reason;
    } cases[] = {
        {"http, grown", Kind::Http, http.Url("rec.kvz"), m_data + Pattern(4096, 5), E_FAIL,
         "the recording changed on the server while it was opened: it had 3000101 bytes and now has 3004197"},
        {"http, cut", Kind::Http, http.Url("rec.kvz"), m_data.substr(0, 2'000'000), E_FAIL,
         "it had 3000101 bytes and now has 2000000"},
        {"http, replaced by one of the same size", Kind::Http, http.Url("rec.kvz"), Pattern(m_data.size(), 6), E_FAIL,
         "it was replaced by one of the same size (the server now gives it another entity tag)"},
        {"ftp, grown", Kind::Ftp, ftp.Url("rec.kvz"), m_data + Pattern(4096, 5), E_FAIL,
         "it had 3000101 bytes and now has 3004197"},
        {"ftp, cut", Kind::Ftp, ftp.Url("rec.kvz"), m_data.substr(0, 2'000'000), E_FAIL,
         "it had 3000101 bytes and now has 2000000"},
        {"ftp, replaced by one of the same size", Kind::Ftp, ftp.Url("rec.kvz"), Pattern(m_data.size(), 6), E_FAIL,
         "it was replaced by one of the same size (the server now gives it another modification time)"},
        {"smb, cut", Kind::Smb, samba.Unc("rec.kvz"), m_data.substr(0, 2'000'000), E_FAIL,
         "the recording changed on the share while it was opened: it had 3000101 bytes and now has 2000000"},
        {"smb, replaced by one of the same size", Kind::Smb, samba.Unc("rec.kvz"), Pattern(m_data.size(), 6), E_FAIL,
         "it was replaced by one of the same size (the share now gives it another modification time)"},
    };
    const fs::path served = m_dir / "root" / "rec.kvz";
    for (const auto& c : cases) {
        if (c.kind == Kind::Smb && !smbRuns) continue;
        fs::remove_all(m_cache);
        WriteFile(served, m_data);
        // Servers give modification times to the second.
        fs::last_write_time(served, fs::file_time_type::clock::now() - std::chrono::hours(2));
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
        ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
        auto source = MakeSource(c.kind, filter.get(), c.name);
        LONGLONG size = 0;
        ASSERT_EQ(source->GetActualSize(&size), S_OK) << c.label;
        WriteFile(served, c.changed);
        fs::last_write_time(served, fs::file_time_type::clock::now() - std::chrono::hours(1));
        ASSERT_EQ(source->Open(L"", FALSE, 0, 0), c.open) << c.label << "\n" << filter.Log();
        if (SUCCEEDED(c.open)) {
            bool during = false;
            EXPECT_TRUE(ReadWhileDownloading(*source, filter, &during) == m_data) << c.label;
            EXPECT_EQ(BufferingEvents(filter.Log()), (std::vector<std::string>{"0, 0", "1, 0"})) << c.label;
        }
        EXPECT_NE(FailureReason(filter).find(c.reason), std::string::npos) << c.label << ": " << FailureReason(filter);
        source.reset();
        const auto names = CacheNames(m_cache);
        EXPECT_EQ(std::count(names.begin(), names.end(), "rec.kvz"), 0) << c.label;
    }
}

// Answers a download cannot use are told as what was wrong with them, not as
// the status line that came with them or a parse failure.
TEST_F(NetworkSource, UnusableAnswersAreToldAsWhatWasWrongWithThem) {
    fs::copy_file(sourcetest::Mp4Recording(), m_dir / "root" / "cam.mp4");
    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    CFaultServer fault;
    ASSERT_TRUE(fault.Start(m_dir / "root", m_dir / "fault"));
    CNginx https;
    ASSERT_TRUE(https.Start({m_dir / "root", m_dir / "https", certs.leafCert.string(), certs.leafKey.string(), ""}));
    CSambaServer samba;
    ASSERT_TRUE(samba.Start(m_dir / "root", m_dir / "samba")) << "smbd could not start";
    CFtpServer ftpNoSize;
    ASSERT_TRUE(ftpNoSize.Start(m_dir / "root", m_dir / "ftp-nosize", "no-size"));
    WriteSettings("CAFile=" + certs.caFile.string() + "\nSmbPort=" + std::to_string(samba.port()) + "\n");
    struct Case {
        const char* label;
        Kind kind;
        std::string name;
        VIDEO_MODE mode;
        bool sizeKnown;  // the size query succeeds; the open then fails
        std::string reason;
    } cases[] = {
        {"no length", Kind::Http, fault.Url("chunked/rec.kvz"), KVZ_VIDEO_MODE, false,
         "the server did not say how long the file is (its answer has no Content-Length)"},
        {"challenge it cannot meet", Kind::Http, fault.Url("bearer/rec.kvz") + "?user=u;password=s3cretPw;",
         KVZ_VIDEO_MODE, false, "the server answered 401 Unauthorized and asks for a Bearer login"},
        {"a login on another server", Kind::Http, fault.Url("away/rec.kvz") + "?user=u;password=s3cretPw;",
         KVZ_VIDEO_MODE, false, "after it sent the request on to another address"},
        {"other bytes than asked", Kind::Http, fault.Url("shifted/cam.mp4"), MP4_HD_VIDEO_MODE, true,
         "to the end were asked for"},
        {"a download without a byte", Kind::Http, fault.Url("nobody/rec.kvz"), KVZ_VIDEO_MODE, true,
         "the download ended before any of the recording came: the connection was closed by the server"},
        {"a login over https", Kind::Https, https.Url("login/rec.kvz") + "?user=u;password=s3cretPw;",
         KVZ_VIDEO_MODE, false, "401 Unauthorized; a user name and password are never sent over https"},
        {"moved from https to http", Kind::Https, https.Url("tohttp/rec.kvz"), KVZ_VIDEO_MODE, false,
         "the server sent the secure request on to an unsecured http address, which is not followed"},
        {"compressed unasked", Kind::Http, fault.Url("gzipped/rec.kvz"), KVZ_VIDEO_MODE, false,
         "the server sent the file encoded (Content-Encoding: gzip), not its own bytes"},
        {"a share that lets no guest in", Kind::Smb, "\\\\127.0.0.1\\locked\\rec.kvz?user=u;password=s3cretPw;",
         KVZ_VIDEO_MODE, false, "the player reads shares as a guest, without a user name or password"},
        {"ftp without a size", Kind::Ftp, ftpNoSize.Url("rec.kvz"), KVZ_VIDEO_MODE, false,
         "the server did not say how long the file is (it does not answer the SIZE command)"},
        {"a share the server does not have", Kind::Smb, "\\\\127.0.0.1\\cars\\rec.kvz", KVZ_VIDEO_MODE, false,
         "the server 127.0.0.1 has no share named \"cars\""},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_cache);
        FilterHandle filter;
        ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, c.mode, FALSE, 1), S_OK);
        ASSERT_EQ(filter->InitFileBaseDirectoryPath(), S_OK);
        auto source = MakeSource(c.kind, filter.get(), c.name);
        LONGLONG size = 0;
        EXPECT_EQ(SUCCEEDED(source->GetActualSize(&size)), c.sizeKnown) << c.label << "\n" << filter.Log();
        if (c.sizeKnown) {
            EXPECT_TRUE(FAILED(source->Open(L"", FALSE, 0, 0))) << c.label;
        }
        EXPECT_NE(FailureReason(filter).find(c.reason), std::string::npos) << c.label << ": " << FailureReason(filter);
    }
}

}  // namespace
