// The clean-up over real folders: sparse files made with truncate, times set
// with touch, then the set of files left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "VarnellTestSupport.h"

namespace {

using cleanertest::Bstr;
namespace fs = std::filesystem;

struct File {
    std::string name;  // relative to the cache folder; "../x" lies beside it
    long long size;
    int day;  // of January 2020; older files have smaller days
};

struct Link {
    std::string name;    // in the cache folder
    std::string target;  // relative to the cache folder
    bool hard = false;   // a second name of the target rather than a symbolic link
};

struct Case {
    const char* what;
    std::vector<File> files;
    LONGLONG limit;
    std::set<std::string> remaining;  // files (not links) left in and beside the cache folder
    std::vector<Link> links = {};
    bool subfolders = false;
    std::vector<std::string> othersOwn = {};  // given to another user (only the superuser can)
};

// Must differ from the user the tests run as, and from 0, which the test of the folders' rights
// takes to mean no change of owner.
constexpr uid_t kOtherUser = 65534;

// Each test gets a cache folder in a home of its own and one ICacheUtil with its log. Make() lays
// out files, Clean() sets limit and folder and runs the clean-up, and Remaining() tells what is
// left.
class CacheCleanup : public testing::Test {
protected:
    void SetUp() override {
        m_cache = m_home.root() / "XDG_CACHE_HOME/Corvath/BrevantPlayer";
        fs::create_directories(m_cache);
        m_util = cleanertest::CreateCacheUtil();
        ASSERT_NE(m_util, nullptr);
        ASSERT_EQ(m_util->InitializeLogging(Bstr(LogPath().string())), S_OK);
    }
    void TearDown() override {
        // TearDown() runs even when SetUp() stopped at a failed assertion, and then there may be
        // no object to release.
        if (m_util) m_util->Release();
    }

    // Lies outside the folders the cases remove and Remaining() walks, so it outlasts each case
    // and is not counted among the files.
    fs::path LogPath() const { return m_home.root() / "BrevantPlayerLog.txt"; }

    void Make(const std::vector<File>& files, const std::vector<Link>& links) {
        std::string script = "set -e; cd " + bptest::ShellQuote(m_cache.string());
        for (const File& f : files) {
            std::string name = bptest::ShellQuote(f.name);
            char day[48];
            std::snprintf(day, sizeof day, "2020-01-%02d 12:00:00", f.day);
            // The time is set after truncate, which would otherwise replace it with the present.
            // The "./" keeps a name that begins with a dash from being read as an option.
            script += "; mkdir -p \"$(dirname " + name + ")\"; truncate -s " + std::to_string(f.size) + " ./" + name +
                      "; touch -d '" + day + "' ./" + name;
        }
        for (const Link& l : links)
            script += std::string("; ln ") + (l.hard ? "" : "-s ") + bptest::ShellQuote(l.target) + " " + bptest::ShellQuote(l.name);
        bptest::RunOrFail(script);
    }

    // Regular files left in the cache folder's parent (so decoys beside it count), relative to the cache folder.
    std::set<std::string> Remaining() const {
        std::set<std::string> names;
        const fs::path parent = m_cache.parent_path();
        // The iterator does not follow links to folders, so files behind one are not listed a
        // second time under the link's name.
        for (auto it = fs::recursive_directory_iterator(parent); it != fs::recursive_directory_iterator(); ++it) {
            // is_regular_file() follows a link to its target, so a link to a file has to be
            // excluded separately. A hard link is a regular file and is counted.
            if (!it->is_regular_file(/*no links*/) || it->is_symlink()) continue;
            fs::path rel = it->path().lexically_relative(m_cache);
            names.insert(rel.string());
        }
        return names;
    }

    // Sets limit and folder anew, so neither carries over from an earlier call on the same object.
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    HRESULT Clean(LONGLONG limit, bool subfolders) {
        EXPECT_EQ(m_util->put_SizeLimit(limit), S_OK);
        EXPECT_EQ(m_util->SetFolderPath(Bstr(m_cache.string()), subfolders ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        return m_util->PerformCleanup();
    }

    bptest::ScopedXdgHome m_home;
    fs::path m_cache;
    ICacheUtil* m_util = nullptr;
};

TEST_F(CacheCleanup, KeepsTheOldestWithinTheLimitAndDeletesTheRestWithCompanions) {
    // Sizes are added up from the oldest file on; the one that takes the total over the limit
    // goes, and so does what is newer. With 100, 200 and 50 against 299 the total reaches 300 at
    // b.kvz, so c.kvz goes too, though 100 + 50 would fit. Kept files can then go with their
    // group: b.kvz fits 100 exactly, but its side file b.xml makes 101, and both go. With x.kvz
    // and x.mkv, the total of 200 stays within 250 only if neither is counted twice.
    const std::vector<Case> cases = {
        {"exactly at the limit keeps all",
         {{"a.kvz", 100, 1}, {"b.kvz", 200, 2}}, 300, {"a.kvz", "b.kvz"}},
        {"one byte over deletes from the entry where the total crosses, and everything newer",
         {{"a.kvz", 100, 1}, {"b.kvz", 200, 2}, {"c.kvz", 50, 3}}, 299, {"a.kvz"}},
        {"the first entry alone over the limit deletes everything",
         {{"a.mp4", 500, 1}, {"b.mp4", 1, 2}}, 499, {}},
        {"equal times: the larger counts first and is the one kept",
         {{"small.mkv", 100, 5}, {"large.mkv", 200, 5}}, 250, {"large.mkv"}},
        {"a negative limit, compared as unsigned, deletes nothing",
         {{"a.kvz", 100, 1}}, -1, {"a.kvz"}},
        {"three recordings of 2 GB on consecutive days with the default limit: the newest goes",
         {{"d1.kvz", 2'000'000'000, 1}, {"d2.kvz", 2'000'000'000, 2}, {"d3.kvz", 2'000'000'000, 3},
          {"d3.idx", 10, 3}},
         5'120'000'000LL, {"d1.kvz", "d2.kvz"}},
        {"a kept side file of a deleted recording goes, its partner file stays",
         {{"a.idx", 10, 1}, {"a-post.kvz", 5, 1}, {"b.kvz", 100, 2}, {"a.kvz", 100, 3}}, 150,
         {"a-post.kvz", "b.kvz"}},
        {"the identity record of a deleted recording goes with it; a kept recording keeps its own",
         {{"a.kvz", 100, 1}, {"a.identity", 1, 2}, {"b.identity", 1, 2}, {"b.kvz", 100, 4}}, 150,
         {"a.kvz", "a.identity"}},
        {"a kept recording goes with its newer side file beyond the cut",
         {{"b.kvz", 100, 2}, {"b.xml", 1, 4}}, 100, {}},
        {"head partner of a Matroska recording is listed; companions match ignoring case",
         {{"m_head.mkv", 10, 1}, {"M.XML", 10, 1}, {"m.mkv", 100, 2}}, 50, {"m_head.mkv"}},
        {"a file listed as another family's side file is counted once",
         {{"x.kvz", 100, 1}, {"x.mkv", 100, 2}}, 250, {"x.kvz", "x.mkv"}},
        {"AVI files only with a camera recording name",
         {{"A7_20170613_143606_0001.avi", 100, 1}, {"A7_20170613_1436.avi", 100, 1}, {"A7_2017x613_143606_0001.avi", 100, 1},
          {"notes.txt", 100, 1}},
         0, {"A7_20170613_1436.avi", "A7_2017x613_143606_0001.avi", "notes.txt"}},
        {"decoys beside the folder and links pointing out are untouched",
         {{"../outside.kvz", 100, 1}, {"../outside.idx", 100, 1}, {"../elsewhere/deep.kvz", 100, 1}, {"in.kvz", 100, 2}},
         0, {"../outside.kvz", "../outside.idx", "../elsewhere/deep.kvz"},
         {{"link.kvz", "../outside.kvz"}, {"in.idx", "../outside.idx"}, {"linked", "../elsewhere"}}, true},
        {"subfolders are cleaned on request, except those beginning with a full stop",
         {{"sub/a.kvz", 100, 1}, {"sub/deeper/b.kvz", 100, 2}, {".hidden/c.kvz", 100, 3}, {"top.kvz", 100, 4}}, 0,
         {".hidden/c.kvz"}, {}, true},
        {"a file with a second name (a hard link) is left alone, its other name too",
         {{"../keep.kvz", 100, 1}, {"a.kvz", 100, 2}}, 0, {"../keep.kvz", "twin.kvz"}, {{"twin.kvz", "../keep.kvz", true}}},
        {"files and folders of another user are left alone",
         {{"theirs.kvz", 100, 1}, {"mine.kvz", 100, 2}, {"shared/a.kvz", 100, 3}}, 0, {"theirs.kvz", "shared/a.kvz"}, {},
         true, {"theirs.kvz", "shared"}},
        {"without subfolders only the folder itself is cleaned",
         {{"sub/a.kvz", 100, 1}, {"top.kvz", 100, 4}}, 0, {"sub/a.kvz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parent is removed because decoys lie beside the cache folder, which itself must be
        // back before Make() changes into it.
        fs::remove_all(m_cache.parent_path());
        fs::create_directories(m_cache);
        Make(c.files, c.links);
        if (!c.othersOwn.empty() && geteuid() != 0) continue;
        // Not recursive: of "shared" only the folder changes hands, and the test's own a.kvz
        // inside it is still expected to stay.
        for (const std::string& name : c.othersOwn) ASSERT_EQ(lchown((m_cache / name).c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_EQ(Clean(c.limit, c.subfolders), S_OK);
        EXPECT_EQ(Remaining(), c.remaining);
        // Symbolic links, which Remaining() leaves out, must outlast the clean-up even when named
        // like a side file, as in.idx is for the deleted in.kvz. Hard links were checked through
        // Remaining().
        for (const Link& l : c.links) EXPECT_TRUE(l.hard || fs::is_symlink(m_cache / l.name)) << l.name;
    }
}

TEST_F(CacheCleanup, ReadOnlyFilesAreDeletedAndAFailedDeletionIsLoggedAndSparesItsCompanions) {
    // A line feed in a name must not start a line of its own in the log.
    const std::string odd = "odd\n- 12:00:00.000 DEBUG: forged.kvz";
    // With the limit of 10 used below, old.idx just fits and ro.kvz takes the total over, so it
    // and the two newer recordings are due.
    Make({{"old.idx", 10, 1}, {"ro.kvz", 100, 2}, {"stuck.kvz", 100, 3}, {"stuck.vtt", 1, 1}, {odd, 100, 3}}, {});
    // Deleting a file needs write permission on its folder, not on the file, so this one is
    // expected to go.
    fs::permissions(m_cache / "ro.kvz", fs::perms::owner_read | fs::perms::group_read);
    // An immutable file cannot be deleted even by the superuser.
    auto chattr = [&](const char* flag) {
        std::string command = std::string("chattr ") + flag;
        for (const char* name : {"stuck.kvz", odd.c_str()}) command += " " + bptest::ShellQuote((m_cache / name).string());
        return bptest::Run(command + " 2>/dev/null").exitCode == 0;
    };
    // A read-only cache folder is no way: the player makes it the user's own again.
    if (!chattr("+i")) GTEST_SKIP() << "no way to make a deletion fail here without the superuser's rights";

    EXPECT_EQ(Clean(10, false), S_OK);
    // Taken off before anything is checked: while the flag is set, nothing can remove these files,
    // the test's own tidying included.
    chattr("-i");

    EXPECT_EQ(Remaining(), (std::set<std::string>{"old.idx", "stuck.kvz", "stuck.vtt", odd}));
    const std::string log = bptest::ReadFile(LogPath());
    EXPECT_NE(log.find(" DEBUG: CCacheUtil::PerformCleanup() - DeleteFile(" + (m_cache / "stuck.kvz").string() +
                       ") FAILED with Error: "),
              std::string::npos)
        << log;
    // In the log the line feed appears as a backslash followed by x0a, so the whole name stays on
    // one line.
    EXPECT_NE(log.find("DeleteFile(" + (m_cache / "odd\\x0a- 12:00:00.000 DEBUG: forged.kvz").string() + ") FAILED"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n- 12:00:00.000 DEBUG: forged"), std::string::npos) << log;
}

TEST_F(CacheCleanup, RefusesMissingFoldersAndFoldersOutsideTheCache) {
    Make({{"../outside/a.kvz", 100, 1}}, {});
    EXPECT_EQ(m_util->PerformCleanup(), E_INVALIDARG) << "no folder set";
    EXPECT_EQ(m_util->SetFolderPath(nullptr, VARIANT_FALSE), S_OK);
    EXPECT_EQ(m_util->PerformCleanup(), E_INVALIDARG);
    // With a limit of 0 and subfolders included, a folder wrongly accepted would lose its files,
    // and the missing a.kvz would show it.
    EXPECT_EQ(m_util->put_SizeLimit(0), S_OK);
    for (const fs::path& folder : {m_cache / "missing", m_cache.parent_path() / "outside", m_cache / "..", fs::path("/")}) {
        EXPECT_EQ(m_util->SetFolderPath(Bstr(folder.string()), VARIANT_TRUE), S_OK);
        EXPECT_EQ(m_util->PerformCleanup(), E_INVALIDARG) << folder;
    }
    EXPECT_TRUE(fs::exists(m_cache.parent_path() / "outside/a.kvz"));

    // A cache folder reached through a link is still the cache.
    fs::create_symlink(m_cache, m_home.root() / "cache-link");
    Make({{"a.kvz", 100, 1}}, {});
    EXPECT_EQ(m_util->SetFolderPath(Bstr((m_home.root() / "cache-link").string()), VARIANT_FALSE), S_OK);
    EXPECT_EQ(m_util->PerformCleanup(), S_OK);
    EXPECT_FALSE(fs::exists(m_cache / "a.kvz"));
}

// A process that holds one file open until it is let go: another player with
// its download in progress.
class OtherProcess {
public:
    // Returns after the child has reported over the ready pipe whether it could open the file, so
    // the file is held from here until the destructor closes the release pipe. If a pipe cannot be
    // made, holding() stays false.
    explicit OtherProcess(const fs::path& file) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // The child's own copy of the write end would keep its read from ever seeing the end
            // of the pipe, and it would not exit.
            close(release[1]);
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
            char byte = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            (void)!read(release[0], &byte, 1);  // until the parent closes its end
            // Leaves without running the exit handlers or flushing the buffers copied from the
            // test process.
            _exit(0);
        }
        // With this end closed, a child that dies before writing makes the read below return 0
        // rather than wait.
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char byte = 0;
        m_holding = read(ready[0], &byte, 1) == 1 && byte == 'y';
        close(ready[0]);
    }
    ~OtherProcess() {
        // Closing comes first: it ends the child's read, and waiting before it would never return.
        // The pid is checked because -1 would wait for any child.
        if (m_release >= 0) close(m_release);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

TEST_F(CacheCleanup, ARecordingInUseHereOrInAnotherProcessIsLeftWithItsWholeGroup) {
    Make({{"old.kvz", 100, 1},
          {"download_head.mkv", 10, 2},
          {"played.kvz", 100, 3},
          {"played.idx", 10, 4},
          {"download.mkv", 100, 5},
          {"download.idx2", 10, 6},
          {"download.xml.part", 10, 6},
          {"new.kvz", 100, 7}},
         {});
    // The recording this player still shows while it closes.
    const int played = open((m_cache / "played.kvz").c_str(), O_RDONLY);
    ASSERT_GE(played, 0);
    // The fork also copies the descriptor of played.kvz, so that file is open in both processes;
    // the log is expected to name this player for it.
    OtherProcess downloader(m_cache / "download.mkv");
    ASSERT_TRUE(downloader.holding());

    // A limit of 0 makes every recording due, so what stays does so because its group is in use;
    // old.kvz and new.kvz go.
    EXPECT_EQ(Clean(0, false), S_OK);
    close(played);
    EXPECT_EQ(Remaining(), (std::set<std::string>{"download_head.mkv", "played.kvz", "played.idx", "download.mkv",
                                                  "download.idx2", "download.xml.part"}));
    const std::string log = bptest::ReadFile(LogPath());
    // The same error text serves for a file open in this very process; the bracket tells the cases
    // apart. For download_head.mkv, which the test does not open, it names the partner that is in
    // use.
    const std::string failed = ") FAILED with Error: The file is being used by another process. (";
    for (const std::string& line :
         {"DeleteFile(" + (m_cache / "played.kvz").string() + failed + "open in this player)",
          "DeleteFile(" + (m_cache / "download.mkv").string() + failed + "open in process " +
              std::to_string(downloader.pid()) + ")",
          "DeleteFile(" + (m_cache / "download_head.mkv").string() + failed + "download.mkv of the same recording"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(CacheCleanup, ACacheThatOtherUsersMayChangeIsNotCleaned) {
    // XDG_CACHE_HOME, which holds the product's folders.
    const fs::path base = m_cache.parent_path().parent_path();
    // In a folder that everyone may write into, others could rename what lies in it and put their
    // own in its place. The sticky bit limits that to the owner of the entry or of the folder and
    // the superuser, so with it the base is accepted.
    struct Setup {
        const char* what;
        fs::perms baseRights;
        // 0 stands for the user running the test.
        uid_t vendorOwner;  // of the folder between the base and the cache
        bool cleans;
        const char* why;
    } setups[] = {
        {"a private base", fs::perms::owner_all, 0, true, ""},
        {"a base that everyone may write into", fs::perms::all, 0, false, " may be changed by other users"},
        {"a sticky base, as /tmp", fs::perms::all | fs::perms::sticky_bit, 0, true, ""},
        {"a folder on the way that belongs to another user", fs::perms::all | fs::perms::sticky_bit, kOtherUser,
         false, "/Corvath belongs to user 65534"},
    };
    for (const Setup& s : setups) {
        SCOPED_TRACE(s.what);
        if (s.vendorOwner != 0 && geteuid() != 0) continue;
        Make({{"a.kvz", 100, 1}}, {});
        fs::permissions(base, s.baseRights);
        ASSERT_EQ(lchown(m_cache.parent_path().c_str(), s.vendorOwner ? s.vendorOwner : geteuid(), -1), 0);
        EXPECT_EQ(Clean(0, false), s.cleans ? S_OK : E_INVALIDARG);
        // Rights and owner go back before the remaining checks, so that the next setup does not
        // start from these.
        fs::permissions(base, fs::perms::owner_all);
        ASSERT_EQ(lchown(m_cache.parent_path().c_str(), geteuid(), -1), 0);
        EXPECT_EQ(fs::exists(m_cache / "a.kvz"), !s.cleans);
        if (!s.cleans) {
            const std::string log = bptest::ReadFile(LogPath());
            EXPECT_NE(log.find("CCacheUtil::PerformCleanup() - " + m_cache.string() + " not cleaned: "), std::string::npos)
                << log;
            EXPECT_NE(log.find(s.why), std::string::npos) << log;
        }
    }
}

}  // namespace
