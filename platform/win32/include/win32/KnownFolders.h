// The per-user folders of the player, after the XDG base-directory rules:
//   local application data   $XDG_DATA_HOME     (default ~/.local/share)
//   recording cache ("Temp") $XDG_CACHE_HOME/Corvath/BrevantPlayer
//   settings file folder     $XDG_CONFIG_HOME/Corvath/BrevantPlayer
//   log file folder          $XDG_STATE_HOME/Corvath/BrevantPlayer
// A variable that is unset, empty or not an absolute path is ignored. The
// returned folders carry no trailing separator.
#pragma once

#include <string>

#include "win32/Types.h"

std::wstring GetLocalAppDataFolder();

// The downloads and side files of network and UNC recordings, and the only
// folder the cache cleaner touches. Created with owner-only access when
// missing; empty when it cannot be created.
std::wstring GetRecordingCacheFolder();
// Created when missing (owner-only); empty when they cannot be created.
std::wstring GetSettingsFolder();
std::wstring GetLogFolder();
// The folder GetLogFolder makes, without making it: what a failure to make
// it names. Empty without a home.
std::wstring LogFolderPath();

// Where files that belong beside the program go (the side files of local
// recordings): the running program's folder when the user may write there
// and it is not an installed program, else the recording cache folder.
std::wstring GetProgramDataFolder();

constexpr wchar_t kSettingsFileName[] = L"BrevantPlayer.ini";
constexpr wchar_t kLogFileName[] = L"BrevantPlayerLog.txt";

constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// CSIDL_LOCAL_APPDATA: local application data; CSIDL_APPDATA: the XDG
// config home; CSIDL_PERSONAL / CSIDL_MYPICTURES: ~/Documents, ~/Pictures
// (the home folder when those do not exist). pszPath takes MAX_PATH
// characters. Other folders return E_NOTIMPL; a path too long for MAX_PATH
// gives E_FAIL.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
