// Small kvzgen recordings for the splitter's tests, made once per build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvz/ManifestEntry.h"

namespace splittertest {

struct Recording {
    std::vector<std::uint8_t> bytes;
    std::vector<kvz::ManifestEntry> manifest;
};

// A 2-second 160x120 recording made by make-fixture.sh with the given
// fixture options and kvzgen options (after "--").
Recording MakeRecording(const std::string& name, const std::string& fixtureOptions, const std::string& kvzgenOptions);

}  // namespace splittertest
