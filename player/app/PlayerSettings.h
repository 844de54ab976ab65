// The player's settings file: picture presets, the FTP mode that last
// worked, the last snapshot choices, the volume and the log's path, all in
// the section "SETTINGS" of one per-user ini file. The program works on
// in-memory copies; the file is only their store, read once and written at
// fixed moments. An unreadable file reads as an empty one; a failed write
// leaves the file as it was and says why, for the caller to tell.
#pragma once

#include <string>

#include "QualityPresets.h"
#include "win32/Types.h"

enum SNAPSHOT_FORMAT : int { SNAPSHOT_JPG = 0, SNAPSHOT_GIF, SNAPSHOT_PNG, SNAPSHOT_TIF, SNAPSHOT_BMP };
enum SNAPSHOT_COMMENTS : int { COMMENTS_NONE = 0, COMMENTS_TOP, COMMENTS_BOTTOM };
enum SNAPSHOT_DESTINATION : int { DESTINATION_FILE = 0, DESTINATION_CLIPBOARD };

struct SnapshotSettings {
    int format = SNAPSHOT_JPG;
    int commentsLocation = COMMENTS_NONE;
    int destination = DESTINATION_FILE;

    bool operator==(const SnapshotSettings&) const = default;
};

constexpr int kDefaultVolume = 75;

class CPlayerSettings {
public:
    // An empty path (no settings folder) reads every default and writes nothing.
    explicit CPlayerSettings(std::wstring iniPath);

    // The settings file in the user's settings folder, which is created when
    // missing; empty when the folder cannot be made.
    static std::wstring InitIniPath();

    const std::wstring& Path() const { return m_path; }

    // Empty when the file's keys can be read (or there is no file); else a
    // sentence naming the file and the system's reason, for the log: every
    // key then reads as its default.
    std::wstring ReadFailure() const;

    // One integer key of "SETTINGS"; the default when the key or the file is
    // missing. Negative texts read as 0.
    UINT ReadInt(const wchar_t* key, int defaultValue) const;
    // Decimal text of any int. FALSE when it could not be written (also
    // without a settings file); LastFailure says why.
    BOOL WriteInt(const wchar_t* key, int value) const;

    // Levels are limited to 0-100; a choice outside its list reads as the
    // default choice.
    void LoadPresets(CQualityPresets& presets) const;
    SnapshotSettings LoadSnapshot() const;
    int LoadFtpMode() const;  // 0 active, 1 passive
    int LoadVolume() const;

    // The write groups, each written whole in this order. FALSE when a key
    // could not be written; the keys after it are not tried.
    BOOL SavePresets(const CQualityPresets& presets) const;
    BOOL SaveSnapshot(const SnapshotSettings& snapshot) const;
    BOOL SaveClosing(int volume, const std::wstring& logName) const;
    BOOL SaveFtpMode(int ftpMode) const;

    // Why the last write failed, as a sentence naming the file and the
    // system's reason; empty while every write worked.
    const std::wstring& LastFailure() const { return m_failure; }

private:
    BOOL WriteText(const wchar_t* key, const wchar_t* text) const;
    int ReadLevel(const std::wstring& key, int defaultValue) const;
    int ReadChoice(const wchar_t* key, int count) const;

    std::wstring m_path;
    mutable std::wstring m_failure;
};
