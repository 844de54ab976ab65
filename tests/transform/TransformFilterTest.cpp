// The filter object without streaming: types, modes, adjustment levels,
// metadata map and control methods.
#include <algorithm>

#include "AdjustmentGraph.h"
#include "WorkPicture.h"
#include "TestSupport.h"
#include "TransformTestSupport.h"
#include "com/ClassFactory.h"
#include "com/Library.h"
#include "log/FILELog.h"
#include "mediatype/MediaTypeDescription.h"
#include "win32/Strings.h"
#include "com/SafeArray.h"
#include "dshow/VfwErrors.h"
#include "win32/Errors.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// The result is checked with EXPECT because the ASSERT macros return without a value and cannot be
// used in a function that returns one.
CKVZTransformFilter* NewFilter() {
    HRESULT hr = S_OK;
    CKVZTransformFilter* filter = MakeObject<CKVZTransformFilter>(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    return filter;
}

}  // namespace

// Pins are numbered 0 to 2, the output being the last; an index past it gives null instead of an
// error code.
TEST(TransformFilter, PinsAndInterfaces) {
    ComRef<CKVZTransformFilter> filter(NewFilter());
    EXPECT_EQ(filter->GetPinCount(), 3);
    EXPECT_EQ(filter->GetPin(3), nullptr);
    PIN_INFO info{};
    ASSERT_EQ(filter->GetPin(1)->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Video 2");
    // QueryPinInfo hands out a counted reference to the filter, which the caller must release or
    // the filter outlives the test.
    info.pFilter->Release();
    ASSERT_EQ(filter->GetPin(2)->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Video Out");
    info.pFilter->Release();
    IKVZTransformFilter* transform = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IKVZTransformFilter, reinterpret_cast<void**>(&transform)), S_OK);
    transform->Release();
    IAMVideoProcAmp* procAmp = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp)), S_OK);
    procAmp->Release();
}

TEST(TransformFilter, InputTypesAcceptedAndRejected) {
    ComRef<CKVZTransformFilter> filter(NewFilter());
    // Both format blocks are tried with each of the five subtypes, ten types in all, because a
    // subtype's acceptance must not depend on the header that carries it.
    for (const GUID* format : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2}) {
        for (const GUID* subtype : {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_I420,
                                    &MEDIASUBTYPE_NV12}) {
            const CMediaType type = VideoType(*subtype, 640, 480, 400000, *format);
            EXPECT_EQ(filter->CheckInputType(&type), S_OK);
        }
    }
    // A rejected type is logged with the player's description of it, line by line.
    bptest::TempDir dir;
    // The log lies in the temporary folder and is read back right after the rejection, so the
    // lines must have reached the file by the time CheckInputType returns.
    const auto log = dir / "log.txt";
    ASSERT_EQ(filter->InitializeLogging(Utf8ToWide(log.string()).c_str()), S_OK);
    const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB24, 640, 480, 400000, FORMAT_VideoInfo, 24);
    EXPECT_EQ(filter->CheckInputType(&rgb), VFW_E_TYPE_NOT_ACCEPTED);
    const std::string text = bptest::ReadFile(log);
    EXPECT_NE(text.find("CKVZTransformFilter::CheckInputType() - Rejected Media Type:"), std::string::npos);
    const std::vector<std::string> lines = mediatype::DescribeMediaType(rgb);
    // Without this the loop below would pass on an empty description, having compared nothing.
    ASSERT_GT(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Until a mode is set the filter has no output size: asking for dimensions, setting an input type
// and listing types are all refused, each with the code checked here. The same filter then goes
// through the modes one after another.
TEST(TransformFilter, ModesSetSizesAndInsets) {
    ComRef<CKVZTransformFilter> filter(NewFilter());
    int width = 0, height = 0;
    EXPECT_EQ(filter->GetOutputVideoDimensions(&width, &height), HRESULT_FROM_WIN32(5023));
    const CMediaType type = VideoType(MEDIASUBTYPE_I420, 640, 480);
    EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, &type, 0), E_UNEXPECTED);
    CMediaType offered;
    EXPECT_EQ(filter->GetMediaType(0, &offered), E_UNEXPECTED);

    struct Case {
        BREVANT_MODE mode;
        int width, height;
    };
    // The order matters for the last entry: the undefined mode keeps the size left by the one
    // before it, 1920 x 1080.
    const Case cases[] = {{KVZ_MODE, 640, 480},
                          {KVZ_HD_MODE, 1280, 720},
                          {NON_STREAMING_RUROV3_SD_MODE, 848, 480},
                          {STREAMING_ZRT3_SD_MODE, 720, 480},
                          {NON_STREAMING_MP4_FHD_MODE, 1920, 1080},
                          {BREVANT_MODE_UNDEF, 1920, 1080}};  // unchanged
    for (const Case& c : cases) {
        filter->SetBrevantMode(c.mode);
        ASSERT_EQ(filter->GetOutputVideoDimensions(&width, &height), S_OK);
        EXPECT_EQ(width, c.width) << c.mode;
        EXPECT_EQ(height, c.height) << c.mode;
    }
}

// A frame time from a damaged or hostile header (days long, negative) is
// taken without overflowing the half-frame wait worked out from it.
TEST(TransformFilter, AnyFrameTimeIsTaken) {
    ComRef<CKVZTransformFilter> filter(NewFilter());
    // A mode has to be set first, as an input type is otherwise refused with E_UNEXPECTED whatever
    // its frame time.
    filter->SetBrevantMode(KVZ_MODE);
    // Zero, a negative time and 2^62 units of 100 ns. The last still fits a signed 64-bit value,
    // but doubling it would not, so the order of arithmetic on it matters.
    for (const REFERENCE_TIME avgTime : {REFERENCE_TIME(0), REFERENCE_TIME(-400000), REFERENCE_TIME(1) << 62}) {
        const CMediaType type = VideoType(MEDIASUBTYPE_I420, 640, 480, avgTime);
        EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, &type, 0), S_OK) << avgTime;
    }
}

// The output pin offers 16 types by index. The first twelve are six YUV subtypes, listed once with
// each format block; index 8, for example, is order[2], IYUV, with FORMAT_VideoInfo2. Renderers
// try types in the order offered, so a changed order can change the type that gets connected.
TEST(TransformFilter, OutputTypesInTableOrder) {
    TransformChain chain(KVZ_MODE);
    chain.ConnectInput(0, VideoType(MEDIASUBTYPE_I420, 640, 480));
    CKVZTransformOutputPin* out = chain.filter->OutputPin();
    const GUID* order[] = {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_UYVY,
                           &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12};
    for (int i = 0; i < 16; ++i) {
        CMediaType mt;
        ASSERT_EQ(out->GetMediaType(i, &mt), S_OK) << i;
        if (i < 12) {
            EXPECT_EQ(*mt.Subtype(), *order[i % 6]) << i;
            EXPECT_EQ(*mt.FormatType(), i < 6 ? FORMAT_VideoInfo : FORMAT_VideoInfo2) << i;
        }
        if (i >= 6 && i < 12) {
            // Only the second header has aspect fields; 640 x 480 is reduced to 4:3 for them.
            const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
            EXPECT_EQ(vih2->dwPictAspectRatioX, 4u);
            EXPECT_EQ(vih2->dwPictAspectRatioY, 3u);
        }
        if (*mt.Subtype() == MEDIASUBTYPE_RGB24 || *mt.Subtype() == MEDIASUBTYPE_RGB32) {
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
            // In a bitmap header a negative height means that rows run from the top down. The two
            // RGB types differ in this, so code that writes a picture has to go by the sign and
            // not by the subtype's being RGB.
            EXPECT_EQ(vih->bmiHeader.biHeight, *mt.Subtype() == MEDIASUBTYPE_RGB24 ? -480 : 480);
            EXPECT_EQ(vih->AvgTimePerFrame, 400000);
        }
    }
    CMediaType mt;
    // The end of the list is a success code, so a caller that tests only for failure would not
    // stop here.
    EXPECT_EQ(out->GetMediaType(16, &mt), VFW_S_NO_MORE_ITEMS);
}

// Levels are read and written for one selected input at a time. A fresh filter is set on its first
// input, then switched to the second to show that the levels are separate.
TEST(TransformFilter, ProcAmpLevels) {
    ComRef<CKVZTransformFilter> filter(NewFilter());
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    ASSERT_EQ(filter->GetRange(VideoProcAmp_Contrast, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(def, 75);
    EXPECT_EQ(caps, VideoProcAmp_Flags_Manual);
    struct Case {
        LONG property, level, flags;
        HRESULT expected;
    };
    // One code serves both for a property the filter does not adjust and for a flag it does not
    // take.
    const HRESULT notFound = HRESULT_FROM_WIN32(1168);
    const Case cases[] = {
        {VideoProcAmp_Brightness, 101, VideoProcAmp_Flags_Manual, E_INVALIDARG},
        {VideoProcAmp_Brightness, -1, VideoProcAmp_Flags_Manual, E_INVALIDARG},
        {VideoProcAmp_Hue, 50, VideoProcAmp_Flags_Manual, notFound},
        {VideoProcAmp_Sharpness, 50, VideoProcAmp_Flags_Manual, notFound},
        {VideoProcAmp_Brightness, 500, VideoProcAmp_Flags_Auto, notFound},  // refused before the level
        {VideoProcAmp_Gamma, 50, VideoProcAmp_Flags_Manual, S_OK},
    };
    // The one accepted call comes last, so the levels read afterwards show its effect and that the
    // refusals before it left no trace.
    for (const Case& c : cases) EXPECT_EQ(filter->Set(c.property, c.level, c.flags), c.expected) << c.property;
    EXPECT_EQ(filter->GetRange(VideoProcAmp_Hue, &min, &max, &step, &def, &caps), notFound);
    LONG level = 0, flags = 0;
    ASSERT_EQ(filter->Get(VideoProcAmp_Gamma, &level, &flags), S_OK);
    EXPECT_EQ(level, 50);
    ASSERT_EQ(filter->Get(VideoProcAmp_Brightness, &level, &flags), S_OK);
    EXPECT_EQ(level, 50);  // the refused calls changed nothing
    // Inputs are numbered 0 and 1, so 2 is the first index refused.
    EXPECT_EQ(filter->SetVideoProcAmpStream(2), E_INVALIDARG);
    ASSERT_EQ(filter->SetVideoProcAmpStream(1), S_OK);
    ASSERT_EQ(filter->Get(VideoProcAmp_Gamma, &level, &flags), S_OK);
    // Gamma was set to 50 for the other input; this one still has its starting level, 9.
    EXPECT_EQ(level, 9);  // input 1 keeps its own levels
}

// A record is handed to the player only once announced for a picture shown
// (see the streaming tests); one never announced is not, nor after a seek.
TEST(TransformFilter, MetaDataMap) {
    ComRef<CKVZTransformFilter> filter(NewFilter());
    CKVZMetaData first{};
    first.ulSpeed = 42;
    // Times are in units of 100 ns, so this is one second.
    const REFERENCE_TIME time = 10000000;
    const int tag = 90000;
    ASSERT_EQ(filter->AddMetaData(&first, &time, &tag), S_OK);
    CKVZMetaData out{};
    REFERENCE_TIME outTime = 0;
    int outTag = 0;
    // Records are looked up by their exact time; one unit later does not find the nearest.
    EXPECT_EQ(filter->GetMetaData(time + 1, &out, &outTime, &outTag), E_FAIL);
    EXPECT_EQ(filter->GetMetaData(time, &out, &outTime, &outTag), E_FAIL);  // no picture shown: not announced
    // The record could not be had here anyway, so getting E_POINTER instead of E_FAIL shows that
    // the pointer is tested before the lookup.
    EXPECT_EQ(filter->GetMetaData(time, nullptr, &outTime, &outTag), E_POINTER);
    filter->SetMediaTime(0, 0);  // drops every record
    EXPECT_EQ(filter->GetMetaData(time, &out, &outTime, &outTag), E_FAIL);
}

// The input index is the last argument of SetActiveStream but the first of SetStreamTimeRange.
// Both refuse 2, as there are two inputs.
TEST(TransformFilter, ActiveStreamAndRanges) {
    ComRef<CKVZTransformFilter> filter(NewFilter());
    EXPECT_EQ(filter->SetActiveStream(0, 100, 2), E_INVALIDARG);
    EXPECT_EQ(filter->SetStreamTimeRange(2, 0, 1), E_INVALIDARG);
    // Input 0 is displayed from the start, so this succeeds without taking the 5: the start time
    // read back is still 0. A switch to input 1 does store its time, 7.
    ASSERT_EQ(filter->SetActiveStream(5, 100, 0), S_OK);  // already displayed: nothing stored
    int input = -1;
    REFERENCE_TIME start = -1;
    ASSERT_EQ(filter->GetActiveStream(&input, &start), S_OK);
    EXPECT_EQ(input, 0);
    EXPECT_EQ(start, 0);
    ASSERT_EQ(filter->SetActiveStream(7, 100, 1), S_OK);
    ASSERT_EQ(filter->GetActiveStream(&input, &start), S_OK);
    EXPECT_EQ(input, 1);
    EXPECT_EQ(start, 7);
    int count = -1;
    ASSERT_EQ(filter->GetStreamCount(&count), S_OK);
    // No input has been connected to this filter, so none is counted.
    EXPECT_EQ(count, 0);
    // A log file that cannot be opened is an error to the caller, while the reporting level reads
    // LOG_DEBUG afterwards.
    EXPECT_EQ(filter->InitializeLogging(L"/nonexistent-folder/x/log.txt"), E_FAIL);
    EXPECT_EQ(FILELog::ReportingLevel(), LOG_DEBUG);
}

// Reaches the filter as a host does, through the built library's class factory and interface
// pointers alone. Setting a mode and reading back its size shows that calls work across the
// library boundary, not just that an object was made.
TEST(TransformFilter, LibraryServesTheClass) {
    bpcom::CLibrary library;
    ASSERT_EQ(library.Load(bptest::BinDir() / "KVZTransformFilter.so"), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(library.GetClassObject(CLSID_KVZTransformFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IKVZTransformFilter* transform = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKVZTransformFilter, reinterpret_cast<void**>(&transform)), S_OK);
    EXPECT_EQ(transform->SetBrevantMode(KVZ_HD_MODE), S_OK);
    int width = 0, height = 0;
    ASSERT_EQ(transform->GetOutputVideoDimensions(&width, &height), S_OK);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    // The object and its factory go before the library is let go, since their Release code lives
    // in it.
    transform->Release();
    factory->Release();
    library.Detach();  // objects of the library may still be cleaned up at exit
}

// The adjustment graph set up ahead (while the first picture is decoded) is
// used only when it is the one the picture needs: whatever it was prepared
// for, the picture comes out as from a graph built on use, and a graph that
// cannot be built is told as it is without preparing.
TEST(AdjustmentGraph, APreparedGraphAdjustsAsAGraphBuiltOnUse) {
    // Each case runs two new graphs on the same picture, one of them prepared first, and compares
    // result code, failure text and pixels. The expected values thus come from the filter library
    // itself and need no stored picture.
    constexpr int kWidth = 64, kHeight = 48;
    AVFrame* picture = av_frame_alloc();
    ASSERT_NE(picture, nullptr);
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    ASSERT_EQ(av_frame_get_buffer(picture, 0), 0);
    for (int p = 0; p < 3; ++p) {
        // In YUV 4:2:0 the two colour planes have half the rows and half the columns of the
        // brightness plane, here 32 x 24 beside 64 x 48.
        const int rows = p == 0 ? kHeight : kHeight / 2;
        uint8_t* row = picture->data[p];
        for (int y = 0; y < rows; ++y, row += picture->linesize[p])
            for (int x = 0; x < picture->linesize[p]; ++x) row[x] = uint8_t(x * 3 + y * 7 + p * 50);
    }
    // Copies only the visible part of each row. Two frames may have different row lengths in
    // memory, and the padding has no defined content, so comparing whole buffers could fail on
    // equal pictures.
    const auto planes = [](const AVFrame* frame) {
        std::vector<uint8_t> bytes;
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? frame->height : frame->height / 2;
            const int width = p == 0 ? frame->width : frame->width / 2;
            const uint8_t* row = frame->data[p];
            for (int y = 0; y < rows; ++y, row += frame->linesize[p]) bytes.insert(bytes.end(), row, row + width);
        }
        return bytes;
    };
    const std::string wanted = AdjustmentDescription(0.5f, 0.99f, 1.0f);
    const std::string other = AdjustmentDescription(0.0f, 0.99f, 1.0f);
    const std::string broken = "no-such-filter";
    // The prepared description and size may differ from those of the picture applied. In the third
    // case, for example, the graph is made ready for 128 x 48 and then given 64 x 48, so it must
    // be built anew.
    const struct {
        const char* what;
        std::string prepared;
        int width, height;
        std::string applied;
    } cases[] = {
        {"as prepared", wanted, kWidth, kHeight, wanted},
        {"settings changed since", other, kWidth, kHeight, wanted},
        {"another picture size", wanted, kWidth * 2, kHeight, wanted},
        {"prepared graph failed", broken, kWidth, kHeight, wanted},
        {"a graph that cannot be built", broken, kWidth, kHeight, broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New objects for every case: a graph kept from the case before could hide a mistake in
        // how the prepared one is chosen.
        CAdjustmentGraph onUse, prepared;
        prepared.Prepare(c.prepared, c.width, c.height);
        AVFrame *expected = nullptr, *got = nullptr;
        std::string expectedFailure, failure;
        const CAdjustmentGraph::Result expectedResult = onUse.Apply(c.applied, picture, &expected, &expectedFailure);
        EXPECT_EQ(prepared.Apply(c.applied, picture, &got, &failure), expectedResult);
        EXPECT_EQ(failure, expectedFailure);
        // When the graph fails there is no picture to compare, and the result code and text
        // checked above are the whole expectation.
        if (expectedResult == CAdjustmentGraph::Adjusted) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(planes(got), planes(expected));
        }
    }
    // Prepared and never used: let go with the graph.
    { CAdjustmentGraph unused; unused.Prepare(wanted, kWidth, kHeight); }
    av_frame_free(&picture);
}

// A picture mapped through an adjustment's tables is the graph's output byte
// for byte, for every setting a reviewer can choose (the extremes included),
// and a setting the graph cannot take fails with the graph's own text.
TEST(AdjustmentTables, MapAPictureAsTheGraphDoes) {
    // The brightness plane has 3300 bytes and each colour plane 33 x 25 = 825, enough for the 256
    // values to repeat.
    constexpr int kWidth = 66, kHeight = 50;  // every value, in each plane, more than once
    AVFrame* picture = av_frame_alloc();
    ASSERT_NE(picture, nullptr);
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    ASSERT_EQ(av_frame_get_buffer(picture, 0), 0);
    // A fixed seed gives the same picture on every run. The unsigned arithmetic wraps by
    // definition, and the byte is taken from bit 16 up because the low bits of such a generator
    // repeat after short cycles.
    uint32_t seed = 12345;
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? kHeight : kHeight / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < picture->linesize[p]; ++x)
                picture->data[p][y * picture->linesize[p] + x] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    }
    const struct {
        float brightness, saturation, contrast;
    } settings[] = {{0.0f, 0.99f, 1.0f}, {0.0f, 1.0f, 1.0f}, {0.5f, 0.99f, 1.0f},  {-1.0f, 0.0f, 0.1f},
                    {1.0f, 3.0f, 2.0f},  {0.2f, 1.5f, 0.8f},  {-0.3f, 0.5f, 1.7f}, {0.0f, 0.0f, 0.0f}};
    for (const auto& s : settings) {
        const std::string description = AdjustmentDescription(s.brightness, s.saturation, s.contrast);
        SCOPED_TRACE(description);
        CAdjustmentGraph graph;
        AVFrame* expected = nullptr;
        std::string failure;
        // The graph's output is the reference, so a setting it does not take stops the test before
        // any table is compared.
        ASSERT_EQ(graph.Apply(description, picture, &expected, &failure), CAdjustmentGraph::Adjusted) << failure;
        AdjustmentTables tables;
        ASSERT_TRUE(MakeAdjustmentTables(description, &tables, &failure)) << failure;
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? kHeight : kHeight / 2, columns = p == 0 ? kWidth : kWidth / 2;
            // Differences are counted and checked once for each plane, so a wrong table gives one
            // message instead of thousands. Each plane has its own table, indexed by the source
            // byte, and the two pictures are stepped by their own row lengths.
            int differ = 0;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    differ += tables.value[p][picture->data[p][y * picture->linesize[p] + x]] !=
                              expected->data[p][y * expected->linesize[p] + x];
            EXPECT_EQ(differ, 0) << "plane " << p;
            // The computed form, where found, is the table.
            const AdjustmentTables::Affine& affine = tables.affine[p];
            // The loop is skipped when no formula was found for the plane. Otherwise all 256
            // values are tried, not just those in the picture. A mul of 128 with shift 8 and add
            // 10 would take 200 to 110; the clamp covers results outside a byte.
            for (int v = 0; v < 256 && affine.found; ++v)
                EXPECT_EQ(std::clamp(((v * affine.mul) >> affine.shift) + affine.add, 0, 255), tables.value[p][v])
                    << "plane " << p << " value " << v;
        }
        // The default picture's colour planes, changed by saturation alone, are computed, not looked up.
        if (s.brightness == 0.0f && s.contrast == 1.0f && s.saturation != 1.0f && s.saturation != 0.0f) {
            // Of the settings above only the first, with saturation 0.99, gets here. The check
            // matters because the comparison with the formula passes silently when none was found,
            // so losing the faster path would otherwise go unnoticed.
            EXPECT_TRUE(tables.affine[1].found && tables.affine[2].found);
        }
    }
    const std::string broken = "no-such-filter";
    CAdjustmentGraph graph;
    AVFrame* none = nullptr;
    std::string expectedFailure, failure;
    // The graph is run first to obtain its failure text; the table maker must then report the same
    // words, so a user sees one message whichever way the adjustment is done.
    ASSERT_EQ(graph.Apply(broken, picture, &none, &expectedFailure), CAdjustmentGraph::Failed);
    AdjustmentTables tables;
    EXPECT_FALSE(MakeAdjustmentTables(broken, &tables, &failure));
    EXPECT_EQ(failure, expectedFailure);
    av_frame_free(&picture);
}

// The picture unpacked for the adjustment graph is handed to it by
// reference: a picture still held there must never be written over by the
// next one, while one let go is written again instead of a new buffer.
TEST(SharedPicture, APictureHeldElsewhereIsNeverWrittenOver) {
    // Four requests are made in a row to one shared picture, and the outcome of each depends on
    // who still holds the buffer handed out before it.
    constexpr int kWidth = 64, kHeight = 48;
    CSharedPicture shared;
    AVFrame* first = shared.Writable(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->linesize[0], kWidth);  // packed: copied in in one piece
    first->data[0][0] = 1;
    // Cloning adds a reference to the same buffer and copies no pixels, which is how a graph would
    // hold the picture.
    AVFrame* held = av_frame_clone(first);
    ASSERT_NE(held, nullptr);

    AVFrame* second = shared.Writable(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    ASSERT_NE(second, nullptr);
    // The first buffer now has a second holder, so a different one must be handed out. Comparing
    // addresses alone is not enough: the write that follows also has to leave the held byte at 1.
    EXPECT_NE(second->data[0], held->data[0]);
    second->data[0][0] = 2;
    EXPECT_EQ(held->data[0][0], 1);
    // Only the address is kept for comparison. Nobody cloned this second picture, so the shared
    // object has its only reference and the next request of the same size must return the same
    // bytes.
    const uint8_t* const secondBytes = second->data[0];
    av_frame_free(&held);

    AVFrame* third = shared.Writable(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->data[0], secondBytes);

    // A new size must change the layout too: rows are packed at 32 bytes, not left at the 64 of
    // the earlier buffer, or a copy made in one piece would put rows in the wrong place.
    AVFrame* smaller = shared.Writable(AV_PIX_FMT_YUV420P, kWidth / 2, kHeight / 2);
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(smaller->width, kWidth / 2);
    EXPECT_EQ(smaller->height, kHeight / 2);
    EXPECT_EQ(smaller->linesize[0], kWidth / 2);
}
