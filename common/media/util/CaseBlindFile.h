// Side files named after a recording, found as the recorders' own file
// systems find them.
#pragma once

#include <string>

// The local file a name derived from another file of the recording stands
// for. Names are derived with lower-case extensions (".idx", ".xml" from
// "REC.KVZ"), while a recording copied from a camera's card or a Windows
// computer often carries its names in capitals ("REC.IDX"): where no file
// has the exact name, the one regular file beside it whose name differs only
// in the case of its letters is taken, as on the file systems the
// recordings come from. Several such files (or none): the name as given.
// Share names are left to the share, which answers for itself.
std::string FileNamedIgnoringCase(const std::string& path);
std::wstring FileNamedIgnoringCase(const std::wstring& path);
