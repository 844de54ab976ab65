/*
 * Maps a video mode to the shared format object of its container, and gives the base class answers
 * that refuse a frame step a format does not override.
 */
#include "IndexFormat.h"

const CIndexFormat* IndexFormatOf(VIDEO_MODE mode) {
    switch (ContainerOf(mode)) {
        case Container::Kvz: return &KvzIndexFormat();
        case Container::RurOv: return &RurOvIndexFormat();
        case Container::Matroska: return &MkvIndexFormat();
        case Container::Mp4: return &Mp4IndexFormat();
        case Container::Undefined: break;
    }
    return nullptr;
}

// Refuses without writing to the outputs; a format whose StepsOverChunkList returns true must
// override it.
HRESULT CIndexFormat::StepOverChunks(bool, const std::vector<AVI_CHUNK_INFO>&, REFERENCE_TIME, FrameDurationMap*,
                                     REFERENCE_TIME*, REFERENCE_TIME*) const {
    return E_UNEXPECTED;
}

HRESULT CIndexFormat::AskFrames(IKVZIndexer&, const FrameListRequest&, SAFEARRAY**, const char**) const {
    return E_UNEXPECTED;
}
