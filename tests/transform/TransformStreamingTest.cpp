// Pictures through a running graph: conversion, adjustment, row pitch,
// picture-in-picture, snapshots, metadata timing and graph events.
#include <algorithm>
#include <atomic>

#include "KVZEvents.h"
#include "TransformTestSupport.h"
#include "com/SafeArray.h"
#include "com/TaskMem.h"
#include "dshow/ShownPicture.h"
#include "dshow/VfwErrors.h"
#include "win32/Strings.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr REFERENCE_TIME kSecond = 10000000;

}  // namespace

TEST(TransformStreaming, I420AndYV12ComeOutAsI420) {
    struct Case {
        const GUID* subtype;
        BYTE first, second;  // chroma planes in the input's order
        BYTE u, v;           // expected in the output
    };
    const Case cases[] = {{&MEDIASUBTYPE_I420, 90, 170, 90, 170}, {&MEDIASUBTYPE_YV12, 170, 90, 90, 170}};
    for (const Case& c : cases) {
        TransformChain chain(KVZ_MODE);
        chain.ConnectInput(0, VideoType(*c.subtype, kW, kH));
        chain.ConnectOutput(MEDIASUBTYPE_I420);
        AddFrames(chain.source[0].get(), I420Picture(kW, kH, 50, 200, c.first, c.second), 3, 0);
        chain.RunToEnd();
        const std::vector<CaptureEntry> samples = chain.Samples();
        ASSERT_EQ(samples.size(), 3u);
        const std::vector<BYTE>& out = samples.back().data;
        ASSERT_EQ(out.size(), static_cast<size_t>(kW * kH * 3 / 2));
        // Default levels leave the picture as it was (within rounding).
        EXPECT_NEAR(LumaAt(out, kW, 10, 10), 50, 3);
        EXPECT_NEAR(LumaAt(out, kW, 10, kH - 10), 200, 3);
        EXPECT_NEAR(out[static_cast<size_t>(kW * kH)], c.u, 4);
        EXPECT_NEAR(out[static_cast<size_t>(kW * kH * 5 / 4)], c.v, 4);
        EXPECT_EQ(samples.back().start, 2 * 400000);
        EXPECT_EQ(chain.sink->Count(CaptureEntry::EndOfStream), 1u);
    }
}

TEST(TransformStreaming, BrightnessChangesOnlyItsInput) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    chain.filter->SetVideoProcAmpStream(1);
    chain.filter->Set(VideoProcAmp_Brightness, 100, VideoProcAmp_Flags_Manual);  // input 1: not shown here
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 80, 80), 1, 0);
    chain.RunToEnd();
    ASSERT_EQ(chain.Samples().size(), 1u);
    EXPECT_NEAR(LumaAt(chain.Samples()[0].data, kW, 100, 100), 80, 3);

    TransformChain brighter(KVZ_MODE);
    brighter.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    brighter.ConnectOutput(MEDIASUBTYPE_I420);
    brighter.filter->Set(VideoProcAmp_Brightness, 75, VideoProcAmp_Flags_Manual);  // brightness 0.50
    AddFrames(brighter.source[0].get(), I420Picture(kW, kH, 80, 80), 1, 0);
    brighter.RunToEnd();
    ASSERT_EQ(brighter.Samples().size(), 1u);
    EXPECT_GT(LumaAt(brighter.Samples()[0].data, kW, 100, 100), 80 + 60);
}

// A filter whose adjustment graph cannot be built, as with an FFmpeg filter
// library that lacks "eq".
class CUnadjustableFilter : public CKVZTransformFilter {
public:
    CUnadjustableFilter(LPUNKNOWN unk, HRESULT* hr) : CKVZTransformFilter(unk, hr) {}

protected:
    std::string AdjustmentOf(int) override { return "no-such-filter"; }
};

// Pictures that cannot be adjusted are not shown, and that is told once,
// with a reason the player gives: the usual picture (one pass) and one that
// is scaled first (the general way).
TEST(TransformStreaming, PicturesThatCannotBeAdjustedAreToldOnce) {
    const struct {
        const char* what;
        int width, height;
    } cases[] = {{"one pass", kW, kH}, {"scaled first", 720, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = S_OK;
        TransformChain chain(KVZ_MODE, nullptr, MakeObject<CUnadjustableFilter>(nullptr, &hr));
        chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, c.width, c.height));
        chain.ConnectOutput(MEDIASUBTYPE_I420);
        AddFrames(chain.source[0].get(), I420Picture(c.width, c.height, 80, 80), 3, 0);
        chain.RunToEnd();
        EXPECT_TRUE(chain.Samples().empty());
        const std::vector<GraphEvent> aborts = chain.EventsOf(EC_ERRORABORT);
        ASSERT_EQ(aborts.size(), 1u);
        EXPECT_EQ(HRESULT(aborts[0].param1), E_FAIL);
        IKVZFailureReport* report = nullptr;
        ASSERT_EQ(chain.filter->QueryInterface(IID_IKVZFailureReport, reinterpret_cast<void**>(&report)), S_OK);
        BSTR reason = nullptr;
        ASSERT_EQ(report->GetFailureReason(&reason), S_OK);
        const std::wstring text = reason;
        SysFreeString(reason);
        report->Release();
        EXPECT_NE(text.find(L"camera 1 could not be adjusted"), std::wstring::npos) << WideToUtf8(text);
        EXPECT_NE(text.find(L"\"eq\""), std::wstring::npos) << WideToUtf8(text);
    }
}

TEST(TransformStreaming, YV12OutputAtTheRendererRowPitch) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    constexpr int kPitch = 768;
    chain.sink->offered.push_back(VideoType(MEDIASUBTYPE_YV12, kPitch, kH));
    chain.sink->SetTryMyTypesFirst(true);
    ASSERT_EQ(chain.graph->ConnectDirect(chain.filter->GetPin(2), chain.sink->GetPin(0), nullptr), S_OK);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 50, 200, 90, 170), 1, 0);
    chain.RunToEnd();
    const std::vector<CaptureEntry> samples = chain.Samples();
    ASSERT_EQ(samples.size(), 1u);
    const std::vector<BYTE>& out = samples[0].data;
    ASSERT_EQ(out.size(), static_cast<size_t>(kPitch * kH * 3 / 2));
    EXPECT_NEAR(out[kW - 1], 50, 3);                          // last pixel of row 0
    EXPECT_NEAR(out[static_cast<size_t>(kPitch * (kH - 1))], 200, 3);  // row 479 starts at the pitch
    const size_t vPlane = static_cast<size_t>(kPitch * kH);
    const size_t uPlane = vPlane + static_cast<size_t>(kPitch / 2 * kH / 2);
    EXPECT_NEAR(out[vPlane], 170, 4);  // V first
    EXPECT_NEAR(out[uPlane + kPitch / 2], 90, 4);
}

TEST(TransformStreaming, FormatChangeAfterConnectionIsHonouredSafely) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.sink->offered.push_back(VideoType(MEDIASUBTYPE_YV12, 768, kH));
    chain.sink->SetTryMyTypesFirst(true);
    ASSERT_EQ(chain.graph->ConnectDirect(chain.filter->GetPin(2), chain.sink->GetPin(0), nullptr), S_OK);
    // The renderer asks for a narrower pitch, then for a wider one than its buffers hold.
    const CMediaType narrower = VideoType(MEDIASUBTYPE_YV12, 704, kH);
    EXPECT_EQ(chain.filter->OutputPin()->QueryAccept(&narrower), S_OK);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 50, 200), 2, 0);
    chain.RunToEnd();
    std::vector<CaptureEntry> samples = chain.Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].data.size(), static_cast<size_t>(704 * kH * 3 / 2));

    const CMediaType wider = VideoType(MEDIASUBTYPE_YV12, 1024, kH);
    EXPECT_EQ(chain.filter->OutputPin()->QueryAccept(&wider), S_OK);
    const size_t before = chain.Samples().size();
    chain.RunToEnd();
    // Buffers too small for the new pitch: nothing is written past them and nothing half-written is shown.
    EXPECT_EQ(chain.Samples().size(), before);
}

TEST(TransformStreaming, HdSecondCameraIsPillarboxed) {
    TransformChain chain(KVZ_HD_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, 1280, 720));
    chain.ConnectInput(1, VideoType(MEDIASUBTYPE_I420, 960, 720));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    ASSERT_EQ(chain.filter->SetActiveStream(0, 77 * kSecond, 1), S_OK);
    // The first camera sends nothing here: any sample of it would take the switch signal.
    AddFrames(chain.source[1].get(), I420Picture(960, 720, 180, 180), 3, 0);
    chain.RunToEnd();
    const std::vector<CaptureEntry> samples = chain.Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (const CaptureEntry& sample : samples) {
        EXPECT_EQ(LumaAt(sample.data, 1280, 100, 300), 16);   // left bar
        EXPECT_NEAR(LumaAt(sample.data, 1280, 640, 300), 180, 3);
        EXPECT_EQ(LumaAt(sample.data, 1280, 1200, 300), 16);  // right bar
    }
    size_t segments = 0;
    for (const CaptureEntry& e : chain.sink->Log())
        if (e.kind == CaptureEntry::NewSegment && e.stop == 77 * kSecond) ++segments;
    EXPECT_EQ(segments, 1u);  // the switch's segment, once
    const std::vector<GraphEvent> playing = chain.EventsOf(EC_STREAM_PLAYING);
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(playing[0].param1, 1);
}

TEST(TransformStreaming, CameraNotShownIsDropped) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectInput(1, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    ASSERT_EQ(chain.filter->SetActiveStream(0, kSecond, 1), S_OK);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 60, 60), 3, 0);
    AddFrames(chain.source[1].get(), I420Picture(kW, kH, 180, 180), 3, 0);
    chain.RunToEnd();
    ASSERT_EQ(chain.Samples().size(), 3u);
    for (const CaptureEntry& sample : chain.Samples()) EXPECT_NEAR(LumaAt(sample.data, kW, 10, 10), 180, 3);
    EXPECT_EQ(chain.source[0]->results, std::vector<HRESULT>(3, S_FALSE));
    EXPECT_EQ(chain.source[1]->results, std::vector<HRESULT>(3, S_OK));
}

TEST(TransformStreaming, PictureInPictureInsetBottomRight) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH, 400000));
    chain.ConnectInput(1, VideoType(MEDIASUBTYPE_I420, kW, kH, 400000));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    chain.filter->SetStreamTimeRange(1, 0, 1000 * kSecond);  // lets the last inset stand in
    chain.filter->SetPictureInPictureMode(PIP_BOTTOM_RIGHT_SMALL);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 60, 60), 20, 0);
    // Inset pictures each cover a second (the sources do not run in real time).
    AddFrames(chain.source[1].get(), I420Picture(kW, kH, 200, 200), 4, 0, kSecond);
    chain.RunToEnd();
    const std::vector<CaptureEntry> samples = chain.Samples();
    ASSERT_EQ(samples.size(), 20u);  // the first input paces the output
    bool inset = false;
    for (const CaptureEntry& sample : samples) {
        EXPECT_NEAR(LumaAt(sample.data, kW, 100, 100), 60, 4);
        EXPECT_NEAR(LumaAt(sample.data, kW, 473, 400), 60, 4);  // just left of the inset
        inset = inset || std::abs(LumaAt(sample.data, kW, 474 + 80, 354 + 60) - 200) <= 4;
    }
    EXPECT_TRUE(inset);
    // The composed picture is the snapshot, inset included.
    BITMAPINFOHEADER* image = nullptr;
    REFERENCE_TIME time = 0;
    ASSERT_EQ(chain.filter->GetCurrentImage(&image, &time, FALSE), S_OK);
    CoTaskMemFree(image);
}

TEST(TransformStreaming, PictureInPictureWithOneCameraShowsItAlone) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    chain.filter->SetPictureInPictureMode(PIP_TOP_LEFT_LARGE);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 60, 60), 2, 0);
    chain.RunToEnd();
    ASSERT_EQ(chain.Samples().size(), 2u);
    EXPECT_NEAR(LumaAt(chain.Samples()[1].data, kW, 50, 50), 60, 3);
}

TEST(TransformStreaming, SnapshotOfTheLastPicture) {
    TransformChain chain(KVZ_MODE);
    BITMAPINFOHEADER* image = nullptr;
    REFERENCE_TIME time = 0;
    EXPECT_EQ(chain.filter->GetCurrentImage(&image, &time, FALSE), E_UNEXPECTED);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 40, 220), 2, 3 * kSecond);
    chain.RunToEnd();
    for (BOOL reverse : {FALSE, TRUE}) {
        ASSERT_EQ(chain.filter->GetCurrentImage(&image, &time, reverse), S_OK);
        EXPECT_EQ(time, 3 * kSecond + 400000);
        EXPECT_EQ(image->biSize, 40u);
        EXPECT_EQ(image->biWidth, kW);
        EXPECT_EQ(image->biHeight, kH);
        EXPECT_EQ(image->biBitCount, 24);
        EXPECT_EQ(image->biSizeImage, static_cast<DWORD>(kW * kH * 3));
        const BYTE* first = reinterpret_cast<const BYTE*>(image + 1);
        // Dark top, bright bottom: the first row in the block is the top unless reversed.
        if (reverse) EXPECT_GT(first[0], 180);
        else EXPECT_LT(first[0], 80);
        CoTaskMemFree(image);
    }
}

// The snapshot of a picture shown alone is read from the output sample it
// went out in: the same picture while the graph holds it and once stopped,
// and stopping lets the sample go, so the output can connect again with
// buffers of another size.
TEST(TransformStreaming, SnapshotOfTheOutputSampleOutlivesTheStop) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 40, 220, 90, 170), 2, 0);
    ASSERT_EQ(chain.graph->Run(), S_OK);
    ASSERT_TRUE(chain.sink->WaitUntil(
        [](const std::vector<CaptureEntry>& log) {
            for (const CaptureEntry& e : log)
                if (e.kind == CaptureEntry::EndOfStream) return true;
            return false;
        },
        TransformChain::kEndOfStreamLimitMs));
    const auto image = [&] {
        BITMAPINFOHEADER* header = nullptr;
        REFERENCE_TIME time = 0;
        EXPECT_EQ(chain.filter->GetCurrentImage(&header, &time, FALSE), S_OK);
        if (header == nullptr) return std::vector<BYTE>{};
        const BYTE* pixels = reinterpret_cast<const BYTE*>(header + 1);
        std::vector<BYTE> bytes(pixels, pixels + header->biSizeImage);
        CoTaskMemFree(header);
        return bytes;
    };
    const std::vector<BYTE> running = image();
    ASSERT_EQ(running.size(), static_cast<size_t>(kW * kH * 3));
    EXPECT_LT(running[0] + running[1] + running[2], 3 * 90);  // the dark top row first
    ASSERT_EQ(chain.graph->Stop(), S_OK);
    EXPECT_EQ(image(), running);

    ASSERT_EQ(chain.graph->Disconnect(chain.filter->GetPin(2)), S_OK);
    ASSERT_EQ(chain.graph->Disconnect(chain.sink->GetPin(0)), S_OK);
    chain.sink->accepted.clear();
    chain.ConnectOutput(MEDIASUBTYPE_YV12);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 40, 220, 90, 170), 1, kSecond);
    chain.RunToEnd();
    EXPECT_EQ(image(), running);
}

// A renderer that tells which picture it has on its screen.
class CShowingSink final : public CCaptureSink, public IShownPicture {
public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IShownPicture) return GetInterface(static_cast<IShownPicture*>(this), ppv);
        return CCaptureSink::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT WaitForPausedPicture(REFERENCE_TIME, DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetShownMediaTime(REFERENCE_TIME* time) override {
        *time = shown;
        return S_OK;
    }
    std::atomic<REFERENCE_TIME> shown{-1};
};

// While the graph runs, the latest picture output waits in the renderer for
// its time and the screen still shows the one before it: the snapshot is
// the picture the renderer shows, with its time; the latest when it shows
// neither or cannot tell. The same once stopped. Read from the output
// sample (a picture of the output's size) and from the filter's own copy (a
// scaled one).
TEST(TransformStreaming, SnapshotIsThePictureOnTheScreen) {
    constexpr REFERENCE_TIME kFirst = 5 * kSecond, kSecondPicture = kFirst + 400000;
    for (const int width : {kW, kW / 2}) {
        SCOPED_TRACE("input width " + std::to_string(width));
        auto* showing = MakeObject<CShowingSink>();
        TransformChain chain(KVZ_MODE, showing);
        chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, width, width * 3 / 4));
        chain.ConnectOutput(MEDIASUBTYPE_I420);
        AddFrames(chain.source[0].get(), I420Picture(width, width * 3 / 4, 30, 30), 1, kFirst);
        AddFrames(chain.source[0].get(), I420Picture(width, width * 3 / 4, 230, 230), 1, kSecondPicture);
        ASSERT_EQ(chain.graph->Run(), S_OK);
        ASSERT_TRUE(chain.sink->WaitUntil(
            [](const std::vector<CaptureEntry>& log) {
                return std::any_of(log.begin(), log.end(),
                                   [](const CaptureEntry& e) { return e.kind == CaptureEntry::EndOfStream; });
            },
            TransformChain::kEndOfStreamLimitMs));
        struct Case {
            REFERENCE_TIME shown;  // what the renderer says it shows
            REFERENCE_TIME time;   // the snapshot's
            bool bright;
        };
        const Case cases[] = {{kFirst, kFirst, false}, {kSecondPicture, kSecondPicture, true},
                              {-1, kSecondPicture, true}, {kFirst - 1, kSecondPicture, true}};
        for (const bool stopped : {false, true}) {
            if (stopped) {
                ASSERT_EQ(chain.graph->Stop(), S_OK);
            }
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(stopped ? "stopped" : "running") + ", shown " + std::to_string(c.shown));
                showing->shown = c.shown;
                BITMAPINFOHEADER* image = nullptr;
                REFERENCE_TIME time = 0;
                ASSERT_EQ(chain.filter->GetCurrentImage(&image, &time, FALSE), S_OK);
                EXPECT_EQ(time, c.time);
                EXPECT_EQ(image->biWidth, kW);
                const BYTE* pixels = reinterpret_cast<const BYTE*>(image + 1);
                const size_t middle = (static_cast<size_t>(kH / 2) * kW + kW / 2) * 3;
                if (c.bright) {
                    EXPECT_GT(pixels[middle], 200);
                } else {
                    EXPECT_LT(pixels[middle], 60);
                }
                CoTaskMemFree(image);
            }
        }
    }
}

TEST(TransformStreaming, MetaDataAnnouncedWithItsPicture) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    CKVZMetaData record{};
    const int tag = 1;
    for (REFERENCE_TIME t : {kSecond, 2 * kSecond}) chain.filter->AddMetaData(&record, &t, &tag);
    chain.source[0]->samples.push_back(RawSample{I420Picture(kW, kH, 0, 0), 15 * kSecond / 10, 16 * kSecond / 10});
    chain.source[0]->samples.push_back(RawSample{I420Picture(kW, kH, 0, 0), 25 * kSecond / 10, 26 * kSecond / 10});
    chain.RunToEnd();
    const std::vector<GraphEvent> updates = chain.EventsOf(EC_METADATA_UPDATE);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].param1, kSecond);
    EXPECT_EQ(updates[0].param2, 0);
    EXPECT_EQ(updates[1].param1, 2 * kSecond);
    // The 1.0 s record was never taken: announcing 2.0 s dropped it, so the map stays bounded.
    CKVZMetaData out{};
    REFERENCE_TIME outTime = 0;
    int outTag = 0;
    EXPECT_EQ(chain.filter->GetMetaData(kSecond, &out, &outTime, &outTag), E_FAIL);
    EXPECT_EQ(chain.filter->GetMetaData(2 * kSecond, &out, &outTime, &outTag), S_OK);
}

// A seek back can bring the record of a time already announced into the
// map again before the player has answered that announcement (its events
// run behind). The late answer must not take it: it is the record of the
// picture at that time after the seek, which would otherwise show none.
TEST(TransformStreaming, ARecordAnnouncedBeforeASeekIsTakenOnlyForItsPictureAfterIt) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    CKVZMetaData before{}, after{}, second{};
    before.ulSpeed = 10;
    after.ulSpeed = 20;
    second.ulSpeed = 99;
    const int tag = 7;
    const REFERENCE_TIME time = kSecond;
    const RawSample picture{I420Picture(kW, kH, 0, 0), 15 * kSecond / 10, 16 * kSecond / 10};
    ASSERT_EQ(chain.filter->AddMetaData(&before, &time, &tag), S_OK);
    chain.source[0]->samples = {picture};
    chain.RunToEnd();
    ASSERT_EQ(chain.EventsOf(EC_METADATA_UPDATE).size(), 1u);

    ASSERT_EQ(chain.filter->SetMediaTime(0, 0), S_OK);  // the seek back, that announcement still unanswered
    ASSERT_EQ(chain.filter->AddMetaData(&after, &time, &tag), S_OK);
    ASSERT_EQ(chain.filter->AddMetaData(&second, &time, &tag), S_OK);
    CKVZMetaData out{};
    REFERENCE_TIME outTime = 0;
    int outTag = 0;
    EXPECT_EQ(chain.filter->GetMetaData(time, &out, &outTime, &outTag), E_FAIL);

    chain.source[0]->samples = {picture};
    chain.RunToEnd();
    ASSERT_EQ(chain.EventsOf(EC_METADATA_UPDATE).size(), 2u);
    ASSERT_EQ(chain.filter->GetMetaData(time, &out, &outTime, &outTag), S_OK);
    EXPECT_EQ(out.ulSpeed, 20u);  // the first record of a time stays
    EXPECT_EQ(outTime, time);
    EXPECT_EQ(outTag, tag);
    EXPECT_EQ(chain.filter->GetMetaData(time, &out, &outTime, &outTag), E_FAIL);  // taken once
}

// A decoder that gives each picture out as soon as it has it may hand the
// picture on before the splitter, reading on, has passed the picture's
// record. The record of the picture shown (the latest at or before it) is
// told when it comes; a later picture's, an older one than that told, one
// for a picture decoded only to reach a seek's target, and any after a seek
// before its picture, are not.
TEST(TransformStreaming, ARecordComingAfterThePictureShownIsToldThen) {
    CKVZMetaData record{};
    const int tag = 1;
    const auto told = [](TransformChain& chain) {
        std::vector<REFERENCE_TIME> keys;
        for (const GraphEvent& e : chain.EventsOf(EC_METADATA_UPDATE)) keys.push_back(e.param1);
        return keys;
    };
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    chain.source[0]->samples.push_back(RawSample{I420Picture(kW, kH, 0, 0), 15 * kSecond / 10, 16 * kSecond / 10});
    chain.RunToEnd();
    ASSERT_EQ(chain.Samples().size(), 1u);
    ASSERT_TRUE(told(chain).empty());
    for (REFERENCE_TIME t : {2 * kSecond, kSecond, kSecond / 2, 12 * kSecond / 10})
        ASSERT_EQ(chain.filter->AddMetaData(&record, &t, &tag), S_OK);
    EXPECT_EQ(told(chain), (std::vector<REFERENCE_TIME>{kSecond, 12 * kSecond / 10}));
    CKVZMetaData out{};
    REFERENCE_TIME outTime = 0;
    int outTag = 0;
    EXPECT_EQ(chain.filter->GetMetaData(12 * kSecond / 10, &out, &outTime, &outTag), S_OK);
    ASSERT_EQ(chain.filter->SetMediaTime(0, 0), S_OK);  // a seek: no picture of it shown yet
    const REFERENCE_TIME again = kSecond;
    ASSERT_EQ(chain.filter->AddMetaData(&record, &again, &tag), S_OK);
    EXPECT_EQ(told(chain).size(), 2u);

    // Decoded only to reach the seek's target, which lies 2 s on: its stream
    // time ends before the segment's start.
    TransformChain target(KVZ_MODE);
    target.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    target.ConnectOutput(MEDIASUBTYPE_I420);
    ASSERT_EQ(target.filter->SetMediaTime(2 * kSecond, 0), S_OK);
    target.source[0]->samples.push_back(RawSample{I420Picture(kW, kH, 0, 0), -5 * kSecond / 10, -4 * kSecond / 10});
    target.RunToEnd();
    ASSERT_EQ(target.filter->AddMetaData(&record, &kSecond, &tag), S_OK);
    const REFERENCE_TIME before = 15 * kSecond / 10;
    ASSERT_EQ(target.filter->AddMetaData(&record, &before, &tag), S_OK);
    EXPECT_TRUE(told(target).empty());
}

// A recording whose records are missing for a stretch: the record told
// before it (announced again while not taken, as the player here never
// takes one) is withdrawn once, at the first picture it no longer
// describes: further than twice the usual spacing of the records as they
// came, or a second when no spacing is seen yet. A record that comes after its
// picture further back than that is not told.
TEST(TransformStreaming, ARecordFromBeforeAStretchWithoutRecordsIsWithdrawn) {
    constexpr REFERENCE_TIME kFrame = kSecond / 10;
    struct Case {
        const char* label;
        std::vector<REFERENCE_TIME> records;
        std::vector<REFERENCE_TIME> pictures;
        std::vector<REFERENCE_TIME> told;  // in order, -1 for "none"
    };
    const Case cases[] = {
        {"records every frame, then none for a second",
         {0, kFrame, 2 * kFrame, 14 * kFrame, 15 * kFrame},
         {0, kFrame, 2 * kFrame, 3 * kFrame, 4 * kFrame, 5 * kFrame, 14 * kFrame, 15 * kFrame},
         {0, kFrame, 2 * kFrame, 2 * kFrame, 2 * kFrame, -1, 14 * kFrame, 15 * kFrame}},
        {"the first picture after a seek lies in the stretch: the records before it are too old",
         {0, kFrame, 2 * kFrame, 14 * kFrame},
         {5 * kFrame, 14 * kFrame},
         {14 * kFrame}},
        {"one record, then none: good for a second",
         {0},
         {0, 5 * kFrame, 10 * kFrame, 11 * kFrame, 12 * kFrame},
         {0, 0, 0, -1}},
        {"records a second apart carry over",
         {0, kSecond, 2 * kSecond},
         {0, 5 * kFrame, 10 * kFrame, 15 * kFrame, 20 * kFrame, 25 * kFrame},
         {0, 0, kSecond, kSecond, 2 * kSecond, 2 * kSecond}},
        {"no record at all: nothing to withdraw", {}, {0, kSecond, 3 * kSecond}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransformChain chain(KVZ_MODE);
        chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
        chain.ConnectOutput(MEDIASUBTYPE_I420);
        CKVZMetaData record{};
        const int tag = 1;
        for (REFERENCE_TIME t : c.records) ASSERT_EQ(chain.filter->AddMetaData(&record, &t, &tag), S_OK);
        for (REFERENCE_TIME t : c.pictures)
            chain.source[0]->samples.push_back(RawSample{I420Picture(kW, kH, 0, 0), t, t + kFrame});
        chain.RunToEnd();
        std::vector<REFERENCE_TIME> told;
        for (const GraphEvent& e : chain.graph->Events()) {
            if (e.code == EC_METADATA_UPDATE) told.push_back(e.param1);
            if (e.code == EC_METADATA_NONE) told.push_back(-1);
        }
        EXPECT_EQ(told, c.told);
    }

    // A record that comes after its picture, later than the record it would
    // replace is good for: not told.
    TransformChain late(KVZ_MODE);
    late.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    late.ConnectOutput(MEDIASUBTYPE_I420);
    late.source[0]->samples.push_back(RawSample{I420Picture(kW, kH, 0, 0), 3 * kSecond, 3 * kSecond + kFrame});
    late.RunToEnd();
    CKVZMetaData record{};
    const int tag = 1;
    const REFERENCE_TIME old = kSecond;
    ASSERT_EQ(late.filter->AddMetaData(&record, &old, &tag), S_OK);
    EXPECT_TRUE(late.EventsOf(EC_METADATA_UPDATE).empty());
}

// While a backward step searches, the picture a seek leads to is held back:
// not output, its record not told, the snapshot and the current time not
// changed, only its time answered. Let go, it is shown as any other; a flush
// (the next seek) or a stop drops it and frees the streaming thread.
TEST(TransformStreaming, APictureHeldForAStepIsShownOnlyWhenLetGo) {
    enum Ending { LetGo, Flushed, Stopped };
    struct Case {
        const char* name;
        Ending ending;
    };
    for (const Case& c : {Case{"let go", LetGo}, Case{"flushed", Flushed}, Case{"stopped", Stopped}}) {
        SCOPED_TRACE(c.name);
        TransformChain chain(KVZ_MODE);
        chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
        chain.ConnectOutput(MEDIASUBTYPE_I420);
        CKVZMetaData record{};
        const int tag = 1;
        ASSERT_EQ(chain.filter->AddMetaData(&record, &kSecond, &tag), S_OK);
        chain.source[0]->samples.push_back(RawSample{I420Picture(kW, kH, 90, 90), 15 * kSecond / 10, 16 * kSecond / 10});
        REFERENCE_TIME held = -1;
        EXPECT_EQ(chain.filter->GetHeldPicture(0, &held), S_FALSE);
        ASSERT_EQ(chain.filter->HoldStepPictures(TRUE), S_OK);
        ASSERT_EQ(chain.graph->Run(), S_OK);
        ASSERT_EQ(chain.filter->GetHeldPicture(TransformChain::kEndOfStreamLimitMs, &held), S_OK);
        EXPECT_EQ(held, 15 * kSecond / 10);
        EXPECT_EQ(chain.Samples().size(), 0u);
        EXPECT_TRUE(chain.EventsOf(EC_METADATA_UPDATE).empty());
        REFERENCE_TIME time = -1;
        ASSERT_EQ(chain.filter->GetCurrentMediaTime(&time), S_OK);
        EXPECT_EQ(time, 0);
        BITMAPINFOHEADER* image = nullptr;
        EXPECT_EQ(chain.filter->GetCurrentImage(&image, &time, FALSE), E_UNEXPECTED) << "a snapshot of it";

        if (c.ending == LetGo) {
            ASSERT_EQ(chain.filter->HoldStepPictures(FALSE), S_OK);
            ASSERT_TRUE(chain.sink->WaitUntil(
                [](const std::vector<CaptureEntry>& log) {
                    return std::any_of(log.begin(), log.end(),
                                       [](const CaptureEntry& e) { return e.kind == CaptureEntry::EndOfStream; });
                },
                TransformChain::kEndOfStreamLimitMs));
        } else if (c.ending == Flushed) {
            CKVZTransformInputPin* pin = chain.filter->InputPin(0);
            ASSERT_EQ(pin->BeginFlush(), S_OK);
            ASSERT_EQ(pin->EndFlush(), S_OK);
        }
        // Stopping returns with the streaming thread free in every case.
        ASSERT_EQ(chain.graph->Stop(), S_OK);
        const bool shown = c.ending == LetGo;
        EXPECT_EQ(chain.Samples().size(), shown ? 1u : 0u);
        EXPECT_EQ(chain.EventsOf(EC_METADATA_UPDATE).size(), shown ? 1u : 0u);
        ASSERT_EQ(chain.filter->GetCurrentMediaTime(&time), S_OK);
        EXPECT_EQ(time, shown ? 15 * kSecond / 10 : 0);
        const HRESULT snapshot = chain.filter->GetCurrentImage(&image, &time, FALSE);
        EXPECT_EQ(snapshot, shown ? S_OK : E_UNEXPECTED);
        if (snapshot == S_OK) CoTaskMemFree(image);
        EXPECT_EQ(chain.filter->GetHeldPicture(0, &held), S_FALSE);
    }
}

TEST(TransformStreaming, MediaTimeAndFileEvents) {
    TransformChain chain(NON_STREAMING_MP4_SD_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, 720, 480));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    SAFEARRAY* old = SafeArrayCreateVector(VT_I8, 0, 2);
    SAFEARRAY* times = SafeArrayCreateVector(VT_I8, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        LONGLONG value = i * 600 * kSecond;
        SafeArrayPutElement(times, &i, &value);
        if (i < 2) SafeArrayPutElement(old, &i, &value);
    }
    ASSERT_EQ(chain.filter->SetInterviewRoomModeFileStartTimes(old), S_OK);
    ASSERT_EQ(chain.filter->SetInterviewRoomModeFileStartTimes(times), S_OK);  // replaces, never appends
    SafeArrayDestroy(old);
    SafeArrayDestroy(times);
    ASSERT_EQ(chain.filter->SetMediaTime(5 * kSecond, kSecond), S_OK);
    const std::vector<BYTE> picture = I420Picture(720, 480, 0, 0);
    for (REFERENCE_TIME t : {10 * kSecond, 700 * kSecond - 4 * kSecond, 1300 * kSecond})
        chain.source[0]->samples.push_back(RawSample{picture, t, t + 400000});
    chain.RunToEnd();
    EXPECT_EQ(chain.EventsOf(EC_MEDIA_TIME_SET).size(), 1u);
    EXPECT_TRUE(chain.EventsOf(EC_METADATA_UPDATE).empty());  // not a KVZ mode
    const std::vector<GraphEvent> files = chain.EventsOf(EC_FILE_CHANGED);
    ASSERT_EQ(files.size(), 2u);  // media times 14 s, 700 s, 1304 s
    EXPECT_EQ(files[0].param1, 1);
    EXPECT_EQ(*reinterpret_cast<const REFERENCE_TIME*>(files[0].param2), 600 * kSecond);
    EXPECT_EQ(files[1].param1, 2);
    REFERENCE_TIME now = 0;
    chain.filter->GetCurrentMediaTime(&now);
    EXPECT_EQ(now, 1304 * kSecond);
}

TEST(TransformStreaming, EachInputReportsTheOtherOnce) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectInput(1, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 60, 60), 3, 0);
    AddFrames(chain.source[1].get(), I420Picture(kW, kH, 60, 60), 3, 0);
    chain.RunToEnd();
    const std::vector<GraphEvent> detected = chain.EventsOf(EC_STREAM_DETECTED);
    ASSERT_EQ(detected.size(), 2u);
    EXPECT_NE(detected[0].param1, detected[1].param1);
    EXPECT_EQ(*reinterpret_cast<const REFERENCE_TIME*>(detected[0].param2), -1);

    // Rearming allows one more report of that input; the other stays reported.
    ASSERT_EQ(chain.filter->SetStreamDetectionTime(0, TRUE, -1), S_OK);
    ASSERT_EQ(chain.filter->SetStreamDetectionTime(1, FALSE, -1), S_OK);
    chain.RunToEnd();
    const std::vector<GraphEvent> again = chain.EventsOf(EC_STREAM_DETECTED);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].param1, 0);
}

TEST(TransformStreaming, InsetCameraPacingDrawsItselfOverTheMainPicture) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH, 400000));
    chain.ConnectInput(1, VideoType(MEDIASUBTYPE_I420, kW, kH, 333333));  // shorter frames: paces the output
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    chain.filter->SetStreamTimeRange(0, 0, 1000 * kSecond);
    chain.filter->SetPictureInPictureMode(PIP_TOP_LEFT_LARGE);
    // The main camera's pictures each cover a second (the sources do not run
    // in real time): the pacing camera finds one for most of its pictures.
    AddFrames(chain.source[0].get(), I420Picture(kW, kH, 60, 60), 4, 0, kSecond);
    AddFrames(chain.source[1].get(), I420Picture(kW, kH, 200, 200), 60, 0, 333333);
    chain.RunToEnd();
    const std::vector<CaptureEntry> samples = chain.Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_LE(samples.size(), 60u);  // none without a main picture at hand
    for (const CaptureEntry& sample : samples) {
        EXPECT_NEAR(LumaAt(sample.data, kW, 6 + 128, 6 + 96), 200, 4);  // 256 x 192 inset at 6, 6
        EXPECT_NEAR(LumaAt(sample.data, kW, 400, 300), 60, 4);
    }
}

TEST(TransformStreaming, FlushPassesDownstreamOnceAndRefusesSamples) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    ASSERT_EQ(chain.graph->Pause(), S_OK);
    CKVZTransformInputPin* pin = chain.filter->InputPin(0);
    ASSERT_EQ(pin->BeginFlush(), S_OK);
    EXPECT_EQ(pin->Receive(nullptr), S_FALSE);  // refused without looking at the sample
    ASSERT_EQ(pin->EndFlush(), S_OK);
    ASSERT_EQ(chain.graph->Stop(), S_OK);
    EXPECT_EQ(chain.sink->Count(CaptureEntry::BeginFlush), 1u);
    EXPECT_EQ(chain.sink->Count(CaptureEntry::EndFlush), 1u);
    EXPECT_EQ(chain.filter->InputPin(1)->BeginFlush(), VFW_E_NOT_CONNECTED);
}

TEST(TransformStreaming, HdInsetOfTheSecondCameraLeavesItsBarsOut) {
    TransformChain chain(KVZ_HD_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, 1280, 720, 400000));
    chain.ConnectInput(1, VideoType(MEDIASUBTYPE_I420, 960, 720, 400000));
    chain.ConnectOutput(MEDIASUBTYPE_I420);
    chain.filter->SetStreamTimeRange(1, 0, 1000 * kSecond);
    chain.filter->SetPictureInPictureMode(PIP_TOP_LEFT_LARGE);
    AddFrames(chain.source[0].get(), I420Picture(1280, 720, 60, 60), 20, 0);
    AddFrames(chain.source[1].get(), I420Picture(960, 720, 180, 180), 4, 0, kSecond);
    chain.RunToEnd();
    size_t withInset = 0;
    for (const CaptureEntry& sample : chain.Samples()) {
        if (std::abs(LumaAt(sample.data, 1280, 6 + 192, 6 + 144) - 180) > 4) continue;  // 384 x 288 inset
        ++withInset;
        EXPECT_NEAR(LumaAt(sample.data, 1280, 6 + 4, 6 + 144), 180, 4);        // no pillarbox bar inside it
        EXPECT_NEAR(LumaAt(sample.data, 1280, 6 + 384 + 4, 6 + 144), 60, 4);   // main picture right of it
    }
    EXPECT_GT(withInset, 0u);
}

TEST(TransformStreaming, PackedOutputFormatsTopRowFirst) {
    struct Case {
        const GUID* subtype;
        int bytesPerPixel;
        int dark, bright;  // first byte of the top and of the bottom row
    };
    const Case cases[] = {{&MEDIASUBTYPE_RGB24, 3, 39, 215},
                          {&MEDIASUBTYPE_RGB32, 4, 39, 215},
                          {&MEDIASUBTYPE_YUY2, 2, 50, 200},
                          {&MEDIASUBTYPE_UYVY, 2, 128, 128}};
    for (const Case& c : cases) {
        TransformChain chain(KVZ_MODE);
        chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, kW, kH));
        chain.ConnectOutput(*c.subtype);
        AddFrames(chain.source[0].get(), I420Picture(kW, kH, 50, 200), 1, 0);
        chain.RunToEnd();
        const std::vector<CaptureEntry> samples = chain.Samples();
        ASSERT_EQ(samples.size(), 1u);
        const std::vector<BYTE>& out = samples[0].data;
        ASSERT_EQ(out.size(), static_cast<size_t>(kW * kH * c.bytesPerPixel));
        EXPECT_NEAR(out[0], c.dark, 4);
        EXPECT_NEAR(out[static_cast<size_t>(kW * (kH - 1) * c.bytesPerPixel)], c.bright, 4);
    }
}
