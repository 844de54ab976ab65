// The header metadata of a recording as the source filter read it from the
// recording's XML side file (or, for a RurOv AVI file, from its headers).
// A plain record without pointers: the source filter, the splitter and the
// player copy it whole. Texts are NUL-terminated UTF-8 cut to 511 bytes.
#pragma once

#include <cstdint>

constexpr int XMLDATA3_TEXT_SIZE = 512;

struct CXMLData3 {
    char szOfficer[XMLDATA3_TEXT_SIZE];
    char szUnit[XMLDATA3_TEXT_SIZE];
    char szStart[XMLDATA3_TEXT_SIZE];  // YYYYMMDDhhmmss as written
    char szStop[XMLDATA3_TEXT_SIZE];
    std::int64_t llStartTime;  // file time (100 ns since 1601), 0 when not given
    std::int64_t llStopTime;
    std::int32_t nChannelFps[2];
    std::int32_t nChannelBitrate[2];
    char szOfficerId[XMLDATA3_TEXT_SIZE];
    std::int32_t nCategory;
    char szCategoryName[XMLDATA3_TEXT_SIZE];
    bool bContinuation;
    std::int32_t nDtsDst;  // -1 when absent
    char szDtsTz[XMLDATA3_TEXT_SIZE];
    char szFirmware[XMLDATA3_TEXT_SIZE];
    std::int32_t nPreFps;
    std::int32_t nPreBitrate;
    char szDvrId[XMLDATA3_TEXT_SIZE];
    std::int32_t nMetric;  // -1 when absent
    std::int32_t nWidth[3];   // pre-video, channel 1, channel 2
    std::int32_t nHeight[3];
    std::uint32_t nRecordEventReason;
    std::int64_t llRecordEventTime;
    std::int64_t llSecureMediaLength;
    std::int64_t llSecureMediaOffset;
    std::int64_t llSecurePremediaLength;
    std::int64_t llSecurePremediaOffset;
    std::int32_t nSequence;
    bool bStealth;
    std::int32_t nStopEventReason;
    std::int32_t nTrace;
    char szFileName[XMLDATA3_TEXT_SIZE];
    char szFileDate[XMLDATA3_TEXT_SIZE];
    char szFromIp[XMLDATA3_TEXT_SIZE];
    char szFromUsr[XMLDATA3_TEXT_SIZE];
    std::uint32_t nPriority;
    std::uint32_t nAudio;
    std::uint32_t nFrames;
    double dFrameRate;
    std::uint32_t nDuration;
    std::uint32_t nVideoStart;
    std::uint32_t nVideoBufferSize;
    std::uint32_t nAviIdx;      // offset of the AVI "idx1" chunk in the recording
    std::uint32_t nAviIdxSize;  // its data size
    std::uint32_t nAudioScale;
    std::uint32_t nAudioRate;
    std::uint32_t nAudioStart;
    std::uint32_t nAudioLength;
    std::uint32_t nAudioBufferSize;
    char szComments[XMLDATA3_TEXT_SIZE];
    // The record has kept one size (7,384 bytes) across every release; the
    // tail keeps it so that copies made by size stay compatible.
    std::uint8_t reserved[8];
};

static_assert(sizeof(CXMLData3) == 7384, "CXMLData3 is copied by its fixed size");
