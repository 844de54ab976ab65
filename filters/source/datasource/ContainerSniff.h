// Which container family a recording's first bytes are of, whatever its name
// says. The player chooses how to read a recording by the ending of its
// name; a recording renamed by a user or a system then fails in the parser of
// the wrong family, which can only call it damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "VideoMode.h"

// The family whose signature the bytes begin with: an MP4 "ftyp" box,
// Matroska's EBML header, an AVI RIFF header or a KVZ "qbox" box;
// Container::Undefined for none of these.
Container SniffContainer(const std::uint8_t* data, std::size_t size);

// When the file at `path` (UTF-8) begins as a recording of another family
// than `expected`, why it is refused, in words for the user: what it holds,
// and the ending its name needs. Empty otherwise (also when it cannot be read).
std::wstring MisnamedContainerReason(const std::string& path, Container expected);
