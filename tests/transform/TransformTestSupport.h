// Building blocks of the transform filter tests: video media types, I420
// pictures of known content, and a graph of push sources -> filter -> sink.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KVZTransformFilter.h"
#include "dshow/FilterGraph.h"
#include "dshow/Guids.h"
#include "dshowtest/CaptureSink.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/RawSampleSource.h"

inline CMediaType VideoType(const GUID& subtype, int width, int height, REFERENCE_TIME avgTime = 400000,
                            const GUID& format = FORMAT_VideoInfo, int bits = 12) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&format);
    BITMAPINFOHEADER* bmi = nullptr;
    if (format == FORMAT_VideoInfo) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        vih->AvgTimePerFrame = avgTime;
        bmi = &vih->bmiHeader;
    } else {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        vih->AvgTimePerFrame = avgTime;
        bmi = &vih->bmiHeader;
    }
    bmi->biSize = sizeof(BITMAPINFOHEADER);
    bmi->biWidth = width;
    bmi->biHeight = height;
    bmi->biPlanes = 1;
    bmi->biBitCount = static_cast<WORD>(bits);
    bmi->biSizeImage = static_cast<DWORD>(width * height * bits / 8);
    return mt;
}

// An I420 picture: luma `top` in the upper half and `bottom` in the lower, chroma u and v.
inline std::vector<BYTE> I420Picture(int width, int height, BYTE top, BYTE bottom, BYTE u = 128, BYTE v = 128) {
    std::vector<BYTE> picture(static_cast<size_t>(width * height * 3 / 2));
    const size_t half = static_cast<size_t>(width * height / 2);
    std::memset(picture.data(), top, half);
    std::memset(picture.data() + half, bottom, half);
    std::memset(picture.data() + width * height, u, static_cast<size_t>(width * height / 4));
    std::memset(picture.data() + width * height * 5 / 4, v, static_cast<size_t>(width * height / 4));
    return picture;
}

inline void AddFrames(CRawSampleSource* source, const std::vector<BYTE>& picture, int count, REFERENCE_TIME first,
                      REFERENCE_TIME length = 400000) {
    for (int i = 0; i < count; ++i) {
        source->samples.push_back(RawSample{picture, first + i * length, first + (i + 1) * length});
    }
}

struct TransformChain {
    static constexpr DWORD kEndOfStreamLimitMs = 90000;  // below the test time-out

    ComRef<CFilterGraph> graph;
    ComRef<CKVZTransformFilter> filter;
    ComRef<CRawSampleSource> source[2];
    ComRef<CCaptureSink> sink;

    // `sinkObject`, `filterObject`: a sink or filter of the test's own (this
    // takes its reference), else a plain one.
    explicit TransformChain(BREVANT_MODE mode, CCaptureSink* sinkObject = nullptr,
                            CKVZTransformFilter* filterObject = nullptr) {
        CFilterGraph* raw = nullptr;
        EXPECT_EQ(CFilterGraph::Create(&raw), S_OK);
        *&graph = raw;
        HRESULT hr = S_OK;
        *&filter = filterObject != nullptr ? filterObject : MakeObject<CKVZTransformFilter>(nullptr, &hr);
        EXPECT_EQ(hr, S_OK);
        *&source[0] = MakeObject<CRawSampleSource>();
        *&source[1] = MakeObject<CRawSampleSource>();
        *&sink = sinkObject != nullptr ? sinkObject : MakeObject<CCaptureSink>();
        filter->SetBrevantMode(mode);
        graph->AddFilter(filter.get(), L"KVZ Transform");
        graph->AddFilter(sink.get(), L"Sink");
    }

    // Connects source n to "Video n+1" with the given type.
    void ConnectInput(int n, const CMediaType& type) {
        source[n]->offered.push_back(type);
        graph->AddFilter(source[n].get(), n == 0 ? L"Source 1" : L"Source 2");
        // The source sizes its buffers from its samples when it connects: one of a whole picture.
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
        source[n]->samples.push_back(RawSample{std::vector<BYTE>(vih->bmiHeader.biSizeImage)});
        ASSERT_EQ(graph->ConnectDirect(source[n]->GetPin(0), filter->GetPin(n), nullptr), S_OK);
        source[n]->samples.clear();
    }

    // Connects the output to the sink, which takes only `subtype`.
    void ConnectOutput(const GUID& subtype) {
        CMediaType wanted(&MEDIATYPE_Video);
        wanted.SetSubtype(&subtype);
        sink->accepted.push_back(wanted);
        ASSERT_EQ(graph->ConnectDirect(filter->GetPin(2), sink->GetPin(0), nullptr), S_OK);
    }

    // Runs until the sink has seen end of stream, then stops. The limit only
    // catches a hung graph: a slow machine (sanitizers, parallel jobs) must
    // not stop the sources early and make pictures look lost.
    void RunToEnd() {
        const size_t ends = sink->Count(CaptureEntry::EndOfStream);
        ASSERT_EQ(graph->Run(), S_OK);
        const BOOL ended = sink->WaitUntil(
            [ends](const std::vector<CaptureEntry>& log) {
                size_t seen = 0;
                for (const CaptureEntry& e : log)
                    if (e.kind == CaptureEntry::EndOfStream) ++seen;
                return seen > ends;
            },
            kEndOfStreamLimitMs);
        ASSERT_EQ(graph->Stop(), S_OK);
        ASSERT_TRUE(ended) << "no end of stream within " << kEndOfStreamLimitMs << " ms";
    }

    std::vector<CaptureEntry> Samples() {
        std::vector<CaptureEntry> samples;
        for (CaptureEntry& e : sink->Log())
            if (e.kind == CaptureEntry::Sample) samples.push_back(std::move(e));
        return samples;
    }

    std::vector<GraphEvent> EventsOf(LONG code) {
        std::vector<GraphEvent> found;
        for (const GraphEvent& e : graph->Events())
            if (e.code == code) found.push_back(e);
        return found;
    }
};

// Luma at (x, y) of an I420 output picture of the given width.
inline int LumaAt(const std::vector<BYTE>& picture, int width, int x, int y) {
    return picture[static_cast<size_t>(y * width + x)];
}
