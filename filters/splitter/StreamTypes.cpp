/*
 * Turns what a container reader found out about a stream into DirectShow media types, and writes
 * the matching facts into the stream's record. H.264 start-code bytes go through
 * SetSequenceHeaderFromAnnexB, which finds the parameter sets, reads the SPS and joins both sets
 * into a SEQ_HEADER. SetPictureAspect then has to run before SetH264Type, which copies the aspect
 * and the joined header into the format block. AAC and MP3 take one step each, filling type and
 * record together. Nothing is kept between calls: results land in the media type, the records and
 * the caller's copy of the record.
 */
#include "StreamTypes.h"

#include <algorithm>
#include <cstring>

#include "SplitterRules.h"
#include "dshow/Guids.h"
#include "util/BitReader.h"
#include "util/NalUnitIterator.h"
#include "util/StringHelpers.h"

namespace streamtypes {

REFERENCE_TIME FractionFrameTime(const SPLITTER_STREAM& stream) {
    if (stream.ulFrameRateNum != 0 && stream.ulFrameRateDen != 0) {
        // Adding 0.5 rounds to the nearest 100 ns unit instead of cutting off: 30000/1001 gives
        // 333666.67, stored as 333667.
        return REFERENCE_TIME(double(stream.ulFrameRateDen) / double(stream.ulFrameRateNum) * 10000000.0 + 0.5);
    }
    return stream.rtInitialFrameDuration;
}

bool ReadSps(const std::uint8_t* payload, std::size_t length, kvzparse::KVZVideoFormat& format) {
    try {
        // The parser reports damage by throwing BitstreamErr_t, which becomes false here; an
        // exception of another type still reaches the caller.
        kvzparse::ParseSequenceParameterSet(payload, length, format);
    } catch (BitstreamErr_t) {
        return false;
    }
    return true;
}

HRESULT SetMpeg2VideoFormat(CMediaType& mt, const MPEG2VIDEOINFO& info, const BYTE* seq, ULONG seqSize) {
    // The size is counted up to dwSequenceHeader because the structure already declares one DWORD
    // of it; sizeof would count those four bytes twice. The caller must have set
    // info.cbSequenceHeader to seqSize, as it is copied unchanged.
    BYTE* block = mt.AllocFormatBuffer(ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + seqSize);
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq, seqSize);
    return S_OK;
}

HRESULT SetH264Type(CMediaType& mt, const kvzparse::SEQ_HEADER& seq, ULONG seqSize, const H264Picture& picture) {
    mt.SetSubtype(picture.subtype);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    mt.bFixedSizeSamples = picture.wholeSamples ? TRUE : FALSE;
    mt.bTemporalCompression = picture.wholeSamples ? FALSE : TRUE;
    mt.lSampleSize = 1;
    MPEG2VIDEOINFO info{};
    // Without rectangles both stay all zero from the initialisation of info.
    if (picture.rectangles) {
        info.hdr.rcSource = {0, 0, picture.width, picture.height};
        info.hdr.rcTarget = info.hdr.rcSource;
    }
    info.hdr.AvgTimePerFrame = picture.frameTime;
    info.hdr.dwInterlaceFlags = picture.interlaceFlags;
    info.hdr.dwPictAspectRatioX = DWORD(seq.nAspectX);
    info.hdr.dwPictAspectRatioY = DWORD(seq.nAspectY);
    BITMAPINFOHEADER& bitmap = info.hdr.bmiHeader;
    bitmap.biSize = 40;
    bitmap.biWidth = picture.width;
    bitmap.biHeight = picture.height;
    bitmap.biPlanes = 1;
    bitmap.biBitCount = 24;
    bitmap.biCompression = picture.fourcc;
    bitmap.biSizeImage = picture.imageSize;
    bitmap.biXPelsPerMeter = seq.nXPelsPerMeter;
    bitmap.biYPelsPerMeter = seq.nYPelsPerMeter;
    // The same seqSize is stated here and used to copy from seq.SeqHeader, so that joined header
    // must be filled first. SequenceOfSets alone does not fill it.
    info.cbSequenceHeader = seqSize;
    info.dwProfile = DWORD(seq.nProfile);
    if (picture.statesLevel) info.dwLevel = DWORD(seq.nLevel);
    info.dwFlags = picture.flags;
    return SetMpeg2VideoFormat(mt, info, seq.SeqHeader, seqSize);
}

void SetPictureAspect(kvzparse::SEQ_HEADER& seq, VIDEO_MODE mode) {
    const splitrules::Aspect aspect = splitrules::PictureAspect(mode, seq.nWidth);
    seq.nAspectX = aspect.x;
    seq.nAspectY = aspect.y;
}

void TakeSpsFrameRate(IStreamRecords& records, int streamIndex, const kvzparse::KVZVideoFormat& format,
                      SPLITTER_STREAM& stream) {
    // A fraction with either half zero counts as no rate, so a rate known earlier, say from the
    // container, stays in both the record and the copy.
    if (format.ulFrameRateNum == 0 || format.ulFrameRateDen == 0) return;
    stream.ulFrameRateNum = format.ulFrameRateNum;
    stream.ulFrameRateDen = format.ulFrameRateDen;
    // The caller's stream is only a copy, so the record needs its own update or the two would
    // disagree.
    records.SetStreamFrameRate(streamIndex, stream.ulFrameRateNum, stream.ulFrameRateDen);
}

kvzparse::SEQ_HEADER SequenceOfSets(const kvzparse::KVZVideoFormat& format, const std::uint8_t* sps,
                                    std::size_t spsLength, const std::uint8_t* pps, std::size_t ppsLength) {
    kvzparse::SEQ_HEADER seq{};
    seq.nProfile = format.nProfile;
    // The size of the picture the decoder gives out (see nDisplayWidth).
    seq.nWidth = format.nDisplayWidth;
    seq.nHeight = format.nDisplayHeight;
    seq.fFrameRate = format.fFrameRate;
    seq.nLevel = format.nLevel;
    seq.bInterlaced = format.bInterlaced;
    seq.nSPSSize = std::int32_t(spsLength);
    seq.nPPSSize = std::int32_t(ppsLength);
    std::memcpy(seq.SPS, sps, spsLength);
    std::memcpy(seq.PPS, pps, ppsLength);
    return seq;
}

HRESULT SetRawAacType(IStreamRecords& records, int stream, CMediaType& mt, std::uint32_t channels,
                      std::uint32_t sampleRate, const std::uint8_t* config, size_t configSize) {
    // The configuration goes into two record fields and the format block, so it is cut once to
    // what the smaller field holds and all three get the same length. A 2-byte configuration gives
    // cbSize 2 and a block of 18 + 2 bytes.
    configSize = std::min({configSize, sizeof(SPLITTER_STREAM::audioConfig), sizeof(SPLITTER_STREAM::pConfigData)});
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0xFF;
    wfx.nChannels = WORD(channels);
    wfx.nSamplesPerSec = sampleRate;
    wfx.wBitsPerSample = 16;
    // Block size and byte rate are those of 16-bit PCM: 2 channels at 48000 Hz give 4 and 192000.
    wfx.nBlockAlign = WORD(wfx.nChannels * 2);
    wfx.nAvgBytesPerSec = DWORD(wfx.nBlockAlign) * wfx.nSamplesPerSec;
    wfx.cbSize = WORD(configSize);
    // The record is filled before the block is allocated, so it keeps these values even when
    // E_OUTOFMEMORY is returned.
    records.SetStreamAudioFormat(stream, wfx, config, INT(configSize));
    records.SetStreamConfigData(stream, config, INT(configSize));
    mt.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = 1;
    BYTE* block = mt.AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + configSize));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, &wfx, sizeof(WAVEFORMATEX));
    if (configSize > 0) std::memcpy(block + sizeof(WAVEFORMATEX), config, configSize);
    return S_OK;
}

bool Mp3LayoutOffered(std::uint32_t channels, std::uint32_t sampleRate) {
    // SetMp3Type writes two channels whatever the track has, so the layout has to be checked here
    // before it is called.
    return channels == 2 && (sampleRate == 44100 || sampleRate == 32000);
}

std::wstring Mp3LayoutRefusal(std::uint32_t channels, std::uint32_t sampleRate) {
    return L"its MP3 sound is " + std::to_wstring(channels) + (channels == 1 ? L" channel" : L" channels") + L" at " +
           std::to_wstring(sampleRate) + L" Hz; the player plays MP3 sound only in stereo at 44100 or 32000 Hz";
}

std::wstring SoundCodingRefusal(const std::string& coding) {
    const std::string shown = ShownName(coding, "an unnamed coding");
    // Widens the name char by char, without decoding multibyte text. The named string keeps both
    // iterators on the same object.
    return L"its sound is coded as " + std::wstring(shown.begin(), shown.end()) +
           L"; the player plays AAC and MP3 sound only";
}

HRESULT SetMp3Type(IStreamRecords& records, int stream, CMediaType& mt, DWORD sampleRate) {
    // A local copy, because its audioConfig is handed back to the records below and must live
    // through those calls.
    const SPLITTER_STREAM record = records.StreamRecord(stream);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0x55;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = sampleRate;
    wfx.nAvgBytesPerSec = sampleRate * 4;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;
    mt.SetSubtype(&MEDIASUBTYPE_MP3);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = TRUE;
    mt.lSampleSize = kAudioSampleSize;
    if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx))) return E_OUTOFMEMORY;
    // Reached only once the type holds its format, so a failed allocation leaves the record as it
    // was. The setter takes format and configuration together, so the existing configuration is
    // passed back with the new format.
    records.SetStreamAudioFormat(stream, wfx, record.audioConfig, record.nAudioConfigSize);
    records.SetStreamConfigData(stream, record.pConfigData, 0);
    return S_OK;
}

std::wstring MissingSetsRefusal() {
    return L"its H.264 video holds no sequence and picture parameter sets (SPS and PPS) where the recording keeps "
           L"them: no picture can be decoded without them";
}

std::wstring DamagedSpsRefusal() {
    return L"the sequence parameter set (SPS) of its H.264 video is damaged: no picture can be decoded without it";
}

std::wstring OversizeSetsRefusal(std::size_t spsLength, std::size_t ppsLength) {
    return L"the parameter sets of its H.264 video are larger than the player takes (SPS of " +
           std::to_wstring(spsLength) + L" bytes, at most " + std::to_wstring(sizeof(kvzparse::SEQ_HEADER::SPS)) +
           L"; PPS of " + std::to_wstring(ppsLength) + L" bytes, at most " +
           std::to_wstring(sizeof(kvzparse::SEQ_HEADER::PPS)) + L")";
}

HRESULT SetSequenceHeaderFromAnnexB(IStreamRecords& records, int streamIndex, const std::vector<std::uint8_t>& bytes,
                                    SPLITTER_STREAM& stream, std::wstring* why) {
    std::wstring unused;
    std::wstring& reason = why != nullptr ? *why : unused;
    CNalUnitIterator units;
    units.Data = bytes.data();
    units.Size = bytes.size();
    units.FindStartCode();
    const std::uint8_t* sps = nullptr;
    const std::uint8_t* pps = nullptr;
    size_t spsLength = 0, ppsLength = 0;
    // A later set replaces an earlier one, and the walk ends at the first slice (type 5 or 1).
    // With SPS A, PPS A, SPS B, PPS B, slice, the B sets are taken; sets after the slice are not
    // looked at.
    while (units.NextNalUnit()) {
        const size_t length = units.Position - units.UnitHeader;
        if (units.NalUnitType == 7) {
            // Points into bytes at the NAL header byte, so the length counts that byte too.
            sps = bytes.data() + units.UnitHeader;
            spsLength = length;
        } else if (units.NalUnitType == 8) {
            pps = bytes.data() + units.UnitHeader;
            ppsLength = length;
        } else if (units.NalUnitType == 5 || units.NalUnitType == 1) {
            break;
        }
    }
    if (sps == nullptr || pps == nullptr) {
        reason = MissingSetsRefusal();
        return E_UNEXPECTED;
    }
    // Must come before SequenceOfSets, which copies both sets into fixed arrays without checking
    // their lengths.
    if (spsLength > sizeof(kvzparse::SEQ_HEADER::SPS) || ppsLength > sizeof(kvzparse::SEQ_HEADER::PPS)) {
        reason = OversizeSetsRefusal(spsLength, ppsLength);
        return E_UNEXPECTED;
    }
    kvzparse::KVZVideoFormat format;
    // The length test runs first: an SPS of one byte is only its NAL header and leaves no payload
    // to read.
    if (spsLength < 2 || !ReadSps(sps + 1, spsLength - 1, format)) {
        reason = DamagedSpsRefusal();
        return E_UNEXPECTED;
    }
    // The first write to the records or to stream; each refusal above returns with both unchanged.
    TakeSpsFrameRate(records, streamIndex, format, stream);
    kvzparse::SEQ_HEADER seq = SequenceOfSets(format, sps, spsLength, pps, ppsLength);
    static const std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    BYTE* out = seq.SeqHeader;
    // Layout for an SPS of 20 bytes and a PPS of 4: start code at 0, SPS at 4, start code at 24,
    // PPS at 28, 32 bytes in all.
    std::memcpy(out, kStartCode, 4);
    std::memcpy(out + 4, sps, spsLength);
    std::memcpy(out + 4 + spsLength, kStartCode, 4);
    std::memcpy(out + 8 + spsLength, pps, ppsLength);
    seq.nSeqHeaderSize = std::int32_t(spsLength + ppsLength + 8);
    stream.seqHeader = seq;
    // The picture size comes from the caller's stream, not from the SPS, so it must be set there
    // before this call.
    records.SetStreamVideoFormat(streamIndex, seq, stream.nPictureWidth, stream.nPictureHeight);
    return S_OK;
}

}  // namespace streamtypes
