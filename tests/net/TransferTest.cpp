// Transfers over loopback servers: whole bodies and ranges, answers that are
// refused, certificates, credentials, FTP modes, and cancelling a wait.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "NetServers.h"
#include "TestSupport.h"
#include "net/Cancel.h"
#include "net/Fetch.h"
#include "net/Transfer.h"
#include "win32/InternetErrors.h"

namespace fs = std::filesystem;
using namespace bptest;

namespace {

// The bytes follow a fixed sequence, so each run serves the same file, and data read from a wrong
// offset is very unlikely to match. A repeated or constant filler would hide such a mistake.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps at 32 bits, which this generator relies on.
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a sequence repeat after very few
        // steps.
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Gives a request to a loopback server with only the fields that every test needs. Callers set
// ranges, credentials, timeouts or a cancel signal on the result before they build a transfer from
// it.
net::Request At(net::Scheme scheme, uint16_t port, const std::string& path) {
    net::Request r;
    r.scheme = scheme;
    r.host = "127.0.0.1";
    r.port = port;
    r.path = path;
    r.connectTimeoutMs = 5000;
    return r;
}

// Reads the whole body; the error of a failed read in *error.
std::string ReadAll(net::CTransfer& t, DWORD* error) {
    // What arrived before a failed read is still returned, so a caller has to look at *error to
    // tell a whole body from one that broke off.
    std::string out;
    std::vector<char> block(100000);
    *error = 0;
    for (;;) {
        DWORD got = 0;
        // A failed read is a different thing from the end of the body: Read returns false here,
        // while the end is a successful read of 0 bytes.
        if (!t.Read(block.data(), static_cast<DWORD>(block.size()), &got)) {
            *error = t.LastError();
            return out;
        }
        if (got == 0) return out;
        // A read may give less than the block holds, so only the first got bytes are taken.
        out.append(block.data(), got);
    }
}

// Each test gets a temporary directory whose "root" folder is what its servers publish. The
// servers get working folders of their own beside it, so their files do not mix with the served
// ones.
class NetFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "root");
        // 3,000,017 bytes: more than the 1,000,000 limit that refused downloads use, less than the
        // 10,000,000 of those that may pass, and no multiple of the read block, so the last block
        // is a partial one.
        m_data = Pattern(3 * 1000 * 1000 + 17);
        WriteFile(m_dir / "root" / "rec.mkv", m_data);
    }
    TempDir m_dir;
    // The expected content is kept in memory, and tests compare ranges with substrings of it.
    std::string m_data;
};

using HttpTransfer = NetFiles;

TEST_F(HttpTransfer, WholeBodyRangesSizeAndRefusals) {
    CNginx nginx;
    // The three empty strings are certificate, key and rate limit: this server speaks plain HTTP
    // and sends at full speed.
    ASSERT_TRUE(nginx.Start({m_dir / "root", m_dir / "nginx", "", "", ""}));
    DWORD error = 0;

    net::CTransfer whole(At(net::Scheme::Http, nginx.port(), "rec.mkv"));
    ASSERT_TRUE(whole.Start());
    EXPECT_EQ(whole.Status(), 200);
    EXPECT_EQ(whole.ContentLength(), static_cast<LONGLONG>(m_data.size()));
    EXPECT_EQ(ReadAll(whole, &error), m_data);
    EXPECT_EQ(error, 0u);

    auto ranged = At(net::Scheme::Http, nginx.port(), "rec.mkv");
    // 2,500,000 of 3,000,017 bytes are skipped, so the answer is a 206 that carries the last
    // 500,017.
    ranged.rangeStart = 2'500'000;
    net::CTransfer tail(ranged);
    ASSERT_TRUE(tail.Start());
    EXPECT_EQ(tail.Status(), 206);
    // For a partial answer this is the size of the whole object, not of the part that is sent.
    EXPECT_EQ(tail.TotalSize(), static_cast<LONGLONG>(m_data.size()));
    EXPECT_EQ(ReadAll(tail, &error), m_data.substr(2'500'000));

    LONGLONG size = 0;
    EXPECT_TRUE(net::QuerySize(At(net::Scheme::Http, nginx.port(), "rec.mkv"), &size, &error));
    EXPECT_EQ(size, static_cast<LONGLONG>(m_data.size()));

    // A range past the end: the refusal tells the object's size, so a caller
    // can tell a file that got shorter.
    auto past = At(net::Scheme::Http, nginx.port(), "rec.mkv");
    // The file ends at 3,000,017, so this asks for bytes from 3,000,027 on; both numbers come back
    // in the refusal text below.
    past.rangeStart = m_data.size() + 10;
    net::CTransfer beyond(past);
    EXPECT_FALSE(beyond.Start());
    EXPECT_EQ(beyond.Status(), 416);
    EXPECT_EQ(beyond.TotalSize(), static_cast<LONGLONG>(m_data.size()));
    EXPECT_EQ(beyond.Refusal(), "the server has no bytes from 3000027 on (the file has 3000017 bytes)");

    net::CTransfer missing(At(net::Scheme::Http, nginx.port(), "none.mkv"));
    EXPECT_FALSE(missing.Start());
    EXPECT_EQ(missing.LastError(), ERROR_INTERNET_ITEM_NOT_FOUND);
    EXPECT_FALSE(net::QuerySize(At(net::Scheme::Http, nginx.port(), "none.mkv"), &size, &error));

    const fs::path local = m_dir / "copy.mkv";
    EXPECT_TRUE(net::DownloadToFile(At(net::Scheme::Http, nginx.port(), "rec.mkv"), local.string(), 10'000'000, &error));
    EXPECT_EQ(ReadFile(local), m_data);
    // The limit of 1,000,000 bytes is below the file's size, so the download must fail and leave
    // nothing under the target name.
    EXPECT_FALSE(net::DownloadToFile(At(net::Scheme::Http, nginx.port(), "rec.mkv"), (m_dir / "big").string(),
                                     1'000'000, &error));
    EXPECT_FALSE(net::DownloadToFile(At(net::Scheme::Http, nginx.port(), "none.mkv"), (m_dir / "none").string(),
                                     1'000'000, &error));
    // The iterator does not descend into folders, and "root" and "nginx" are no regular files, so
    // copy.mkv is all that may be counted. A partial file left under another name would show up
    // here too.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(m_dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the complete copy is left";

    // A "%" that starts no escape is the name's own character.
    WriteFile(m_dir / "root" / "100% \xC3\xA9.mkv", "sure");
    // The "%" is followed by a space, not by two hex digits, so it has to travel as %25 for the
    // server to find the name on disk.
    net::CTransfer percent(At(net::Scheme::Http, nginx.port(), "100% \xC3\xA9.mkv"));
    ASSERT_TRUE(percent.Start()) << percent.ResponseInfo();
    EXPECT_EQ(ReadAll(percent, &error), "sure");

    // Nothing is expected to listen on a free port, so the failure comes from connecting and not
    // from an answer.
    net::CTransfer refused(At(net::Scheme::Http, FreePort(), "rec.mkv"));
    EXPECT_FALSE(refused.Start());
    EXPECT_EQ(refused.LastError(), ERROR_INTERNET_CANNOT_CONNECT);
}

TEST_F(HttpTransfer, ReadsRunWhileTheBodyArrivesAndCancelEndsAWait) {
    CNginx nginx;
    // At nginx's "1m", about 1 MiB a second, the 3,000,017 bytes need nearly three seconds, which
    // leaves time to cancel in the middle of the body.
    ASSERT_TRUE(nginx.Start({m_dir / "root", m_dir / "nginx", "", "", "1m"}));
    net::CTransfer t(At(net::Scheme::Http, nginx.port(), "rec.mkv"));
    ASSERT_TRUE(t.Start());
    std::vector<char> block(400000);
    DWORD got = 0;
    // The read has to return with what is there instead of waiting for the whole body, so got may
    // be less than the 400,000 asked for.
    ASSERT_TRUE(t.Read(block.data(), static_cast<DWORD>(block.size()), &got));
    EXPECT_GT(got, 0u);
    EXPECT_EQ(std::string(block.data(), got), m_data.substr(0, got));

    // Cancel is called from a second thread while this one is inside Read. The lambda holds t by
    // reference, so the thread is joined before t goes away.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        t.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // Counting starts with the bytes of the first read, so that total covers all that arrived and
    // can be compared with the file's size.
    DWORD total = got;
    while (t.Read(block.data(), static_cast<DWORD>(block.size()), &got) && got > 0) total += got;
    const auto waited = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_LT(total, m_data.size()) << "the rate limit keeps the body from arriving whole";
    EXPECT_EQ(t.LastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    // Two seconds is less than the rate limit needs for the whole body, so a transfer that ignored
    // the cancel would not pass this check.
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(HttpTransfer, CertificatesAreChecked) {
    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    struct Case {
        const char* name;
        fs::path cert, key;
        bool trustCa;
        // 0 means that the transfer must succeed; otherwise Start must fail with exactly this
        // code.
        DWORD error;
    } cases[] = {
        {"trusted", certs.leafCert, certs.leafKey, true, 0},
        {"unknown authority", certs.leafCert, certs.leafKey, false, ERROR_INTERNET_INVALID_CA},
        {"expired", certs.expiredCert, certs.expiredKey, true, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"other name", certs.wrongNameCert, certs.wrongNameKey, true, ERROR_INTERNET_SEC_CERT_CN_INVALID},
    };
    int index = 0;
    for (const auto& c : cases) {
        CNginx nginx;
        // The certificate is fixed when nginx starts, so each case runs its own server, in a
        // folder numbered by index.
        ASSERT_TRUE(nginx.Start({m_dir / "root", m_dir / ("nginx" + std::to_string(index++)), c.cert.string(),
                                 c.key.string(), ""}));
        auto r = At(net::Scheme::Https, nginx.port(), "rec.mkv");
        // The first two cases present the same certificate and differ only here: without the
        // authority's file the client has no reason to accept it.
        if (c.trustCa) r.caFile = certs.caFile.string();
        net::CTransfer t(r);
        EXPECT_EQ(t.Start(), c.error == 0 ? TRUE : FALSE) << c.name;
        EXPECT_EQ(t.LastError(), c.error) << c.name;
        if (c.error == 0) {
            DWORD error = 0;
            EXPECT_EQ(ReadAll(t, &error), m_data) << c.name;
        }
    }
    // A file of further authorities the settings name that cannot be read
    // is told as that, not as an internal fault.
    CNginx nginx;
    // The certificate itself is a good one, so the failure can only come from the authority file
    // named below.
    ASSERT_TRUE(nginx.Start({m_dir / "root", m_dir / "nginx-ca", certs.leafCert.string(), certs.leafKey.string(), ""}));
    auto r = At(net::Scheme::Https, nginx.port(), "rec.mkv");
    r.caFile = (m_dir / "no-such-ca.pem").string();
    net::CTransfer t(r);
    EXPECT_FALSE(t.Start());
    EXPECT_NE(t.Refusal().find("([Network] CAFile: " + r.caFile + ") could not be read"), std::string::npos)
        << t.Refusal();
}

TEST_F(HttpTransfer, MisbehavingServers) {
    // The first part of a path picks how this server misbehaves, and the rest names the file below
    // root.
    CFaultServer server;
    ASSERT_TRUE(server.Start(m_dir / "root", m_dir / "fault"));
    DWORD error = 0;

    // A 200 that ignores the range is read past the bytes before the start.
    auto r = At(net::Scheme::Http, server.port(), "norange/rec.mkv");
    // Although the server sends all 3,000,017 bytes, the reader must see only the 2,000,017 from
    // this offset on, as if the range had been honoured.
    r.rangeStart = 1'000'000;
    net::CTransfer norange(r);
    ASSERT_TRUE(norange.Start());
    EXPECT_EQ(ReadAll(norange, &error), m_data.substr(1'000'000));

    // Slowly, the bytes before the start take longer to pass than a stall
    // may last: they keep coming, so the server has not stalled.
    const std::string paced = m_data.substr(0, 1'600'000);
    WriteFile(m_dir / "root" / "paced.mkv", paced);
    auto slow = At(net::Scheme::Http, server.port(), "slownorange/paced.mkv");
    // 1,500,000 bytes have to be passed over before the 100,000 that are wanted. The 3 second
    // stall limit must therefore count from the last byte received, not from the start of the
    // transfer.
    slow.rangeStart = 1'500'000;
    slow.stallTimeoutMs = 3000;
    net::CTransfer skipping(slow);
    ASSERT_TRUE(skipping.Start());
    // Comparing inside EXPECT_TRUE keeps a failure from printing 100,000 bytes of binary data.
    EXPECT_TRUE(ReadAll(skipping, &error) == paced.substr(1'500'000));
    EXPECT_EQ(error, 0u);

    LONGLONG size = 0;
    EXPECT_TRUE(net::QuerySize(At(net::Scheme::Http, server.port(), "lower/rec.mkv"), &size, &error));
    EXPECT_EQ(size, static_cast<LONGLONG>(m_data.size()));

    for (const char* path : {"notfound/rec.mkv", "error/rec.mkv"}) {
        net::CTransfer t(At(net::Scheme::Http, server.port(), path));
        EXPECT_FALSE(t.Start()) << path;
        // An error answer may have a body as well; it must not end up on disk as if it were the
        // file.
        EXPECT_FALSE(net::DownloadToFile(At(net::Scheme::Http, server.port(), path), (m_dir / "x.xml").string(),
                                         1'000'000, &error));
        EXPECT_FALSE(fs::exists(m_dir / "x.xml"));
    }

    // A body cut short fails after the bytes that came, and leaves no file.
    net::CTransfer cut(At(net::Scheme::Http, server.port(), "cut/rec.mkv"));
    // Start succeeds because the answer begins like a good one; the loss shows only while the body
    // is read.
    ASSERT_TRUE(cut.Start());
    // Half of 3,000,017 is 1,500,008 in whole numbers. Those bytes are handed out before the read
    // that fails.
    EXPECT_EQ(ReadAll(cut, &error), m_data.substr(0, m_data.size() / 2));
    EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_FALSE(net::DownloadToFile(At(net::Scheme::Http, server.port(), "cut/rec.mkv"), (m_dir / "c.mkv").string(),
                                     10'000'000, &error));
    EXPECT_FALSE(fs::exists(m_dir / "c.mkv"));

    // The file's own bytes are asked for: a server that compresses what it
    // may sends them as they are, and one that compresses all the same is
    // refused, never stored as the file.
    net::CTransfer plain(At(net::Scheme::Http, server.port(), "gzip/rec.mkv"));
    ASSERT_TRUE(plain.Start()) << plain.Refusal();
    EXPECT_EQ(ReadAll(plain, &error), m_data);
    net::CTransfer packed(At(net::Scheme::Http, server.port(), "gzipped/rec.mkv"));
    EXPECT_FALSE(packed.Start());
    EXPECT_EQ(packed.Refusal(), "the server sent the file encoded (Content-Encoding: gzip), not its own bytes, "
                                "although it was asked for them as they are");
    // The length of an encoded body is not the file's size, so the size query has to refuse this
    // answer too.
    EXPECT_FALSE(net::QuerySize(At(net::Scheme::Http, server.port(), "gzipped/rec.mkv"), &size, &error));
    EXPECT_FALSE(net::DownloadToFile(At(net::Scheme::Http, server.port(), "gzipped/rec.mkv"),
                                     (m_dir / "g.xml").string(), 10'000'000, &error));
    EXPECT_FALSE(fs::exists(m_dir / "g.xml"));
}

TEST_F(HttpTransfer, CredentialsOnlyForAServerThatAsks) {
    CFaultServer server;
    ASSERT_TRUE(server.Start(m_dir / "root", m_dir / "fault"));
    DWORD error = 0;
    // The credentials are set, but this path never asks for them; the server's log further down
    // shows that they were not sent.
    auto plain = At(net::Scheme::Http, server.port(), "rec.mkv");
    plain.user = "u";
    plain.password = "s3cretPw";
    net::CTransfer t1(plain);
    ASSERT_TRUE(t1.Start());
    EXPECT_EQ(ReadAll(t1, &error), m_data);

    auto asking = plain;
    asking.path = "auth/rec.mkv";
    net::CTransfer t2(asking);
    ASSERT_TRUE(t2.Start());
    EXPECT_EQ(ReadAll(t2, &error), m_data);

    asking.password = "wrong";
    net::CTransfer t3(asking);
    EXPECT_FALSE(t3.Start());
    EXPECT_EQ(t3.LastError(), ERROR_INTERNET_LOGIN_FAILURE);

    const auto log = server.Log();
    // One request from t1, two from t2 and at least two from t3 make five. It is an ASSERT because
    // the entries are indexed next.
    ASSERT_GE(log.size(), 5u);
    // The number at the end of an entry tells whether the request carried credentials: 0 for none,
    // 1 for sent.
    EXPECT_EQ(log[0], "GET /rec.mkv - 0");
    EXPECT_EQ(log[1], "GET /auth/rec.mkv - 0");
    // Only after the first, bare request was challenged is the same path asked for again with
    // credentials.
    EXPECT_EQ(log[2], "GET /auth/rec.mkv - 1");

    // A challenge no credentials here can meet is the server's answer: its
    // page is never taken for the object.
    auto bearer = plain;
    bearer.path = "bearer/rec.mkv";
    net::CTransfer t4(bearer);
    EXPECT_FALSE(t4.Start());
    EXPECT_EQ(t4.LastError(), ERROR_INTERNET_LOGIN_FAILURE);
    EXPECT_EQ(t4.Status(), 401);
    // The 401 page is well below the size limit, so it is the status and not the length that must
    // stop the download.
    EXPECT_FALSE(net::DownloadToFile(bearer, (m_dir / "page.xml").string(), 1'000'000, &error));
    EXPECT_EQ(error, ERROR_INTERNET_LOGIN_FAILURE);
    EXPECT_FALSE(fs::exists(m_dir / "page.xml"));
}

TEST_F(HttpTransfer, SlowFirstByteWaitsUntilCancelled) {
    CFaultServer server;
    ASSERT_TRUE(server.Start(m_dir / "root", m_dir / "fault"));
    net::CTransfer t(At(net::Scheme::Http, server.port(), "slow/rec.mkv"));
    // Start returns once the answer's head is there and does not wait for the first byte of the
    // body, so the wait falls into Read.
    ASSERT_TRUE(t.Start());
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        t.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> block(1000);
    DWORD got = 0;
    // Blocks until the other thread cancels after half a second, and must then fail without having
    // delivered any bytes.
    EXPECT_FALSE(t.Read(block.data(), 1000, &got));
    canceller.join();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(t.LastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(HttpTransfer, AServerThatNeverAnswersTimesOut) {
    // The connection is taken (the listen queue) and nothing ever comes back.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so the system picks a free one; getsockname below reads back
    // which.
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // The system completes connections for a listening socket even though accept is never called.
    // The connect timeout therefore does not apply, and only the answer timeout can end the wait.
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    auto request = At(net::Scheme::Http, ntohs(addr.sin_port), "rec.mkv");
    request.answerTimeoutMs = 300;

    const auto start = std::chrono::steady_clock::now();
    net::CTransfer t(request);
    EXPECT_FALSE(t.Start());
    EXPECT_EQ(t.LastError(), ERROR_INTERNET_TIMEOUT);
    LONGLONG size = 0;
    DWORD error = 0;
    EXPECT_FALSE(net::QuerySize(request, &size, &error, nullptr, nullptr));
    EXPECT_EQ(error, ERROR_INTERNET_TIMEOUT);
    // Two requests wait 300 ms each, so five seconds leaves ample room on a loaded machine and
    // still catches a timeout that is not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(listener);
}

TEST_F(HttpTransfer, ARaisedCancelSignalEndsEveryWaitOfItsRequests) {
    CFaultServer server;
    ASSERT_TRUE(server.Start(m_dir / "root", m_dir / "fault"));
    CFtpServer ftp;
    ASSERT_TRUE(ftp.Start(m_dir / "root", m_dir / "ftp"));
    // The signal is shared by pointer: each request that gets it refers to the same one, so a
    // single Raise reaches them all.
    auto signal = std::make_shared<net::CCancelSignal>();
    auto slow = At(net::Scheme::Http, server.port(), "slow/rec.mkv");
    slow.cancel = signal;

    // A read waiting for a late first byte and a pause between attempts both
    // end when another thread raises the signal.
    net::CTransfer t(slow);
    // Started before the signal is raised, so that the cancel meets a transfer already under way.
    ASSERT_TRUE(t.Start());
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        signal->Raise();
    });
    const auto start = std::chrono::steady_clock::now();
    bool pauseCut = false;
    // WaitFor returns true when the signal cut the pause short. The result is written on this
    // thread and read only after the join.
    std::thread pauser([&] { pauseCut = signal->WaitFor(std::chrono::seconds(30)); });
    std::vector<char> block(1000);
    DWORD got = 0;
    EXPECT_FALSE(t.Read(block.data(), 1000, &got));
    EXPECT_EQ(t.LastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    raiser.join();
    pauser.join();
    EXPECT_TRUE(pauseCut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // Once raised, every request that carries it fails at once, without a
    // connection and without leaving a file.
    auto whole = At(net::Scheme::Http, server.port(), "rec.mkv");
    whole.cancel = signal;
    auto ftpSize = At(net::Scheme::Ftp, ftp.port(), "rec.mkv");
    ftpSize.cancel = signal;
    // The slow request is in the log already, so the count is taken here and compared after the
    // calls that must not reach the server.
    const size_t requestsBefore = server.Log().size();
    net::CTransfer late(whole);
    EXPECT_FALSE(late.Start());
    EXPECT_EQ(late.LastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    DWORD error = 0;
    LONGLONG size = 0;
    EXPECT_FALSE(net::QuerySize(whole, &size, &error));
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_FALSE(net::QuerySize(ftpSize, &size, &error));
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_FALSE(net::DownloadToFile(whole, (m_dir / "late.mkv").string(), 10'000'000, &error));
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_FALSE(fs::exists(m_dir / "late.mkv"));
    EXPECT_EQ(server.Log().size(), requestsBefore);
    EXPECT_TRUE(ftp.Log().empty());
    // A raised signal stays raised: a pause that begins later is reported as cut short as well.
    EXPECT_TRUE(signal->WaitFor(std::chrono::seconds(30)));
}

using FtpTransfer = NetFiles;

TEST_F(FtpTransfer, PassiveActiveRangeAndSize) {
    CFtpServer server;
    ASSERT_TRUE(server.Start(m_dir / "root", m_dir / "ftp"));
    DWORD error = 0;
    // The data connection is opened by the client in passive mode and by the server in active
    // mode; bodies, ranges and sizes must come out the same.
    for (bool passive : {true, false}) {
        auto r = At(net::Scheme::Ftp, server.port(), "rec.mkv");
        r.ftpPassive = passive;
        r.user = "u";
        r.password = "s3cretPw";
        net::CTransfer t(r);
        ASSERT_TRUE(t.Start()) << passive << " " << t.ResponseInfo();
        EXPECT_EQ(ReadAll(t, &error), m_data) << passive;
        EXPECT_EQ(error, 0u);
        r.rangeStart = 2'000'000;
        net::CTransfer tail(r);
        ASSERT_TRUE(tail.Start());
        EXPECT_EQ(ReadAll(tail, &error), m_data.substr(2'000'000));
        // The file's size and time come before its bytes, as the size query
        // gives them, so a changed file is told from the one measured.
        EXPECT_EQ(tail.TotalSize(), static_cast<LONGLONG>(m_data.size())) << passive;
        // With a start at 2,000,000 the bytes still to come are 1,000,017, while the total above
        // stays the size of the whole file.
        EXPECT_EQ(tail.ContentLength(), static_cast<LONGLONG>(m_data.size() - 2'000'000)) << passive;
        // rfind with position 0 looks only at the start of the string, so this checks the prefix.
        EXPECT_EQ(tail.Version().rfind("mdtm ", 0), 0u) << tail.Version();
    }
    LONGLONG size = 0;
    std::string version;
    EXPECT_TRUE(net::QuerySize(At(net::Scheme::Ftp, server.port(), "rec.mkv"), &size, &error, nullptr, &version));
    EXPECT_EQ(size, static_cast<LONGLONG>(m_data.size()));
    net::CTransfer whole(At(net::Scheme::Ftp, server.port(), "rec.mkv"));
    ASSERT_TRUE(whole.Start());
    // The size query and the transfer must describe an unchanged file with the same text, or a
    // caller that compares the two would take it for a changed one.
    EXPECT_EQ(whole.Version(), version);
    // A start past a file that got shorter fails, and says how long it is now.
    auto past = At(net::Scheme::Ftp, server.port(), "rec.mkv");
    past.rangeStart = m_data.size() + 10;
    net::CTransfer beyond(past);
    EXPECT_FALSE(beyond.Start());
    EXPECT_EQ(beyond.TotalSize(), static_cast<LONGLONG>(m_data.size()));
    EXPECT_FALSE(net::QuerySize(At(net::Scheme::Ftp, server.port(), "none.mkv"), &size, &error));
    EXPECT_EQ(error, ERROR_INTERNET_EXTENDED_ERROR);
    const auto log = server.Log();
    // The login took place, and the log shows the password only as asterisks.
    EXPECT_NE(std::find(log.begin(), log.end(), "PASS ****"), log.end());
}

// A refused step gives the server's reply, and where the reply does not say
// which step it answers, words that do.
TEST_F(FtpTransfer, RefusedStepsGiveTheServersReply) {
    // Each mode makes the server refuse one step. The reply must be passed on word for word with
    // its code, and refusal stays empty where that reply already explains itself.
    struct Case {
        const char* mode;
        bool passive;
        // Empty means the file is read from its beginning, so no restart position has to be sent;
        // only the last case, from byte 1000, needs one.
        std::optional<uint64_t> rangeStart;
        const char* reply;
        const char* refusal;
    } cases[] = {{"refuse-port", false, {}, "500 Active mode refused here.", ""},
                 {"pasv425-5", true, {}, "425 Cannot open passive connection now.", ""},
                 {"no-rest", true, 1000, "502 Command not implemented.",
                  "the server cannot send a file from a position on (REST), which reading a recording in parts needs"}};
    for (const auto& c : cases) {
        CFtpServer server;
        // The mode is both the server's behaviour and the name of its folder, which keeps the
        // three servers apart.
        ASSERT_TRUE(server.Start(m_dir / "root", m_dir / c.mode, c.mode));
        auto r = At(net::Scheme::Ftp, server.port(), "rec.mkv");
        r.ftpPassive = c.passive;
        r.rangeStart = c.rangeStart;
        net::CTransfer t(r);
        EXPECT_FALSE(t.Start()) << c.mode;
        // The code is the same for all refused steps, so the reply and the refusal text are what
        // tell them apart.
        EXPECT_EQ(t.LastError(), ERROR_INTERNET_EXTENDED_ERROR) << c.mode;
        EXPECT_EQ(t.ResponseInfo(), c.reply) << c.mode;
        EXPECT_EQ(t.Refusal(), c.refusal) << c.mode;
    }
}

}  // namespace
