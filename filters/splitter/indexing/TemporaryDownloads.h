// Index side files and continuation files that the splitter may delete after
// use. Only the downloads the player keeps in its recording cache folder
// qualify: a recording, or any file outside that folder, is never deleted,
// whatever its name looks like.
#pragma once

#include <string>

namespace splitterindexing {

// `file` is a regular file (not a link) inside the recording cache folder.
bool IsTemporaryDownload(const std::wstring& file);
// Deletes `file` when it is a temporary download other than `recording`;
// true when it was deleted.
bool DeleteTemporaryDownload(const std::wstring& file, const std::wstring& recording);

}  // namespace splitterindexing
