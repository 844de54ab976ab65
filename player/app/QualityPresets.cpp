/*
 * Maps a recorder type and stream number to one of eleven preset rows, and sends a row's values to
 * the picture setters. Every lookup goes through PresetIndex, so storing and applying agree on
 * which row a stream uses. Streams are numbered 1 and 2 here but 0 and 1 at the adjuster; Apply
 * makes that change.
 */
#include "QualityPresets.h"

namespace {

// Recorder type -> first preset row. Types 0-2 use two rows each.
constexpr std::array<int, kRecorderTypeCount> kFirstRow = {0, 2, 4, 6, 7, 8, 9, 10};

// Types outside 0-7 fall back to 0, which keeps the kFirstRow lookup in bounds. The type 8 used
// before a recording is open thus behaves as type 0, including its second stream.
int KnownType(int recorderType) {
    return recorderType >= 0 && recorderType < kRecorderTypeCount ? recorderType : 0;
}

bool IsValid(const PictureAdjustment& values) {
    return CQualityPresets::IsValidLevel(values.contrast) && CQualityPresets::IsValidLevel(values.brightness) &&
           CQualityPresets::IsValidLevel(values.saturation) && CQualityPresets::IsValidLevel(values.gamma);
}

}  // namespace

const std::array<const char*, kPresetCount>& CQualityPresets::Prefixes() {
    static const std::array<const char*, kPresetCount> kPrefixes = {
        "KVZBT2Video1", "KVZBT2Video2", "KVZBT3Video1", "KVZBT3Video2", "KVZBTHDVideo1", "KVZBTHDVideo2",
        "RurOv2",       "RurOv3",       "RurOv4",       "ZRT3",         "MP4"};
    return kPrefixes;
}

bool CQualityPresets::HasOwnSecondStream(int recorderType) { return KnownType(recorderType) <= 2; }

// Type 1, stream 2 starts at row 2 and moves on to row 3, "KVZBT3Video2". Type 3 has a single row,
// so both its streams give row 6, "RurOv2". Any stream number other than 2 counts as the first.
int CQualityPresets::PresetIndex(int recorderType, int stream) {
    const int type = KnownType(recorderType);
    const int first = kFirstRow[static_cast<std::size_t>(type)];
    return stream == 2 && HasOwnSecondStream(type) ? first + 1 : first;
}

const PictureAdjustment& CQualityPresets::ForStream(int recorderType, int stream) const {
    return Row(PresetIndex(recorderType, stream));
}

BOOL CQualityPresets::StoreAccepted(int recorderType, BOOL twoStreams, const PictureAdjustment& stream1,
                                    const PictureAdjustment& stream2) {
    const bool storeSecond = twoStreams && HasOwnSecondStream(recorderType);
    // Both checks come before the first store, so a bad second stream cannot leave the first one
    // half accepted. A second stream that will not be stored is not checked here.
    if (!IsValid(stream1) || (storeSecond && !IsValid(stream2))) return FALSE;
    Row(PresetIndex(recorderType, 1)) = stream1;
    if (storeSecond) Row(PresetIndex(recorderType, 2)) = stream2;
    return TRUE;
}

// With two streams on a type that has one row, both streams receive the same values.
void CQualityPresets::Apply(int recorderType, int streamCount, IPictureAdjuster& adjuster) const {
    if (streamCount < 1) return;
    ApplyAdjustment(ForStream(recorderType, 1), 0, adjuster);
    if (streamCount >= 2) ApplyAdjustment(ForStream(recorderType, 2), 1, adjuster);
}

void ApplyAdjustment(const PictureAdjustment& values, int stream, IPictureAdjuster& adjuster) {
    adjuster.SetBrightness(stream, values.brightness);
    adjuster.SetContrast(stream, values.contrast);
    adjuster.SetSaturation(stream, values.saturation);
    adjuster.SetGamma(stream, values.gamma);
}
