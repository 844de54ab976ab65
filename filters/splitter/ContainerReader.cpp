#include "ContainerReader.h"

#include "AviContainerReader.h"
#include "KvzContainerReader.h"
#include "MkvContainerReader.h"
#include "Mp4ContainerReader.h"
#include "dshow/Guids.h"

std::unique_ptr<CContainerReader> CreateContainerReader(VIDEO_MODE mode, IContainerReaderHost& host) {
    switch (ContainerOf(mode)) {
        case Container::Mp4: return std::make_unique<CMp4ContainerReader>(host);
        case Container::Matroska: return std::make_unique<CMkvContainerReader>(host);
        case Container::RurOv: return std::make_unique<CAviContainerReader>(host);
        case Container::Kvz:
        case Container::Undefined: break;
    }
    return std::make_unique<CKvzContainerReader>(host);
}

HRESULT CContainerReader::DescribeStream(int stream, StreamInfo* pInfo) {
    const bool video = stream <= VIDEO_STREAM2;
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(video ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
    const HRESULT hr = video ? BuildVideoType(stream, mt) : BuildAudioType(stream, mt);
    pInfo->mediaTypes.assign(1, mt);
    return hr;
}

bool CContainerReader::NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry) {
    if (!ListEntrySpan(m_nextEntry, pBegin, pEnd)) return false;
    *pEntry = int(m_nextEntry++);
    return true;
}

void CContainerReader::ComputeStartOffset() {
    const SPLITTER_STREAM video1 = m_host.StreamRecord(VIDEO_STREAM1);
    LONGLONG offset = video1.llStartOffset;
    for (int stream = VIDEO_STREAM2; stream < kSplitterStreamCount; ++stream) {
        const SPLITTER_STREAM record = m_host.StreamRecord(stream);
        if (!IsStreamPresent(record, stream)) continue;
        if (record.rtStreamStart >= video1.rtStreamStart && record.llStartOffset < offset) offset = record.llStartOffset;
    }
    m_llFirstMediaOffset = offset;
}

void CContainerReader::ClearOutputPins() {
    for (CSplitterOutputPin*& pin : m_pOutputPins) pin = nullptr;
}

void CContainerReader::SetOutputPin(int stream, CSplitterOutputPin* pPin) {
    if (stream >= 0 && stream < 4) m_pOutputPins[stream] = pPin;
}

CSplitterOutputPin* CContainerReader::OutputPin(int stream) const {
    return (stream >= 0 && stream < 4) ? m_pOutputPins[stream] : nullptr;
}

void CContainerReader::SetEndOfStream(BOOL bEndOfStream) {
    std::lock_guard<std::mutex> lock(m_csEndOfStream);
    m_bEndOfStream = bEndOfStream;
}

BOOL CContainerReader::IsEndOfStream() {
    std::lock_guard<std::mutex> lock(m_csEndOfStream);
    return m_bEndOfStream;
}

void CContainerReader::ArmFrameStep(bool bPrevious, const std::map<REFERENCE_TIME, REFERENCE_TIME>& frames) {
    std::lock_guard<std::mutex> lock(m_csFrameStep);
    if (bPrevious) {
        m_prevFrames = frames;
        m_bPrevFramesPending = TRUE;
    } else {
        m_nextFrames = frames;
        m_bNextFramesPending = TRUE;
    }
}

REFERENCE_TIME CContainerReader::FrameTime(int stream, int, VIDEO_MODE mode) {
    if (mode > MP4_FHD_VIDEO_MODE) return 0;
    SPLITTER_STREAM record = m_host.StreamRecord(stream);
    if (record.ulFrameRateNum == 0 || record.ulFrameRateDen == 0) {
        if (!DefaultFrameRate(mode, &record.ulFrameRateNum, &record.ulFrameRateDen)) return 0;
        m_host.SetStreamFrameRate(stream, record.ulFrameRateNum, record.ulFrameRateDen);
    }
    return REFERENCE_TIME(double(record.ulFrameRateDen) / double(record.ulFrameRateNum) * 10000000.0);
}
