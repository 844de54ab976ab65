// The deinterlacer ("Fieldmix") on libavfilter's yadif: one progressive
// picture per interlaced picture, in the picture format it was given.
// Switched off (IFieldmix::EnableDeinterlacing FALSE) it passes pictures
// through unchanged.
// It takes the decoder's pictures at their own size (their planes, see
// PictureSample.h), which may differ from the size of its media type, and
// scales to the type only after deinterlacing: a picture scaled while its
// two fields are woven has each line blended from lines of both.
#pragma once

#include <deque>
#include <string>

#include "dshowfilters/AvHandles.h"
#include "dshowfilters/Fieldmix.h"
#include "dshowfilters/PictureWriter.h"
#include "dshowfilters/SimpleTransformFilter.h"

class CDeinterlaceFilter : public CSimpleTransformFilter, public IFieldmix {
public:
    explicit CDeinterlaceFilter(LPUNKNOWN pUnk);
    ~CDeinterlaceFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFieldmix
    HRESULT IsActive(BOOL* pbActive) override;
    HRESULT EnableDeinterlacing(BOOL bEnable) override;
    HRESULT InitializeLogging(const WCHAR* pszLogPath) override;

    HRESULT CheckInputType(const CMediaType* pmt) override;
    HRESULT SetInputType(const CMediaType* pmt) override;
    HRESULT CheckOutputType(const CMediaType* pmt) override;
    HRESULT SetOutputType(const CMediaType* pmt) override;
    HRESULT GetOutputType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    bool ReadsPicturePlanes() const override { return true; }

    HRESULT StartStreaming() override;
    void StopStreaming() override;
    HRESULT Process(IMediaSample* pSample) override;
    HRESULT Drain() override;
    void Discard() override;

private:
    HRESULT BuildGraph();
    // Points m_in at the sample's picture: the decoder's planes at their own
    // size where it gave them, else the buffer in the input type's layout.
    bool TakePicture(IMediaSample* pSample);
    HRESULT PullFrames();
    HRESULT DeliverPicture(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop);

    struct Times {
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        bool shown;  // false: a preroll picture, only the one after it looks back on it
    };

    PictureLayout m_inLayout;
    PictureLayout m_outLayout;
    bool m_topFieldFirst = true;  // field order of the media type, for pictures that do not give theirs
    std::atomic<bool> m_enabled{true};
    bool m_graphEnabled = false;  // the state the running graph was built for
    int m_graphWidth = 0;         // the picture size it was built for
    int m_graphHeight = 0;
    std::wstring m_logPath;
    AvFilterGraphPtr m_graph;
    AVFilterContext* m_source = nullptr;  // owned by m_graph
    AVFilterContext* m_sink = nullptr;
    AvFramePtr m_in;
    AvFramePtr m_out;
    CPictureWriter m_writer;
    std::deque<Times> m_times;  // of the pictures inside the filter, oldest first
    int64_t m_nextPts = 0;
    bool m_discontinuity = true;
};
