/*
 * These rules work on text alone and open no recording. One function splits the list of names,
 * another classifies a name by its beginning and ending, and the last joins names and options into
 * the string for opening. They keep no state, so they can be called in any order.
 */
#include "StartupRules.h"

#include <algorithm>
#include <cwctype>

#include "util/RecordingNameParts.h"

namespace playerui {
namespace {

std::wstring Lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return s;
}

// Searching backwards from position 0 tests that position only, so the rest of the string is not
// scanned.
bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

bool EndsWith(const std::wstring& s, const std::wstring& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A colon counts as well as the separators, so a drive or scheme keeps a name from being put under
// the program's folder.
bool IsBareName(const std::wstring& name) { return name.find_first_of(L"/\\:") == std::wstring::npos; }

}  // namespace

std::vector<std::wstring> SplitFileList(const std::wstring& value, const std::wstring& exeFolder) {
    std::vector<std::wstring> files;
    size_t start = 0;
    // With "a.kvz;;D:\b.kvz" the pieces are "a.kvz", which gets the program's folder in front, and
    // "D:\b.kvz", which stays as it is; the empty one has end equal to start and is skipped. At
    // the last piece end is the size, so start passes it and the loop ends.
    while (start <= value.size()) {
        size_t end = value.find(L';', start);
        if (end == std::wstring::npos)
            end = value.size();
        if (end > start) {
            std::wstring piece = value.substr(start, end - start);
            files.push_back(IsBareName(piece) ? exeFolder + piece : piece);
        }
        start = end + 1;
    }
    return files;
}

FileClass ClassifyRecording(const std::wstring& name, int playLocal) {
    // A download link's own query follows the file's ending.
    const std::wstring lower = Lower(SplitAddressQuery(name).path);
    // A name with none of the endings below keeps UNDEF_VIDEO_MODE. Streaming is decided apart
    // from the mode: "\\srv\rec.kvz" with playLocal 0 is KVZ and does not stream, while an http
    // address streams whatever playLocal is.
    FileClass c;
    if (StartsWith(lower, L"http://") || StartsWith(lower, L"https://") || StartsWith(lower, L"ftp://"))
        c.streaming = TRUE;
    else if (StartsWith(lower, L"\\\\"))
        c.streaming = playLocal != 0 ? TRUE : FALSE;

    struct Ending {
        const wchar_t* suffix;
        VIDEO_MODE mode;
        bool clearsDisplaySpeed;
    };
    static const Ending kEndings[] = {
        {L".mkv", ZRT3_SD_VIDEO_MODE, true},
        {L".avi", RUROV2_VIDEO_MODE, true},
        {L".mp4", MP4_SD_VIDEO_MODE, true},
        {L".kvz", KVZ_VIDEO_MODE, false},
    };
    // The name was lowered above, so the endings in the table must be in lower case to match.
    for (const Ending& e : kEndings) {
        if (EndsWith(lower, e.suffix)) {
            c.mode = e.mode;
            c.clearsDisplaySpeed = e.clearsDisplaySpeed ? TRUE : FALSE;
            break;
        }
    }
    return c;
}

bool MultiFileAllowed(VIDEO_MODE firstMode) { return firstMode == KVZ_VIDEO_MODE || firstMode == ZRT3_SD_VIDEO_MODE; }

int ClampSplashProgress(int percent) {
    // As unsigned, -1 becomes 4294967295, so the single comparison catches both negative values
    // and those over 100.
    const unsigned value = static_cast<unsigned>(percent);
    return value > 100u ? 100 : static_cast<int>(value);
}

}  // namespace playerui

#include "win32/Strings.h"

namespace playerui {

// Files a.kvz and b.kvz without credentials, clearCache 1 and playLocal 0 give
// "a.kvz;b.kvz?clear_cache=1;play_local=0;".
std::wstring BuildOpenString(const std::vector<std::wstring>& files, const std::string& user,
                             const std::string& password, int clearCache, int playLocal) {
    std::wstring s;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            s += L';';
        s += files[i];
    }
    s += L'?';
    if (!user.empty() && !password.empty()) {
        // Escaped: a ";" of a password would end its item there.
        s += L"user=";
        s += EscapeParameterValue(Utf8ToWide(user));
        s += L";password=";
        s += EscapeParameterValue(Utf8ToWide(password));
        s += L';';
    }
    s += L"clear_cache=";
    s += std::to_wstring(clearCache);
    s += L";play_local=";
    s += std::to_wstring(playLocal);
    s += L';';
    return s;
}

}  // namespace playerui
