/*
 * Checks how player settings are saved to and loaded from an ini file, and what a load gives when
 * the file is absent, unreadable or holds odd values. The fixture gives each test a settings home
 * of its own, and its helper builds a new settings object per call, so a load after a save has
 * only the file to go by. Some tests save through one object and load through the next; others
 * write raw lines first, or read the raw text back, to see what a load or save does on its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PlayerSettings.h"
#include "TestSupport.h"
#include "win32/Profile.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

class SettingsFile : public ::testing::Test {
protected:
    CPlayerSettings Settings() const { return CPlayerSettings(CPlayerSettings::InitIniPath()); }
    fs::path IniPath() const { return WideToUtf8(CPlayerSettings::InitIniPath()); }

    // The keys of the file in the order they stand.
    std::vector<std::string> Keys() const {
        // A line without an equals sign, such as the section header, is skipped. The name ends at
        // the first equals sign, so one inside a value does no harm.
        std::istringstream text(bptest::ReadFile(IniPath()));
        std::vector<std::string> keys;
        for (std::string line; std::getline(text, line);) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) keys.push_back(line.substr(0, equals));
        }
        return keys;
    }

    // The test framework builds a new fixture for each test, so no test sees a file that another
    // one saved.
    bptest::ScopedXdgHome m_home;
};

CQualityPresets Loaded(const CPlayerSettings& settings) {
    CQualityPresets presets;
    settings.LoadPresets(presets);
    return presets;
}

// Expects the default of every group from a source that gives no values.
void ExpectAllDefaults(const CPlayerSettings& settings) {
    CQualityPresets presets;
    // The rows start at 1, which is no field's default, so a load that left a row untouched would
    // fail the comparison below.
    for (int row = 0; row < kPresetCount; ++row) presets.Row(row) = {1, 1, 1, 1};
    settings.LoadPresets(presets);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    for (int row = 0; row < kPresetCount; ++row) EXPECT_EQ(presets.Row(row), (PictureAdjustment{75, 50, 33, 9})) << row;
    EXPECT_EQ(settings.LoadSnapshot(), SnapshotSettings{});
    EXPECT_EQ(settings.LoadFtpMode(), 0);
    EXPECT_EQ(settings.LoadVolume(), 75);
}

TEST_F(SettingsFile, LivesInTheUsersSettingsFolder) {
    EXPECT_EQ(IniPath(), m_home.root() / "XDG_CONFIG_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini");
    // The folder is there as soon as the path has been asked for, before anything is saved.
    EXPECT_TRUE(fs::is_directory(IniPath().parent_path()));
    EXPECT_FALSE(fs::exists(IniPath()));  // only a write makes the file
}

TEST_F(SettingsFile, MissingUnreadableOrUnnamedFileReadsDefaults) {
    ExpectAllDefaults(Settings());
    EXPECT_EQ(Settings().ReadFailure(), L"");  // no file yet: nothing to tell

    // A folder in the file's place can be neither read nor replaced.
    fs::create_directories(IniPath());
    ExpectAllDefaults(Settings());
    EXPECT_EQ(WideToUtf8(Settings().ReadFailure()),
              "The settings file " + IniPath().string() +
                  " could not be read: Access is denied. The player uses its default settings and does not "
                  "replace the file.");
    // Each failed group says so, naming the file and the system's reason.
    const CPlayerSettings settings = Settings();
    // One named object is kept here because the reason is asked of the object whose save failed; a
    // second call of Settings() would give an object that has tried nothing.
    EXPECT_EQ(settings.LastFailure(), L"");
    EXPECT_FALSE(settings.SaveFtpMode(1));
    EXPECT_EQ(WideToUtf8(settings.LastFailure()),
              "The settings file " + IniPath().string() + " could not be written: Access is denied.");
    EXPECT_FALSE(Settings().SavePresets(CQualityPresets()));
    EXPECT_FALSE(Settings().SaveSnapshot(SnapshotSettings{}));
    EXPECT_FALSE(Settings().SaveClosing(10, L"/x"));
    EXPECT_TRUE(fs::is_directory(IniPath()));
    // Still 0, not the 1 whose save was refused above.
    EXPECT_EQ(Settings().LoadFtpMode(), 0);

    // Without a settings folder nothing is read or written.
    const CPlayerSettings unnamed(L"");
    ExpectAllDefaults(unnamed);
    EXPECT_FALSE(unnamed.SaveClosing(10, L"/x"));
    EXPECT_NE(unnamed.LastFailure().find(L"settings folder could not be made"), std::wstring::npos);
    EXPECT_TRUE(unnamed.Path().empty());
}

TEST_F(SettingsFile, GroupsRoundTripInTheirWriteOrder) {
    CQualityPresets presets;
    // Row 0 gives 0 and 100, the ends of the range, and row 10 gives 10, 90, 20 and 30, so swapped
    // fields or rows show up.
    for (int row = 0; row < kPresetCount; ++row) presets.Row(row) = {row, 100 - row, 2 * row, 3 * row};
    const SnapshotSettings snapshot{SNAPSHOT_TIF, COMMENTS_BOTTOM, DESTINATION_CLIPBOARD};

    // The order of these four saves sets the order of the keys checked below.
    EXPECT_TRUE(Settings().SavePresets(presets));
    EXPECT_TRUE(Settings().SaveSnapshot(snapshot));
    EXPECT_TRUE(Settings().SaveClosing(0, L"/var/log/some place/BrevantPlayerLog.txt"));
    EXPECT_TRUE(Settings().SaveFtpMode(1));

    CQualityPresets loaded;
    Settings().LoadPresets(loaded);
    for (int row = 0; row < kPresetCount; ++row) EXPECT_EQ(loaded.Row(row), presets.Row(row)) << row;
    EXPECT_EQ(Settings().LoadSnapshot(), snapshot);
    EXPECT_EQ(Settings().LoadFtpMode(), 1);
    // A saved volume of 0 must come back as 0 and not as the default of 75.
    EXPECT_EQ(Settings().LoadVolume(), 0);

    const std::vector<std::string> keys = Keys();
    // 11 presets of 4 keys make 44, then come 3 for the snapshot, 2 for closing and 1 for the FTP
    // mode.
    ASSERT_EQ(keys.size(), 50u);
    const std::vector<std::string> firstPreset(keys.begin(), keys.begin() + 4);
    // Brightness is written first, although contrast is the first field of the struct.
    EXPECT_EQ(firstPreset, (std::vector<std::string>{"KVZBT2Video1Brightness", "KVZBT2Video1Contrast",
                                                     "KVZBT2Video1Saturation", "KVZBT2Video1Gamma"}));
    // The last preset is row 10, so its fourth key stands at 10 * 4 + 3 = 43.
    EXPECT_EQ(keys[43], "MP4Gamma");
    const std::vector<std::string> rest(keys.begin() + 44, keys.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"SnapshotCommentsLocation", "SnapshotFormat", "SnapshotDestination",
                                              "VOLUME", "LOGNAME", "FTP_MODE"}));
    EXPECT_NE(bptest::ReadFile(IniPath()).find("[SETTINGS]\n"), std::string::npos);
    EXPECT_NE(bptest::ReadFile(IniPath()).find("LOGNAME=/var/log/some place/BrevantPlayerLog.txt\n"),
              std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(IniPath().c_str(), &st), 0);
    // The mask leaves the permission bits: the owner may read and write, nobody else may do
    // either.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, ValuesOutsideTheirRangesAreLimited) {
    struct Case {
        const char* line;
        int (*read)(const CPlayerSettings&);
        int expected;
    };
    const auto contrast = [](const CPlayerSettings& s) { return Loaded(s).Row(0).contrast; };
    const auto gamma = [](const CPlayerSettings& s) { return Loaded(s).Row(10).gamma; };
    const auto format = [](const CPlayerSettings& s) { return s.LoadSnapshot().format; };
    const auto comments = [](const CPlayerSettings& s) { return s.LoadSnapshot().commentsLocation; };
    const auto destination = [](const CPlayerSettings& s) { return s.LoadSnapshot().destination; };
    const auto volume = [](const CPlayerSettings& s) { return s.LoadVolume(); };
    const auto ftp = [](const CPlayerSettings& s) { return s.LoadFtpMode(); };
    // Levels and the volume stop at the nearer end of 0 to 100, and text counts by its leading
    // digits: 42xyz gives 42, while abc or nothing gives 0 and not the default. The snapshot
    // choices are not moved to the nearest value: format 4 is still accepted, but 5 falls back to
    // SNAPSHOT_JPG.
    const Case cases[] = {
        {"KVZBT2Video1Contrast=250", contrast, 100},
        {"KVZBT2Video1Contrast=100", contrast, 100},
        {"KVZBT2Video1Contrast=-5", contrast, 0},
        {"KVZBT2Video1Contrast=abc", contrast, 0},
        {"KVZBT2Video1Contrast=42xyz", contrast, 42},
        {"KVZBT2Video1Contrast=99999999999999999999", contrast, 100},
        {"MP4Gamma=", gamma, 0},
        {"SnapshotFormat=4", format, SNAPSHOT_BMP},
        {"SnapshotFormat=5", format, SNAPSHOT_JPG},
        {"SnapshotFormat=4294967295", format, SNAPSHOT_JPG},
        {"SnapshotCommentsLocation=3", comments, COMMENTS_NONE},
        {"SnapshotDestination=2", destination, DESTINATION_FILE},
        {"VOLUME=101", volume, 100},
        {"VOLUME=-1", volume, 0},
        {"FTP_MODE=7", ftp, 1},
    };
    for (const Case& c : cases) {
        bptest::WriteFile(IniPath(), std::string("[SETTINGS]\n") + c.line + "\n");
        EXPECT_EQ(c.read(Settings()), c.expected) << c.line;
    }
}

TEST_F(SettingsFile, NumbersOfAnyWidthAreWrittenWhole) {
    // The lowest int is spelled as a subtraction because 2147483648 does not fit an int, and the
    // list needs one type throughout.
    for (const int value : {-2147483647 - 1, -12345, 1000, 2147483647}) {
        Settings().WriteInt(L"VOLUME", value);
        wchar_t text[32] = {};
        // Reads the raw text, since LoadVolume would limit the number and hide what was written:
        // 1000 would come back as 100.
        GetPrivateProfileStringW(L"SETTINGS", L"VOLUME", L"", text, 32, CPlayerSettings::InitIniPath().c_str());
        EXPECT_EQ(WideToUtf8(text), std::to_string(value));
    }
}

}  // namespace
