// Opening a recording: the failure table (result code and log line of each
// way out), the parameter part that stays out of GetCurFile and the log,
// and the filter's interface before and after a Load.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <unistd.h>

#include "FilterHandle.h"
#include "SourceFixtures.h"
#include "com/TaskMem.h"
#include "dshow/Guids.h"
#include "win32/InternetErrors.h"
#include "win32/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kParameters[] = "?user=officer7;password=s3cret-Pa55;clear_cache=0;play_local=0;";
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kFileCorrupt = static_cast<HRESULT>(0x80070570);

std::string Bytes(size_t count) { return std::string(count, '\x5A'); }

struct OpenCase {
    std::string label;
    int initMode;  // -1: Init is not called
    bool interviewRoom;
    // Makes the files in `dir` and returns the name part handed to Load.
    std::function<std::string(const fs::path& dir)> name;
    HRESULT result;
    std::string logLine;  // "" when SetFile logs nothing
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }

class OpenRecording : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRecording, ReturnsItsCodeAndLogsItsLine) {
    const OpenCase& c = GetParam();
    FilterHandle filter;
    const fs::path dir = filter.Dir().path();
    const std::string name = c.name(dir);
    if (c.initMode >= 0) {
        ASSERT_EQ(filter->Init(FALSE, FALSE, FALSE, static_cast<VIDEO_MODE>(c.initMode), c.interviewRoom, 0), S_OK);
    }
    EXPECT_EQ(filter.Load(name + kParameters), c.result);

    std::string expected = c.logLine;
    const size_t at = expected.find("@DIR@");
    if (at != std::string::npos) expected.replace(at, 5, dir.string());
    const std::string log = filter.Log();
    if (expected.empty()) {
        // A recording without side XML only gets the warning that says so.
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("ReadXMLData() FAILED") != std::string::npos) continue;
            EXPECT_EQ(line.find("SetFile"), std::string::npos) << line;
        }
    } else {
        EXPECT_NE(log.find(expected), std::string::npos) << "missing: " << expected << "\n" << log;
    }
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("officer7"), std::string::npos) << log;
}

std::string File(const fs::path& dir, const std::string& name, size_t size) {
    bptest::WriteFile(dir / name, Bytes(size));
    return (dir / name).string();
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, OpenRecording,
    ::testing::Values(
        OpenCase{"NotInitialised", -1, false, [](const fs::path& d) { return File(d, "a.kvz", 30000); },
                 E_UNEXPECTED, ""},
        OpenCase{"RurOvInInterviewRoomMode", 2, true,
                 [](const fs::path& d) { return File(d, "a.avi", 30000) + ";" + File(d, "b.avi", 30000); },
                 E_UNEXPECTED, ""},
        OpenCase{"EmptyNamePart", 0, false, [](const fs::path&) { return std::string(); }, E_UNEXPECTED,
                 "CKVZSourceFilter::SetFile(EXITING) - bstrFileName is NULL, returning E_UNEXPECTED"},
        OpenCase{"SeparatorsOnly", 0, false, [](const fs::path&) { return std::string(";;"); }, E_UNEXPECTED,
                 "CKVZSourceFilter::SetFile(EXITING) - m_nFilenameCount is zero, returning E_UNEXPECTED"},
        OpenCase{"OneNameInInterviewRoomMode", 0, true, [](const fs::path& d) { return File(d, "a.kvz", 30000); },
                 E_UNEXPECTED,
                 "CKVZSourceFilter::SetFile(EXITING) - m_nFilenameCount is incorrect for interview room mode, "
                 "returning E_UNEXPECTED"},
        OpenCase{"SeveralNamesWithoutInterviewRoomMode", 0, false,
                 [](const fs::path& d) { return File(d, "a.kvz", 30000) + ";" + File(d, "b.kvz", 30000); },
                 E_UNEXPECTED, ""},
        OpenCase{"MissingFile", 0, false, [](const fs::path& d) { return (d / "missing.kvz").string(); },
                 kFileNotFound, "CKVZSourceFilter::SetFile(EXITING) - File(s) does not exist: @DIR@/missing.kvz"},
        OpenCase{"MissingFileOfASet", 0, true,
                 [](const fs::path& d) { return File(d, "a.kvz", 30000) + ";" + (d / "gone.kvz").string(); },
                 kFileNotFound, "CKVZSourceFilter::SetFile(EXITING) - File(s) does not exist: @DIR@/gone.kvz"},
        OpenCase{"FileOf20000Bytes", 0, false, [](const fs::path& d) { return File(d, "small.kvz", 20000); },
                 kFileCorrupt, "CKVZSourceFilter::SetFile(EXITING) - File size: 20000, returning ERROR_FILE_CORRUPT"},
        OpenCase{"FileOf20001Bytes", 0, false, [](const fs::path& d) { return File(d, "enough.kvz", 20001); }, S_OK,
                 ""},
        OpenCase{"UnknownExtension", 0, false, [](const fs::path& d) { return File(d, "clip.bin", 30000); }, S_OK,
                 ""},
        OpenCase{"NameEndingInASeparator", 0, false,
                 [](const fs::path& d) { return d.string() + "/"; }, E_INVALIDARG,
                 "CKVZSourceFilter::SetFile(EXITING) - invalid file name, returning E_INVALIDARG"},
        OpenCase{"NotAnAviFile", 2, false, [](const fs::path& d) { return File(d, "junk.avi", 30000); },
                 E_UNEXPECTED, "CKVZSourceFilter::SetFile() - m_pDataSource->Open(@DIR@/junk.avi) FAILED"},
        OpenCase{"NotAMatroskaFile", 8, false, [](const fs::path& d) { return File(d, "junk.mkv", 30000); },
                 E_UNEXPECTED, "CFileDataSource::Open(EXITING) - MkvParser::ProcessFile(@DIR@/junk.mkv) FAILED"},
        OpenCase{"RurOvXmlOfAnotherSize", 2, false,
                 [](const fs::path& d) {
                     bptest::WriteFile(d / "cam.xml", "<rurov><width>800</width><height>600</height></rurov>");
                     return File(d, "cam.avi", 30000);
                 },
                 E_UNEXPECTED,
                 "CKVZSourceFilter::SetFile(EXITING) - Invalid RurOv Width: 800 and Height: 600, returning "
                 "E_UNEXPECTED"},
        // Never a local path, told with its user and password as a missing file.
        OpenCase{"AddressOfAnotherKind", 0, false,
                 [](const fs::path&) { return std::string("smb://officer7:s3cret@127.0.0.1/share/rec.kvz"); },
                 E_INVALIDARG,
                 "CKVZSourceFilter::SetFile(EXITING) - an address of a kind not read (smb://), returning E_INVALIDARG"},
        // Nothing listens on these: the server's size cannot be learnt.
        OpenCase{"NetworkName", 0, false, [](const fs::path&) { return std::string("HTTP://127.0.0.1:9/dir/rec.kvz"); },
                 HRESULT_FROM_INTERNET(ERROR_INTERNET_CANNOT_CONNECT),
                 "CKVZSourceFilter::SetFile(EXITING) - GetActualSize() Failed, cannot get file size"},
        OpenCase{"UncName", 0, false, [](const fs::path&) { return std::string("\\\\127.0.0.1\\share\\rec.kvz"); },
                 HRESULT_FROM_WIN32(ERROR_BAD_NETPATH),
                 "CKVZSourceFilter::SetFile(EXITING) - GetActualSize() Failed, cannot get file size"}),
    [](const auto& info) { return info.param.label; });

TEST(SourceFilterInterface, InitRefusesModesOutsideTheRecordingsButKeepsTheOptions) {
    FilterHandle filter;
    const std::string name = File(filter.Dir().path(), "rec.kvz", 30000);
    for (int mode : {13, 14, -1}) {
        EXPECT_EQ(filter->Init(TRUE, FALSE, FALSE, static_cast<VIDEO_MODE>(mode), FALSE, 0), E_INVALIDARG) << mode;
    }
    BOOL clearCache = FALSE;
    EXPECT_EQ(filter->GetClearCache(&clearCache), S_OK);
    EXPECT_TRUE(clearCache);
    EXPECT_EQ(filter.Load(name + kParameters), E_UNEXPECTED);
}

TEST(SourceFilterInterface, AnswersBeforeAnyLoad) {
    FilterHandle filter;
    LPOLESTR current = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(filter->GetCurFile(&current, nullptr), S_OK);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(filter->GetCurFile(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(filter->Load(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(filter->GetFilenames(nullptr), E_POINTER);
    std::vector<std::wstring> names;
    EXPECT_EQ(filter->GetFilenames(&names), E_UNEXPECTED);
    BSTR index = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(filter->GetIndexFilename(&index, nullptr), S_OK);
    EXPECT_EQ(index, nullptr);
    MkvFileInfo* info = nullptr;
    EXPECT_EQ(filter->GetInterviewRoomMkvFileInfo(0, &info), E_UNEXPECTED);
    CXMLData3 xml{};
    int size = -1;
    EXPECT_EQ(filter->GetXMLData(&xml, &size), E_FAIL);
    EXPECT_EQ(size, 0);

    void* reader = nullptr;
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IAsyncReader, &reader), E_NOINTERFACE);
    void* own = nullptr;
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IKVZSourceFilter, &own), S_OK);
    static_cast<IKVZSourceFilter*>(own)->Release();
    EXPECT_EQ(filter->GetPinCount(), 1);
    EXPECT_NE(filter->GetPin(0), nullptr);
    EXPECT_EQ(filter->GetPin(1), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);
}

TEST(SourceFilterInterface, GetCurFileDropsTheParameterPart) {
    FilterHandle filter;
    const fs::path dir = sourcetest::KvzRecording();
    ASSERT_EQ(filter->Init(FALSE, FALSE, FALSE, KVZ_VIDEO_MODE, FALSE, 0), S_OK);
    ASSERT_EQ(filter.Load((dir / "rec.kvz").string() + kParameters), S_OK);
    LPOLESTR current = nullptr;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(filter->GetCurFile(&current, &mt), S_OK);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(WideToUtf8(current), (dir / "rec.kvz").string());
    CoTaskMemFree(current);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_KVZ);
    FreeMediaType(mt);
    EXPECT_EQ(filter->IsLocal(), S_OK);
    EXPECT_EQ(filter->IsStreaming(), S_FALSE);
    // A local recording keeps its files beside the (writable) program.
    EXPECT_EQ(filter->FileBaseDirectory(), GetProgramFolder() + L"/");
}

TEST(SourceFilterInterface, ASecondLoadStartsFromAnEmptyFileList) {
    FilterHandle filter;
    const fs::path dir = sourcetest::KvzSet();
    ASSERT_EQ(filter->Init(FALSE, FALSE, FALSE, KVZ_VIDEO_MODE, TRUE, 0), S_OK);
    ASSERT_EQ(filter.Load((dir / "rec-1.kvz").string() + ";" + (dir / "rec-2.kvz").string() + kParameters), S_OK);
    ASSERT_EQ(filter.Load((dir / "rec-2.kvz").string() + ";" + (dir / "rec-3.kvz").string() + kParameters), S_OK);
    std::vector<std::wstring> names;
    ASSERT_EQ(filter->GetFilenames(&names), S_OK);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(WideToUtf8(names[0]), (dir / "rec-2.kvz").string());
    int count = 0;
    filter->GetInterviewRoomXMLDataCount(&count);
    EXPECT_EQ(count, 2);
    MkvFileInfo* info = nullptr;
    EXPECT_EQ(filter->GetInterviewRoomMkvFileInfo(0, &info), E_UNEXPECTED);  // a KVZ set has none
}

// One file of a KVZ set whose index is there but does not read (a folder in
// its place stands for any read failure) is told, naming that file, as for
// a single recording; the others' whole indexes are not.
TEST(SourceFilterInterface, AnUnreadableIndexOfOneFileOfASetIsTold) {
    FilterHandle filter;
    const fs::path set = sourcetest::KvzSet();
    const fs::path dir = filter.Dir() / "set";
    fs::create_directories(dir / "rec-2.idx");
    for (const char* name : {"rec-1.kvz", "rec-1.idx", "rec-1.xml", "rec-2.kvz", "rec-2.xml"})
        fs::copy_file(set / name, dir / name);
    ASSERT_EQ(filter->Init(FALSE, FALSE, FALSE, KVZ_VIDEO_MODE, TRUE, 0), S_OK);
    ASSERT_EQ(filter.Load((dir / "rec-1.kvz").string() + ";" + (dir / "rec-2.kvz").string() + kParameters), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(filter->GetSideFileTrouble(0, &text), S_OK);
    EXPECT_EQ(WideToUtf8(text),
              "The side file rec-2.idx of the recording rec-2.kvz could not be read: Is a directory; the player "
              "builds its index from the recording itself instead");
    SysFreeString(text);
    EXPECT_EQ(filter->GetSideFileTrouble(1, &text), S_FALSE);
}

TEST(SourceFilterInterface, RelativeNameGivesEveryReaderTheSameAbsoluteFile) {
    FilterHandle filter;
    const fs::path dir = sourcetest::KvzRecording();
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    ASSERT_EQ(filter->Init(FALSE, FALSE, FALSE, KVZ_VIDEO_MODE, FALSE, 0), S_OK);
    const HRESULT hr = filter.Load(std::string("rec.kvz") + kParameters);
    fs::current_path(previous);
    ASSERT_EQ(hr, S_OK);
    BSTR local = nullptr;
    ASSERT_EQ(filter->GetLocalFilename(&local), S_OK);
    EXPECT_EQ(WideToUtf8(local), (dir / "rec.kvz").string());
    SysFreeString(local);
    BSTR index = nullptr;
    ASSERT_EQ(filter->GetIndexFilename(&index, nullptr), S_OK);
    EXPECT_EQ(WideToUtf8(index), (dir / "rec.idx").string());
    SysFreeString(index);
}

}  // namespace
