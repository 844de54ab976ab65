// kvzls: lists what a recording holds, box by box, in the manifest's line
// form, exports one stream for a decoder, or lists an ".idx" file.
//   kvzls FILE.kvz
//   kvzls --export ID FILE.kvz [-o OUT]   (ID 1, 2: Annex-B H.264; 3, 4: ADTS AAC)
//   kvzls --idx FILE.idx                  (lines: type time offset)
//   kvzls --metadata FILE.kvz             (one line of decoded values per metadata record)
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "StreamExporter.h"
#include "kvz/BoxScanner.h"
#include "kvz/FileIo.h"
#include "kvz/BoxHeader.h"
#include "kvz/IndexRecord.h"
#include "kvz/MetadataRecord.h"

namespace {

const char kUsage[] =
    "usage: kvzls FILE.kvz                         list boxes (kind offset id flags time size md5)\n"
    "       kvzls --export ID FILE.kvz [-o OUT]    ID 1, 2: Annex-B H.264; 3, 4: ADTS AAC (stdout without -o)\n"
    "       kvzls --idx FILE.idx                   list index records (type time offset)\n"
    "       kvzls --metadata FILE.kvz              decode the metadata records: n=N (0 = first) then the values\n";

int List(const std::string& path) {
    std::vector<uint8_t> bytes = kvz::ReadWholeFile(path);
    std::fputs(kvz::FormatManifest(kvz::ScanRecording(bytes.data(), bytes.size())).c_str(), stdout);
    return 0;
}

int ListIndex(const std::string& path) {
    for (const kvz::IndexRecord& r : kvz::DecodeIndex(kvz::ReadWholeFile(path))) {
        std::printf("%u %u %llu\n", r.type, r.time, static_cast<unsigned long long>(r.offset));
    }
    return 0;
}

// The metadata boxes in file order; record n goes with Video 1 frame n.
int ListMetadata(const std::string& path) {
    std::vector<uint8_t> bytes = kvz::ReadWholeFile(path);
    unsigned long n = 0;
    for (const kvz::ManifestEntry& e : kvz::ScanRecording(bytes.data(), bytes.size())) {
        if (e.kind != kvz::EntryKind::Box || e.streamId != kvz::kMetadata || (e.flags & kvz::kFlagConfig)) continue;
        const kvz::MetadataValues values =
            kvz::DecodeMetadata(bytes.data() + e.offset + kvz::kHeaderSize, e.size - kvz::kHeaderSize);
        std::printf("n=%lu %s\n", n++, kvz::FormatMetadataLine(e.time, values).c_str());
    }
    return 0;
}

int Export(const std::string& id, const std::string& path, const std::string& out) {
    if (id.size() != 1 || id[0] < '1' || id[0] > '4') throw std::runtime_error("stream id must be 1 to 4");
    unsigned long streamId = static_cast<unsigned long>(id[0] - '0');
    std::vector<uint8_t> bytes = kvz::ReadWholeFile(path);
    kvz::Bytes stream = kvzls::ExportStream(bytes, kvz::ScanRecording(bytes.data(), bytes.size()),
                                            static_cast<uint16_t>(streamId));
    if (!out.empty()) {
        kvz::WriteWholeFile(out, stream.data(), stream.size());
        return 0;
    }
    if (std::fwrite(stream.data(), 1, stream.size(), stdout) != stream.size()) {
        throw std::runtime_error("cannot write to standard output");
    }
    return 0;
}

int Run(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0][0] != '-') return List(args[0]);
    if (args.size() == 2 && args[0] == "--idx") return ListIndex(args[1]);
    if (args.size() == 2 && args[0] == "--metadata") return ListMetadata(args[1]);
    if (args.size() == 3 && args[0] == "--export") return Export(args[1], args[2], "");
    if (args.size() == 5 && args[0] == "--export" && args[3] == "-o") return Export(args[1], args[2], args[4]);
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvzls: %s\n", e.what());
        return 1;
    }
}
