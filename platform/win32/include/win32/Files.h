// The C runtime's file calls with wide names and 64-bit positions. Wide names
// become UTF-8 at the system boundary.
#pragma once

#include <cstdio>

#include "win32/Types.h"

// Modes as for fopen; a 't' (text) is accepted and means nothing here, so
// lines end with "\n". Returns null with errno set on failure. UNC names are
// read through the registered share provider (read modes only, EACCES for
// others; ENOENT without a provider), never opened as local names.
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
int _wfopen_s(FILE** pFile, const wchar_t* filename, const wchar_t* mode);

// 0 on success, -1 on failure (errno set).
int _fseeki64(FILE* stream, __int64 offset, int origin);
// The position, or -1 on failure.
__int64 _ftelli64(FILE* stream);

// These three fail with EACCES on share names: shares are only read.
int _wremove(const wchar_t* path);
// Replaces an existing target in one step (the system rename).
int _wrename(const wchar_t* oldName, const wchar_t* newName);
// Permission change with _S_IREAD / _S_IWRITE as the only bits that matter.
int _wchmod(const wchar_t* path, int mode);
constexpr int _S_IREAD = 0x0100;
constexpr int _S_IWRITE = 0x0080;
