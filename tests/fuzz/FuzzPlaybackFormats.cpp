// The format blocks and samples the playback decoders take from upstream:
// a video or audio media type built from the input (its first byte picks the
// format type) and, for H.264, the input as a sample to re-frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dshowfilters/AudioDecoderFilter.h"
#include "dshowfilters/VideoCodecSetup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const GUID* formats[] = {&FORMAT_MPEG2Video, &FORMAT_VideoInfo, &FORMAT_VideoInfo2, &FORMAT_WaveFormatEx};
    const uint8_t pick = data[0];
    CMediaType mt(pick & 4 ? &MEDIATYPE_Audio : &MEDIATYPE_Video);
    mt.SetSubtype(pick & 8 ? &MEDIASUBTYPE_AVC1 : &MEDIASUBTYPE_H264);
    mt.SetFormatType(formats[pick & 3]);
    mt.SetFormat(data + 1, ULONG(size - 1));

    VideoCodecSetup video;
    ParseVideoCodecSetup(mt, &video);
    AudioCodecSetup audio;
    ParseAudioCodecSetup(mt, &audio);

    std::vector<uint8_t> out;
    const int lengths[] = {0, 1, 2, 4};
    if (H264ToAnnexB(data + 1, size - 1, lengths[(pick >> 4) & 3], &out)) H264HasPicture(out.data(), out.size());
    return 0;
}
