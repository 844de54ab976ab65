/*
 * Adjusts the brightness, saturation and contrast of YUV 4:2:0 pictures by running them through an
 * FFmpeg graph, or by tables read off that graph. A description string is the key for both: while
 * it stays the same, the tables are kept, and so is the graph as long as the picture size also
 * holds. Prepare fills both on a thread of its own, and Apply, Tables, a further Prepare and the
 * destructor join that thread before they touch the members it writes, so no lock is needed. Calls
 * on one object must otherwise come from one thread at a time.
 */
#include "AdjustmentGraph.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

std::string ErrorText(int error) {
    char text[64] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

}  // namespace

// Two decimals are kept, so settings closer than that give the same text and reuse the graph and
// tables: 0.101 and 0.104 both become 0.10.
std::string AdjustmentDescription(float brightness, float saturation, float contrast) {
    char text[128];
    std::snprintf(text, sizeof(text), "eq=gamma=1.0:brightness=%0.2f:saturation=%0.2f:contrast=%0.2f",
                  static_cast<double>(brightness), static_cast<double>(saturation), static_cast<double>(contrast));
    return text;
}

CAdjustmentGraph::~CAdjustmentGraph() {
    // The thread writes the members freed below, and destroying a std::thread that is still
    // joinable would end the process.
    if (m_preparing.joinable()) m_preparing.join();
    Free();
    av_frame_free(&m_output);
    av_frame_free(&m_input);
}

void CAdjustmentGraph::Free() {
    avfilter_graph_free(&m_graph);
    // Both filters belong to the graph and went with it, so these pointers would dangle. The width
    // and height may stay, since Apply builds again whenever m_graph is null.
    m_source = m_sink = nullptr;
    m_description.clear();
}

// On failure the graph is left half built with an empty m_description, and the caller has to call
// Free. The returns use the comma operator: the text goes to *failure, then false is returned.
bool CAdjustmentGraph::Build(const std::string& description, int width, int height, std::string* failure) {
    Free();
    m_graph = avfilter_graph_alloc();
    if (m_graph == nullptr) return *failure = "avfilter_graph_alloc() FAILED, breaking out", false;
    if (av_opt_set(m_graph, "thread_type", "slice", AV_OPT_SEARCH_CHILDREN) < 0)
        return *failure = "av_opt_set() FAILED, breaking out", false;
    // Half the processors, but at least one thread: 8 give 4, and 1 gives max(1, 0) = 1. The
    // options are set before the first filter is added, as the graph sets up its threads from
    // them.
    const int threads = std::max(1, av_cpu_count() / 2);
    if (av_opt_set_int(m_graph, "threads", threads, AV_OPT_SEARCH_CHILDREN) < 0)
        return *failure = "av_opt_set_int() FAILED, breaking out", false;

    char args[256];
    std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%s:time_base=1/10000000:pixel_aspect=1/1", width,
                  height, av_get_pix_fmt_name(AV_PIX_FMT_YUV420P));
    if (avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in", args, nullptr, m_graph) < 0)
        return *failure = "avfilter_graph_create_filter(1) FAILED, breaking out", false;
    if (avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, m_graph) < 0)
        return *failure = "avfilter_graph_create_filter(2) FAILED, breaking out", false;
    // Holds the sink to planar 4:2:0, so that the output has the three planes its readers index.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    if (av_opt_set_int_list(m_sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0)
        return *failure = "av_opt_set_int_list() FAILED, breaking out", false;

    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (outputs == nullptr || inputs == nullptr) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return *failure = "avfilter_graph_parse_ptr() FAILED, breaking out", false;
    }
    // The names are seen from the parsed chain: its open input is "in", which the source's output
    // feeds, and its open output is "out", which feeds the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = m_source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = m_sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    const int parsed = avfilter_graph_parse_ptr(m_graph, description.c_str(), &inputs, &outputs, nullptr);
    // The parser leaves in these lists whatever it did not link, so they are freed on success and
    // failure alike.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0) return *failure = "avfilter_graph_parse_ptr() FAILED, breaking out", false;
    if (avfilter_graph_config(m_graph, nullptr) < 0)
        return *failure = "avfilter_graph_config() FAILED with Command: " + description, false;
    // Set only once the graph is configured, so that Apply does not take an unfinished graph for a
    // match.
    m_description = description;
    m_width = width, m_height = height;
    return true;
}

void CAdjustmentGraph::Prepare(const std::string& description, int width, int height) {
    if (m_preparing.joinable()) m_preparing.join();
    if (width <= 0 || height <= 0) return;
    // The description is captured by value because the caller's string may be gone before the
    // thread reads it.
    m_preparing = std::thread([this, description, width, height] {
        // A failure is told by the Apply that builds the graph again.
        std::string failure;
        if (!Build(description, width, height, &failure)) Free();
        if (!MakeAdjustmentTables(description, &m_tables, &failure)) m_tables.description.clear();
    });
}

// The pointer is to m_tables itself: a later Tables or Prepare with another description overwrites
// what it points to.
const AdjustmentTables* CAdjustmentGraph::Tables(const std::string& description, std::string* failure) {
    if (m_preparing.joinable()) m_preparing.join();
    return MakeAdjustmentTables(description, &m_tables, failure) ? &m_tables : nullptr;
}

CAdjustmentGraph::Result CAdjustmentGraph::Apply(const std::string& description, AVFrame* picture, AVFrame** adjusted,
                                                 std::string* failure) {
    if (m_preparing.joinable()) m_preparing.join();
    if (m_output == nullptr) m_output = av_frame_alloc();
    if (m_output == nullptr) return *failure = "av_frame_alloc() FAILED, breaking out", Failed;
    av_frame_unref(m_output);  // the last picture handed out goes back to the graph's pool
    const bool same = m_graph != nullptr && description == m_description && picture->width == m_width &&
                      picture->height == m_height;
    if (!same && !Build(description, picture->width, picture->height, failure)) {
        Free();
        return Failed;
    }
    AVFrame* input = StageInput(picture);
    if (input == nullptr) return *failure = "av_frame_get_buffer() FAILED, breaking out", Failed;
    // KEEP_REF leaves the caller's reference in place; without it the frame would be emptied into
    // the graph.
    int error = av_buffersrc_add_frame_flags(m_source, input, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (error < 0) {
        // A graph that failed midway is not used again: the next Apply finds m_graph null and
        // builds a new one.
        Free();
        return *failure = "av_buffersrc_add_frame_flags() FAILED with Error: " + ErrorText(error), Failed;
    }
    error = av_buffersink_get_frame(m_sink, m_output);
    // No output yet is not an error, so the graph is kept and *failure is not written.
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return NoPicture;
    if (error < 0) {
        Free();
        return *failure = "av_buffersink_get_frame() FAILED with Error: " + ErrorText(error), Failed;
    }
    *adjusted = m_output;
    return Adjusted;
}

// The graph keeps its own reference to each picture it is given. A picture in
// a buffer that is not reference-counted would be copied into a freshly
// allocated buffer for every picture (page faults included); one counted
// buffer, reused once the graph has let go of it, takes the same copy instead.
AVFrame* CAdjustmentGraph::StageInput(AVFrame* picture) {
    if (picture->buf[0] != nullptr) return picture;
    if (m_input == nullptr && (m_input = av_frame_alloc()) == nullptr) return nullptr;
    // A frame is writable only while nobody else refers to its buffer. If the graph still holds
    // the last picture, writing here would change it under the graph.
    const bool reusable = m_input->buf[0] != nullptr && m_input->format == picture->format &&
                          m_input->width == picture->width && m_input->height == picture->height &&
                          av_frame_is_writable(m_input);
    if (!reusable) {
        // Drops only this frame's reference; a buffer the graph still holds lives on until the
        // graph releases it.
        av_frame_unref(m_input);
        m_input->format = picture->format;
        m_input->width = picture->width;
        m_input->height = picture->height;
        if (av_frame_get_buffer(m_input, 0) < 0) return nullptr;
    }
    if (av_frame_copy(m_input, picture) < 0 || av_frame_copy_props(m_input, picture) < 0) return nullptr;
    return m_input;
}

namespace {

// The calibration picture: 512 x 2 holds each luma value twice per row and
// each chroma value once in its 256 x 1 planes.
constexpr int kTableWidth = 2 * AdjustmentTables::kValues;
constexpr int kTableHeight = 2;
// The fixed-point forms "eq" computes in: 4.12 in C, 16-bit high products in
// its vector code; and the most multipliers tried for one table.
constexpr int kAffineShifts[] = {16, 12};
constexpr int64_t kMaxAffineTries = 1 << 16;
constexpr int64_t kMaxAffineMul = 1 << 22;  // 255 * mul stays within int

int Clamp(int64_t value) { return value < 0 ? 0 : value > 255 ? 255 : int(value); }

// The affine form of `value`, checked over every entry: a table it does not
// fit is looked up as it is.
AdjustmentTables::Affine FindAffine(const uint8_t* value) {
    AdjustmentTables::Affine none;
    int first = -1, last = -1;
    for (int v = 0; v < AdjustmentTables::kValues; ++v) {
        // Clamped entries say nothing about the slope, so it is measured between the first and
        // last entries strictly inside 0 to 255.
        if (value[v] == 0 || value[v] == 255) continue;
        if (first < 0) first = v;
        last = v;
    }
    if (first < 0 || last <= first || value[last] < value[first]) return none;
    const int64_t span = last - first, rise = value[last] - value[first];
    // For value[v] = min(v + 10, 255), first is 0, last is 244 and the rise is 244. At shift 16
    // the multipliers 65267 to 65805 are tried, and the first that fits is 65536 with add 10.
    // Shift 12 is tried only when 16 gives nothing.
    for (const int shift : kAffineShifts) {
        // Floors of v * mul / 2^shift at first and last differ by rise +- 1.
        const int64_t low = std::max<int64_t>(0, ((rise - 1) << shift) / span);
        const int64_t high = std::min(kMaxAffineMul, ((rise + 1) << shift) / span + 1);
        // A short span leaves the slope too open: span 1 with rise 1 gives a range of 131073 at
        // shift 16, which is passed over, but 8193 at shift 12, which is searched.
        if (high - low > kMaxAffineTries) continue;
        for (int64_t mul = low; mul <= high; ++mul) {
            // The sum is made exact at first, which leaves only the multiplier to search for. The
            // loop below then tests all 256 entries, clamped ones included.
            const int64_t add = value[first] - ((first * mul) >> shift);
            bool fits = true;
            for (int v = 0; v < AdjustmentTables::kValues && fits; ++v) fits = Clamp(((v * mul) >> shift) + add) == value[v];
            if (fits) return {true, int(mul), int(add), shift};
        }
    }
    return none;
}

}  // namespace

bool MakeAdjustmentTables(const std::string& description, AdjustmentTables* tables, std::string* failure) {
    if (tables->description == description && !description.empty()) return true;
    // Cleared before any work, so a failure cannot leave old values under a description that still
    // matches.
    tables->description.clear();
    AVFrame* ramp = av_frame_alloc();
    if (ramp == nullptr) return *failure = "av_frame_alloc() FAILED, breaking out", false;
    ramp->format = AV_PIX_FMT_YUV420P;
    ramp->width = kTableWidth;
    ramp->height = kTableHeight;
    if (av_frame_get_buffer(ramp, 0) < 0) {
        av_frame_free(&ramp);
        return *failure = "av_frame_get_buffer() FAILED, breaking out", false;
    }
    for (int y = 0; y < kTableHeight; ++y)
        for (int x = 0; x < kTableWidth; ++x) ramp->data[0][y * ramp->linesize[0] + x] = uint8_t(x % AdjustmentTables::kValues);
    for (int p = 1; p < AdjustmentTables::kPlanes; ++p)
        for (int x = 0; x < AdjustmentTables::kValues; ++x) ramp->data[p][x] = uint8_t(x);
    // A graph of its own, so Prepare's thread can call this without joining itself or replacing
    // the graph just built for the real picture size. The adjusted frame belongs to it and is read
    // before it goes out of scope.
    CAdjustmentGraph graph;
    AVFrame* adjusted = nullptr;
    const CAdjustmentGraph::Result result = graph.Apply(description, ramp, &adjusted, failure);
    bool made = result == CAdjustmentGraph::Adjusted;
    if (result == CAdjustmentGraph::NoPicture) *failure = "av_buffersink_get_frame() gave no picture, breaking out";
    if (made) {
        for (int p = 0; p < AdjustmentTables::kPlanes; ++p) {
            tables->unchanged[p] = true;
            for (int v = 0; v < AdjustmentTables::kValues; ++v) {
                // The first row of each plane is enough: its first 256 samples were the values 0
                // to 255 in order.
                const uint8_t out = adjusted->data[p][v];
                tables->value[p][v] = out;
                tables->unchanged[p] = tables->unchanged[p] && out == v;
            }
            tables->affine[p] = FindAffine(tables->value[p]);
        }
        tables->description = description;
    }
    av_frame_free(&ramp);
    return made;
}
