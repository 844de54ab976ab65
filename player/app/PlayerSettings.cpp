/*
 * Turns typed settings into keys of one ini section and back. Loading goes through ReadInt, and
 * ReadLevel or ReadChoice then forces levels and list choices into a usable range, so odd text in
 * the file cannot put a wild number into the player. Saving ends in WriteText, the one place that
 * writes the file and records a failure in m_failure. A caller that gets FALSE reads LastFailure
 * before a later failing write replaces the sentence.
 */
#include "PlayerSettings.h"

#include <algorithm>
#include <utility>

#include "win32/ErrorText.h"
#include "win32/KnownFolders.h"
#include "win32/LastError.h"
#include "win32/Profile.h"
#include "win32/Strings.h"

namespace {

constexpr wchar_t kSection[] = L"SETTINGS";

// Joins the prefix and the property without a separator: row 2 with "Gamma" gives
// "KVZBT3Video1Gamma". Loading and saving both build their keys here, so reordering the prefixes
// would attach stored values to other rows.
std::wstring PresetKey(std::size_t row, const wchar_t* property) {
    return Utf8ToWide(CQualityPresets::Prefixes()[row]) + property;
}

}  // namespace

CPlayerSettings::CPlayerSettings(std::wstring iniPath) : m_path(std::move(iniPath)) {}

std::wstring CPlayerSettings::InitIniPath() {
    const std::wstring folder = GetSettingsFolder();
    // The empty folder is passed on as an empty path; joining it anyway would give a file name
    // directly under the root.
    return folder.empty() ? std::wstring() : folder + L"/" + kSettingsFileName;
}

std::wstring CPlayerSettings::ReadFailure() const {
    if (m_path.empty() || PrivateProfileReadable(m_path.c_str())) return {};
    // The error code is fetched before any other call can replace it. ErrorTextOf may give null,
    // which the fallback sentence covers.
    const char* reason = ErrorTextOf(GetLastError());
    return L"The settings file " + m_path + L" could not be read: " +
           Utf8ToWide(reason ? reason : "the system gave no reason.") +
           L" The player uses its default settings and does not replace the file.";
}

UINT CPlayerSettings::ReadInt(const wchar_t* key, int defaultValue) const {
    if (m_path.empty()) return static_cast<UINT>(defaultValue);
    return GetPrivateProfileIntW(kSection, key, defaultValue, m_path.c_str());
}

BOOL CPlayerSettings::WriteInt(const wchar_t* key, int value) const {
    return WriteText(key, std::to_wstring(value).c_str());
}

// All saves end here. m_failure is mutable because the save methods are const, and a successful
// write does not touch it, so it describes the latest failure and not necessarily the latest
// write.
BOOL CPlayerSettings::WriteText(const wchar_t* key, const wchar_t* text) const {
    if (m_path.empty()) {
        m_failure = L"The settings folder could not be made, so there is no settings file to keep them in.";
        return FALSE;
    }
    if (WritePrivateProfileStringW(kSection, key, text, m_path.c_str())) return TRUE;
    const char* reason = ErrorTextOf(GetLastError());
    m_failure = L"The settings file " + m_path + L" could not be written: " +
                Utf8ToWide(reason ? reason : "the system gave no reason.");
    return FALSE;
}

int CPlayerSettings::ReadLevel(const std::wstring& key, int defaultValue) const {
    // The limit is applied while the value is still unsigned, so a number too large for int also
    // ends at 100 instead of turning negative in the cast; 250 reads as 100.
    return static_cast<int>(std::min<UINT>(ReadInt(key.c_str(), defaultValue), kPictureLevelMax));
}

// `count` is one past the last valid choice. With a count of 5, a stored 4 is kept and a stored 5
// reads as 0.
int CPlayerSettings::ReadChoice(const wchar_t* key, int count) const {
    const UINT value = ReadInt(key, 0);
    return value < static_cast<UINT>(count) ? static_cast<int>(value) : 0;
}

void CPlayerSettings::LoadPresets(CQualityPresets& presets) const {
    // Defaults come from a fresh adjustment and not from the presets passed in, so a missing key
    // resets its value to 75, 50, 33 or 9 whatever the row held before.
    const PictureAdjustment defaults;
    for (std::size_t row = 0; row < kPresetCount; ++row) {
        PictureAdjustment& values = presets.Row(static_cast<int>(row));
        values.contrast = ReadLevel(PresetKey(row, L"Contrast"), defaults.contrast);
        values.brightness = ReadLevel(PresetKey(row, L"Brightness"), defaults.brightness);
        values.saturation = ReadLevel(PresetKey(row, L"Saturation"), defaults.saturation);
        values.gamma = ReadLevel(PresetKey(row, L"Gamma"), defaults.gamma);
    }
}

SnapshotSettings CPlayerSettings::LoadSnapshot() const {
    SnapshotSettings snapshot;
    // The last enumerator plus one is the count, so a format added after SNAPSHOT_BMP would read
    // back as 0 until this line names it.
    snapshot.format = ReadChoice(L"SnapshotFormat", SNAPSHOT_BMP + 1);
    snapshot.commentsLocation = ReadChoice(L"SnapshotCommentsLocation", COMMENTS_BOTTOM + 1);
    snapshot.destination = ReadChoice(L"SnapshotDestination", DESTINATION_CLIPBOARD + 1);
    return snapshot;
}

// Any number other than 0 counts as 1, so a stored 7 loads as 1.
int CPlayerSettings::LoadFtpMode() const { return ReadInt(L"FTP_MODE", 0) != 0 ? 1 : 0; }

int CPlayerSettings::LoadVolume() const { return ReadLevel(L"VOLUME", kDefaultVolume); }

BOOL CPlayerSettings::SavePresets(const CQualityPresets& presets) const {
    for (std::size_t row = 0; row < kPresetCount; ++row) {
        const PictureAdjustment& values = presets.Row(static_cast<int>(row));
        // The first failing key ends the whole save, but rows already written stay in the file: a
        // failure in row 3 leaves rows 0 to 2 with their new values.
        if (!WriteInt(PresetKey(row, L"Brightness").c_str(), values.brightness) ||
            !WriteInt(PresetKey(row, L"Contrast").c_str(), values.contrast) ||
            !WriteInt(PresetKey(row, L"Saturation").c_str(), values.saturation) ||
            !WriteInt(PresetKey(row, L"Gamma").c_str(), values.gamma))
            return FALSE;
    }
    return TRUE;
}

BOOL CPlayerSettings::SaveSnapshot(const SnapshotSettings& snapshot) const {
    return WriteInt(L"SnapshotCommentsLocation", snapshot.commentsLocation) &&
           WriteInt(L"SnapshotFormat", snapshot.format) && WriteInt(L"SnapshotDestination", snapshot.destination);
}

BOOL CPlayerSettings::SaveClosing(int volume, const std::wstring& logName) const {
    return WriteInt(L"VOLUME", volume) && WriteText(L"LOGNAME", logName.c_str());
}

BOOL CPlayerSettings::SaveFtpMode(int ftpMode) const { return WriteInt(L"FTP_MODE", ftpMode); }
