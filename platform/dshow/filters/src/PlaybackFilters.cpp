/*
 * Describes a set of playback filters in constant tables and registers them for in-process
 * creation. A template row pairs a class with its creation function and a setup entry, and the
 * setup entry leads on to the pins and their media types. RegisterPlaybackFilters walks the rows
 * at compile time, giving each registered row a creation function of its own, while
 * PlaybackFilterTemplates hands the same table to a caller. The tables point at one another, so a
 * change in one has to be matched in the counts and rows that refer to it.
 */
#include "dshowfilters/PlaybackFilters.h"

#include "com/Library.h"
#include "dshow/FilterSetup.h"
#include "dshow/Guids.h"
#include "dshowfilters/AudioDecoderFilter.h"
#include "dshowfilters/AudioRenderer.h"
#include "dshowfilters/DeinterlaceFilter.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilters/VideoRenderer.h"

namespace {

// The first field is the WAVE format tag and the rest the fixed tail shared by subtypes made from
// such tags: 0x0002 is Microsoft ADPCM, 0x0011 below is IMA ADPCM.
BP_DEFINE_GUID(kSubtypeMsAdpcm, 0x00000002, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
BP_DEFINE_GUID(kSubtypeImaAdpcm, 0x00000011, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

const AMOVIESETUP_MEDIATYPE kCompressedVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1},
                                                  {&MEDIATYPE_Video, &MEDIASUBTYPE_H264}};
// MEDIASUBTYPE_NULL works as a wildcard in a filter's setup: video of whatever subtype matches.
const AMOVIESETUP_MEDIATYPE kAnyVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kCompressedAudio[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3},
    {&MEDIATYPE_Audio, &kSubtypeMsAdpcm},       {&MEDIATYPE_Audio, &kSubtypeImaAdpcm},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// The number before each type list is its length, written by hand: 2 for kCompressedVideo, 5 for
// kCompressedAudio. A type added to a list without raising the number is not announced, and a
// number too high makes a reader run past the array.
const AMOVIESETUP_PIN kVideoDecoderPins[] = {
    {L"In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kCompressedVideo},
    {L"Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kAnyVideo},
};
const AMOVIESETUP_PIN kAudioDecoderPins[] = {
    {L"In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 5, kCompressedAudio},
    {L"Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kPcm},
};
const AMOVIESETUP_PIN kDeinterlacePins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kAnyVideo},
    {L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kAnyVideo},
};
// The first TRUE marks the input as rendered, so the data ends here and no output pin is declared.
const AMOVIESETUP_PIN kAudioRendererPins[] = {
    {L"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kPcm},
};
const AMOVIESETUP_PIN kVideoRendererPins[] = {
    {L"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kAnyVideo},
};

// The video decoders are inserted by the player by name; the audio decoder
// may also be chosen by the graph (audio rendered without a decoder of the
// player's choosing). The default video renderer is the one the graph picks
// for pictures; VMR-7 exists for creation by class only.
const AMOVIESETUP_FILTER kQhiSetup = {&CLSID_QhiFfdshow, kQhiFfdshowName, MERIT_DO_NOT_USE, 2, kVideoDecoderPins};
// The 2 before the pin table is again a hand-kept length. The three video decoder entries share
// one pin table, so a change to it alters what all three announce.
const AMOVIESETUP_FILTER kQHVideoSetup = {&CLSID_QHVideoDecoder, kQHVideoDecoderName, MERIT_DO_NOT_USE, 2,
                                          kVideoDecoderPins};
const AMOVIESETUP_FILTER kMpeg2Setup = {&CLSID_CMPEG2VidDecoderDS, kCMPEG2VidDecoderName, MERIT_DO_NOT_USE, 2,
                                        kVideoDecoderPins};
const AMOVIESETUP_FILTER kAudioDecoderSetup = {&CLSID_QHAudioDecoder, kQHAudioDecoderName, MERIT_NORMAL, 2,
                                               kAudioDecoderPins};
const AMOVIESETUP_FILTER kFieldmixSetup = {&CLSID_Fieldmix, kFieldmixName, MERIT_DO_NOT_USE, 2, kDeinterlacePins};
const AMOVIESETUP_FILTER kAudioRendererSetup = {&CLSID_DSoundRender, L"DirectSound Audio Renderer", MERIT_PREFERRED,
                                                1, kAudioRendererPins};
const AMOVIESETUP_FILTER kVideoRendererSetup = {&CLSID_VideoRendererDefault, L"Video Renderer", MERIT_PREFERRED, 1,
                                                kVideoRendererPins};
const AMOVIESETUP_FILTER kMixingSetup = {&CLSID_VideoMixingRenderer, L"Video Mixing Renderer", MERIT_DO_NOT_USE, 1,
                                         kVideoRendererPins};

// Row order matters: RegisterFrom leaves out row 0 by its index, so a row put in front of it would
// go unregistered and the present first one would be registered. The nullptr column is the
// optional init routine, which no row uses.
const CFactoryTemplate kTemplates[] = {
    {kQhiFfdshowName, &CLSID_QhiFfdshow, &CVideoDecoderFilter::CreateQhiFfdshow, nullptr, &kQhiSetup},
    {kQHVideoDecoderName, &CLSID_QHVideoDecoder, &CVideoDecoderFilter::CreateQHVideoDecoder, nullptr, &kQHVideoSetup},
    {kCMPEG2VidDecoderName, &CLSID_CMPEG2VidDecoderDS, &CVideoDecoderFilter::CreateCMPEG2VidDecoder, nullptr,
     &kMpeg2Setup},
    {kQHAudioDecoderName, &CLSID_QHAudioDecoder, &CAudioDecoderFilter::CreateInstance, nullptr, &kAudioDecoderSetup},
    {kFieldmixName, &CLSID_Fieldmix, &CDeinterlaceFilter::CreateInstance, nullptr, &kFieldmixSetup},
    {L"DirectSound Audio Renderer", &CLSID_DSoundRender, &CAudioRenderer::CreateInstance, nullptr,
     &kAudioRendererSetup},
    {L"Video Renderer", &CLSID_VideoRendererDefault, &CVideoRenderer::CreateDefault, nullptr, &kVideoRendererSetup},
    {L"Video Mixing Renderer", &CLSID_VideoMixingRenderer, &CVideoRenderer::CreateMixing, nullptr, &kMixingSetup},
};
constexpr int kCount = int(sizeof(kTemplates) / sizeof(kTemplates[0]));

// The row number is part of the function's type because the creation signature has no argument to
// carry it: CreateAt<3> builds from row 3 and nothing else.
template <int I>
HRESULT CreateAt(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
    return bpcom::CreateFromTemplate(kTemplates[I], pUnkOuter, riid, ppv);
}

template <int I>
void RegisterFrom() {
    // Ends the recursion: with 8 rows, RegisterFrom<8> compiles to an empty body, and the
    // discarded branch never names a ninth row.
    if constexpr (I < kCount) {
        if (I != 0) {  // "qhi-ffdshow" is never created through a registration
            bpcom::RegisterInProcessClass(*kTemplates[I].m_ClsID, &CreateAt<I>);
            // The cast relies on each row pointing at an AMOVIESETUP_FILTER; a row added without
            // one would need a test here.
            RegisterFilterSetup(static_cast<const AMOVIESETUP_FILTER*>(kTemplates[I].m_pSetupData));
        }
        RegisterFrom<I + 1>();
    }
}

}  // namespace

// The table has static storage, so the caller must not free it. It includes row 0, which is not
// registered, and a null count is allowed.
const CFactoryTemplate* PlaybackFilterTemplates(int* count) {
    if (count != nullptr) *count = kCount;
    return kTemplates;
}

HRESULT RegisterPlaybackFilters() {
    RegisterFrom<0>();
    return S_OK;
}
