// Where the files of a Matroska set lie on the set's one clock. A file whose
// own clock starts before the previous file has ended (a split without linked
// time stamps, which restarts at 0, or a set listed out of recording order)
// follows that file directly; a file whose clock runs on keeps its times.
#pragma once

#include <vector>

#include "records/MkvFileInfo.h"

// Seconds to add to each file's own frame times, in set order; the first
// file's is 0. A null entry, or a file without a known first or last frame,
// keeps the shift of the file before it.
std::vector<double> MkvSetTimeShifts(const std::vector<const MkvFileInfo*>& files);
