// The FFmpeg filter graph that adjusts one input's pictures: buffer -> "eq"
// -> buffersink, YUV 4:2:0 in and out. The graph is kept while its
// description and picture size stay the same; the output is the same as a
// graph built afresh for every picture.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

extern "C" {
#include <libavfilter/avfilter.h>
}

// What an adjustment does to each plane of a YUV 4:2:0 picture, as one table
// per plane from a sample's value to the adjusted value. "eq" changes every
// sample by its own value and its plane alone, so a picture that holds every
// value gives the whole table, computed by the library's own code for this
// processor: a picture mapped through the tables is the graph's output, byte
// for byte, without the graph's buffers, copies and slice threads.
struct AdjustmentTables {
    static constexpr int kPlanes = 3;
    static constexpr int kValues = 256;
    std::string description;
    uint8_t value[kPlanes][kValues] = {};
    // The table changes nothing: the plane is copied as it is.
    bool unchanged[kPlanes] = {};
    // Or it is value[v] = clamp(((v * mul) >> shift) + add) for every v, the
    // form "eq" computes in, which a loop can compute many samples at a
    // time (a table is looked up one sample at a time).
    struct Affine {
        bool found = false;
        int mul = 0, add = 0, shift = 0;
    } affine[kPlanes];
};

class CAdjustmentGraph {
public:
    enum Result { Adjusted, NoPicture, Failed };

    CAdjustmentGraph() = default;
    ~CAdjustmentGraph();
    CAdjustmentGraph(const CAdjustmentGraph&) = delete;
    CAdjustmentGraph& operator=(const CAdjustmentGraph&) = delete;

    // Runs `picture` through the graph of `description`; on Adjusted,
    // *adjusted is the graph's output (same size and format), valid until
    // the next Apply. Handed on as it is rather than copied: a copy per
    // picture, and one more 3 MB picture of fresh memory at the start of
    // every playback. On Failed, *failure holds the log text's tail.
    Result Apply(const std::string& description, AVFrame* picture, AVFrame** adjusted, std::string* failure);
    // Builds the graph of `description` for pictures of width x height on a
    // thread of its own: setting up the graph (its slice threads included)
    // then runs while the first picture is decoded instead of after it. The
    // next Apply waits for it and keeps it when the description and the
    // picture size are still these; otherwise (or when this build failed)
    // it builds its own, and tells a failure, as without it.
    void Prepare(const std::string& description, int width, int height);
    // The tables of `description`: those Prepare's thread made when it was
    // asked for this description, else made now. nullptr on failure, with
    // *failure as Apply's.
    const AdjustmentTables* Tables(const std::string& description, std::string* failure);

private:
    bool Build(const std::string& description, int width, int height, std::string* failure);
    void Free();
    // The picture in a reference-counted buffer the graph can take a reference to.
    AVFrame* StageInput(AVFrame* picture);

    AVFilterGraph* m_graph = nullptr;
    AVFilterContext* m_source = nullptr;
    AVFilterContext* m_sink = nullptr;
    AVFrame* m_output = nullptr;
    AVFrame* m_input = nullptr;
    std::string m_description;
    AdjustmentTables m_tables;
    int m_width = 0, m_height = 0;
    // Prepare's build; joined before anything above is touched again.
    std::thread m_preparing;
};

// "eq=gamma=1.0:brightness=%0.2f:saturation=%0.2f:contrast=%0.2f"
std::string AdjustmentDescription(float brightness, float saturation, float contrast);

// Fills *tables for `description` (kept when it is already that one's). On
// failure *failure holds the log text's tail, as CAdjustmentGraph::Apply's.
bool MakeAdjustmentTables(const std::string& description, AdjustmentTables* tables, std::string* failure);
