// Hostile SPS payloads through both reader forms, the writer round trip,
// the timing rewrite, slice headers, emulation prevention and NAL framing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264/EmulationPrevention.h"
#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"
#include "util/BitReader.h"
#include "util/NalUnitIterator.h"

namespace {

// The same bytes are given to each check in turn, as an SPS, a slice header, plain payload and
// framed units. The checks share no state, so their order does not matter. A BitstreamErr_t on raw
// input is an expected refusal and is swallowed, while a broken round trip or a unit outside the
// data aborts.
void ReadSummaries(const std::uint8_t* data, std::size_t size) {
    for (SpsVariant variant : {SPS_FOR_MATROSKA, SPS_FOR_MP4}) {
        SpsSummary summary;
        try {
            ReadSpsSummary(data, size, summary, variant);
        } catch (BitstreamErr_t) {
        }
    }
}

std::vector<std::uint8_t> Written(const SpsRecord& record) {
    std::vector<std::uint8_t> out(kMaxWrittenSps);
    // The buffer starts at the writer's largest size and is cut to the count returned, so two
    // results can be compared byte for byte.
    out.resize(WriteSps(record, out.data(), out.size()));
    return out;
}

// Whatever the reader accepts, the writer writes, and reading that back
// gives the same SPS again.
void CheckRoundTrip(const std::uint8_t* data, std::size_t size) {
    SpsRecord record{};
    try {
        ReadSpsRecord(data, size, record, SPS_FOR_MP4);
    } catch (BitstreamErr_t) {
        return;
    }
    if (!IsHandledSpsProfile(record.profile_idc)) return;
    std::vector<std::uint8_t> first = Written(record);
    std::unique_ptr<RewrittenSps> nal = BuildSpsNal(record);
    if (!nal || nal->length > 256) return;
    SpsRecord again{};
    // This read stands outside the try block on purpose: an SPS the writer has just produced must
    // be readable, so an exception here ends the run as a failure.
    ReadSpsRecord(nal->buffer.data(), nal->length, again, SPS_FOR_MP4);
    // The written bytes are compared rather than the records, so only what the writer puts out has
    // to survive.
    if (Written(again) != first) std::abort();
}

void Rewrite(const std::uint8_t* data, std::size_t size) {
    // The length is passed on as 8 bits; 256 would arrive as 0.
    if (size > 255) return;
    for (SpsVariant variant : {SPS_FOR_MATROSKA, SPS_FOR_MP4}) {
        try {
            RewriteSpsWithTiming(data, static_cast<std::uint8_t>(size), 60, 1, size > 0 ? data[0] * 16u : 0,
                                 size > 1 ? data[1] * 8u : 0, nullptr, variant);
        } catch (BitstreamErr_t) {
        }
    }
}

void EmulationRoundTrip(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> escaped(EmulationPreventionBound(size));
    std::size_t length = InsertEmulationPrevention(escaped.data(), escaped.size(), data, size);
    // A length of 0 is the failure result, which a buffer of the bound's size must rule out for
    // non-empty input.
    if (size > 0 && length == 0) std::abort();
    std::vector<std::uint8_t> stripped(length);
    std::size_t strippedLength = 0;
    StripEmulationPrevention(escaped.data(), length, stripped.data(), &strippedLength);
    if (strippedLength != size || (size > 0 && std::memcmp(stripped.data(), data, size) != 0)) std::abort();
}

void WalkUnits(const std::uint8_t* data, std::size_t size) {
    for (unsigned prefix : {0u, 1u, 2u, 4u}) {
        CNalUnitIterator it;
        it.Data = data;
        it.Size = size;
        it.PrefixSize = prefix;
        // Without a length prefix the units are split by start codes, so the iterator has to be
        // placed at the first one before the loop.
        if (prefix == 0) it.FindStartCode();
        std::size_t units = 0;
        while (it.NextNalUnit()) {
            if (it.UnitHeader >= size || it.Position > size || it.Position < it.UnitHeader) std::abort();
            // More units than bytes means the iterator has stopped advancing; the count turns an
            // endless loop into an abort.
            if (++units > size) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadSummaries(data, size);
    CheckRoundTrip(data, size);
    Rewrite(data, size);
    SpsRecord sps{};
    // The remainder gives 0 to 39, well beyond the 12 that H.264 allows, so the slice reader also
    // meets frame number widths no valid SPS would give it.
    sps.log2_max_frame_num_minus4 = size > 0 ? data[0] % 40 : 0;
    SliceHeaderStart header;
    ReadSliceHeaderStart(data, size, sps, header);
    EmulationRoundTrip(data, size);
    WalkUnits(data, size);
    return 0;
}
