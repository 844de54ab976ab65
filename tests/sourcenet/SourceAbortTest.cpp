// The source filter aborted from another thread while its Load runs, as the
// player does when File > Open or Exit comes during an open: the Load ends
// promptly, and the abort never touches a data source the Load is replacing
// or has destroyed (the race detector build checks the second).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "FilterHandle.h"
#include "NetServers.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace bptest;

namespace {

// Calls Abort every few milliseconds until stopped, as the player repeats
// its abort while it waits for the open to end.
class RepeatedAbort {
public:
    explicit RepeatedAbort(CKVZSourceFilter* filter)
        : m_thread([this, filter] {
              while (!m_stop) {
                  filter->Abort();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~RepeatedAbort() {
        m_stop = true;
        m_thread.join();
    }
    RepeatedAbort(const RepeatedAbort&) = delete;
    RepeatedAbort& operator=(const RepeatedAbort&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

TEST(SourceAbort, AnAbortFromAnotherThreadEndsEveryLoadPromptlyAndSafely) {
    ScopedXdgHome home;
    TempDir dir;
    fs::create_directories(dir / "root");
    // Not a playable recording: every Load here ends before the bytes matter.
    WriteFile(dir / "root" / "rec.kvz", std::string(300'000, '\x5a'));
    CFaultServer fault;
    ASSERT_TRUE(fault.Start(dir / "root", dir / "fault"));

    struct Case {
        const char* label;
        std::string name;
        bool mustFail;  // a stalled server: only the abort ends this Load
    };
    const Case cases[] = {
        // Headers at once, the first byte of the tail after 12 s.
        {"stalled server", fault.Url("slow/rec.kvz"), true},
        {"local recording", (dir / "root" / "rec.kvz").string(), false},
        // A second stalled open replaces the first one's source under the abort.
        {"stalled server again", fault.Url("slow/rec.kvz"), true},
    };

    FilterHandle filter;
    ASSERT_EQ(filter->Init(FALSE, FALSE, TRUE, KVZ_VIDEO_MODE, FALSE, 1), S_OK);
    RepeatedAbort abort(filter.get());
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = filter.Load(c.name);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.mustFail) {
            EXPECT_TRUE(FAILED(hr)) << c.label;
        }
        EXPECT_LT(took, std::chrono::seconds(4)) << c.label;
    }
}
