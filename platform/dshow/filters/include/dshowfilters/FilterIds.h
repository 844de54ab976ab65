// Class identifiers and names under which the playback filters of this
// folder are registered: the player creates its outside decoders, the
// deinterlacer and the renderers by these.
#pragma once

#include "win32/Types.h"

// Video decoder candidates, in the order the player tries them.
BP_DEFINE_GUID(CLSID_QhiFfdshow, 0x04FE9017, 0xF873, 0x410E, 0x87, 0x1E, 0xAB, 0x91, 0x66, 0x1A, 0x4E, 0xF7);
BP_DEFINE_GUID(CLSID_QHVideoDecoder, 0x415ECE6D, 0x3D1E, 0x470C, 0xA1, 0x36, 0x26, 0x4B, 0xA4, 0x71, 0x5B, 0x8D);
BP_DEFINE_GUID(CLSID_CMPEG2VidDecoderDS, 0x212690FB, 0x83E5, 0x4526, 0x8F, 0xD7, 0x74, 0x47, 0x8B, 0x79, 0x39, 0xCD);

BP_DEFINE_GUID(CLSID_Fieldmix, 0xDB3E2B31, 0x51F4, 0x4E9D, 0xB1, 0x66, 0xC9, 0xEC, 0x09, 0xC7, 0xCF, 0x3C);
BP_DEFINE_GUID(CLSID_QHAudioDecoder, 0xCBF71E4E, 0xE15C, 0x403D, 0xAB, 0x3D, 0x21, 0x21, 0x68, 0xE2, 0xA4, 0x99);

// Renderers: the audio renderer and the two video renderers the player allows.
BP_DEFINE_GUID(CLSID_DSoundRender, 0x79376820, 0x07D0, 0x11CF, 0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67);
BP_DEFINE_GUID(CLSID_VideoMixingRenderer, 0xB87BEB7B, 0x8D29, 0x423F, 0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75,
               0xAC);
BP_DEFINE_GUID(CLSID_VideoRendererDefault, 0x6BC1CFFA, 0x8FC1, 0x4261, 0xAC, 0x22, 0xCF, 0xB4, 0xCC, 0x38, 0xDB,
               0x50);

inline constexpr const wchar_t* kQhiFfdshowName = L"qhi-ffdshow";
inline constexpr const wchar_t* kQHVideoDecoderName = L"QHVideoDecoder";
inline constexpr const wchar_t* kCMPEG2VidDecoderName = L"CMPEG2VidDecoderDS";
inline constexpr const wchar_t* kFieldmixName = L"Fieldmix";
inline constexpr const wchar_t* kQHAudioDecoderName = L"QHAudioDecoder";
inline constexpr const wchar_t* kAudioRendererName = L"Audio Renderer";
inline constexpr const wchar_t* kVideoRendererName = L"Video Renderer";
