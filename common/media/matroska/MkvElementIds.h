// The Matroska element identifiers the parser reads or steps over, with
// their length-marker bits kept, as they stand in the file. Every reader of
// the format takes them from here.
#pragma once

#include <cstdint>

namespace mkvid {

enum : std::uint64_t {
    // The EBML header
    ID_EBML = 0x1A45DFA3,
    ID_EBML_VERSION = 0x4286,
    ID_EBML_READ_VERSION = 0x42F7,
    ID_EBML_MAX_ID_LENGTH = 0x42F2,
    ID_EBML_MAX_SIZE_LENGTH = 0x42F3,
    ID_DOCTYPE = 0x4282,
    ID_DOCTYPE_VERSION = 0x4287,
    ID_DOCTYPE_READ_VERSION = 0x4285,
    // Anywhere
    ID_VOID = 0xEC,
    ID_CRC32 = 0xBF,
    // The Segment and its top-level children
    ID_SEGMENT = 0x18538067,
    ID_SEEKHEAD = 0x114D9B74,
    ID_INFO = 0x1549A966,
    ID_TRACKS = 0x1654AE6B,
    ID_CUES = 0x1C53BB6B,
    ID_CLUSTER = 0x1F43B675,
    ID_TAGS = 0x1254C367,
    ID_ATTACHMENTS = 0x1941A469,
    ID_CHAPTERS = 0x1043A770,
    // SeekHead
    ID_SEEK = 0x4DBB,
    ID_SEEKID = 0x53AB,
    ID_SEEKPOSITION = 0x53AC,
    // Info
    ID_TIMECODESCALE = 0x2AD7B1,
    ID_DURATION = 0x4489,
    ID_DATEUTC = 0x4461,
    ID_TITLE = 0x7BA9,
    // Tracks
    ID_TRACKENTRY = 0xAE,
    ID_TRACKNUMBER = 0xD7,
    ID_TRACKTYPE = 0x83,
    ID_CODECID = 0x86,
    ID_CODECPRIVATE = 0x63A2,
    ID_NAME = 0x536E,
    ID_LANGUAGE = 0x22B59C,
    ID_DEFAULTDURATION = 0x23E383,
    ID_FLAGENABLED = 0xB9,
    ID_FLAGDEFAULT = 0x88,
    ID_FLAGFORCED = 0x55AA,
    ID_VIDEO = 0xE0,
    ID_PIXELWIDTH = 0xB0,
    ID_PIXELHEIGHT = 0xBA,
    ID_AUDIO = 0xE1,
    ID_SAMPLINGFREQUENCY = 0xB5,
    ID_CHANNELS = 0x9F,
    ID_CONTENTENCODINGS = 0x6D80,
    ID_CONTENTENCODING = 0x6240,
    ID_CONTENTCOMPRESSION = 0x5034,
    ID_CONTENTCOMPALGO = 0x4254,
    ID_CONTENTCOMPSETTINGS = 0x4255,
    ID_CONTENTENCRYPTION = 0x5035,
    // Cues
    ID_CUEPOINT = 0xBB,
    ID_CUETIME = 0xB3,
    ID_CUETRACKPOSITIONS = 0xB7,
    ID_CUETRACK = 0xF7,
    ID_CUECLUSTERPOSITION = 0xF1,
    ID_CUERELATIVEPOSITION = 0xF0,
    ID_CUEBLOCKNUMBER = 0x5378,
    ID_CUEDURATION = 0xB2,
    // Tags
    ID_TAG = 0x7373,
    ID_TARGETS = 0x63C0,
    ID_TARGETTYPEVALUE = 0x68CA,
    ID_SIMPLETAG = 0x67C8,
    ID_TAGNAME = 0x45A3,
    ID_TAGLANGUAGE = 0x447A,
    ID_TAGDEFAULT = 0x4484,
    ID_TAGSTRING = 0x4487,
    // Attachments
    ID_ATTACHEDFILE = 0x61A7,
    ID_FILEDESCRIPTION = 0x467E,
    ID_FILENAME = 0x466E,
    ID_FILEMIMETYPE = 0x4660,
    ID_FILEDATA = 0x465C,
    ID_FILEUID = 0x46AE,
    // Cluster
    ID_TIMECODE = 0xE7,
    ID_SILENTTRACKS = 0x5854,
    ID_SILENTTRACKNUMBER = 0x58D7,
    ID_POSITION = 0xA7,
    ID_PREVSIZE = 0xAB,
    ID_SIMPLEBLOCK = 0xA3,
    ID_BLOCKGROUP = 0xA0,
    ID_ENCRYPTEDBLOCK = 0xAF,
    // BlockGroup
    ID_BLOCK = 0xA1,
    ID_BLOCKVIRTUAL = 0xA2,
    ID_BLOCKADDITIONS = 0x75A1,
    ID_BLOCKMORE = 0xA6,
    ID_BLOCKADDID = 0xEE,
    ID_BLOCKADDITIONAL = 0xA5,
    ID_BLOCKDURATION = 0x9B,
    ID_REFERENCEPRIORITY = 0xFA,
    ID_REFERENCEBLOCK = 0xFB,
    ID_REFERENCEVIRTUAL = 0xFD,
    ID_CODECSTATE = 0xA4,
    ID_DISCARDPADDING = 0x75A2,
    ID_SLICES = 0x8E,
    ID_TIMESLICE = 0xE8,
    ID_LACENUMBER = 0xCC,
    ID_FRAMENUMBER = 0xCB,
    ID_BLOCKADDITIONID = 0xCD,
    ID_DELAY = 0xCE,
    ID_SLICEDURATION = 0xCF,
    ID_REFERENCEFRAME = 0xC8,
    ID_REFERENCEOFFSET = 0xC9,
    ID_REFERENCETIMESTAMP = 0xCA,
};

// The four-byte identifiers as they stand in the file, for scans that look
// for an element in raw bytes.
inline constexpr std::uint8_t kClusterIdBytes[4] = {0x1F, 0x43, 0xB6, 0x75};
inline constexpr std::uint8_t kCuesIdBytes[4] = {0x1C, 0x53, 0xBB, 0x6B};
// The Timecode, the first child of every Cluster but for a CRC-32 of it,
// which comes before everything where a writer adds one; each as its one
// byte, and the CRC-32's whole length (ID, a one-byte size of 4, the value).
inline constexpr std::uint8_t kTimecodeIdByte = 0xE7;
inline constexpr std::uint8_t kCrc32IdByte = 0xBF;
inline constexpr std::uint8_t kCrc32SizeByte = 0x84;
inline constexpr std::uint32_t kCrc32ElementBytes = 6;

static_assert(ID_CLUSTER == 0x1F43B675 && ID_CUES == 0x1C53BB6B && ID_TIMECODE == kTimecodeIdByte &&
              ID_CRC32 == kCrc32IdByte);

}  // namespace mkvid
