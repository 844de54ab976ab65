// Picture-adjustment presets: brightness, contrast, saturation and gamma
// (0-100 each) for every recorder type and video stream, and how the
// player applies and stores them.
#pragma once

#include <array>

#include "win32/Types.h"

constexpr int kPictureLevelMin = 0;
constexpr int kPictureLevelMax = 100;

struct PictureAdjustment {
    int contrast = 75;
    int brightness = 50;
    int saturation = 33;
    int gamma = 9;

    bool operator==(const PictureAdjustment&) const = default;
};

// Recorder types 0-7 own presets; before a recording is open the type is 8
// and is treated as 0 wherever a preset is chosen.
constexpr int kRecorderTypeCount = 8;
constexpr int kRecorderTypeNone = 8;
constexpr int kPresetCount = 11;

// The graph's picture setters: stream index 0 or 1, value 0-100.
class IPictureAdjuster {
public:
    virtual ~IPictureAdjuster() = default;
    virtual HRESULT SetBrightness(int stream, int value) = 0;
    virtual HRESULT SetContrast(int stream, int value) = 0;
    virtual HRESULT SetSaturation(int stream, int value) = 0;
    virtual HRESULT SetGamma(int stream, int value) = 0;
    // After values were set: the picture on the screen shows them, also
    // where no new picture comes by itself (paused or stopped).
    virtual HRESULT ShowChanges() = 0;
};

class CQualityPresets {
public:
    // Preset rows in the order the settings file stores them.
    static const std::array<const char*, kPresetCount>& Prefixes();

    // The row of a recorder type's stream (1 or 2). The KVZ recorders (types
    // 0-2) have a row per stream; the other types have one row that their
    // second stream shares.
    static int PresetIndex(int recorderType, int stream);
    // Only the KVZ recorders keep their own stream-2 preset.
    static bool HasOwnSecondStream(int recorderType);

    static bool IsValidLevel(int value) { return value >= kPictureLevelMin && value <= kPictureLevelMax; }

    PictureAdjustment& Row(int index) { return m_presets.at(static_cast<std::size_t>(index)); }
    const PictureAdjustment& Row(int index) const { return m_presets.at(static_cast<std::size_t>(index)); }
    // The values a stream of a recording of this type starts with.
    const PictureAdjustment& ForStream(int recorderType, int stream) const;

    // Accepting the quality dialog: stream 1 always, stream 2 only where the
    // type keeps its own. Values outside 0-100 are refused (FALSE, nothing
    // stored), as the dialog refuses them.
    BOOL StoreAccepted(int recorderType, BOOL twoStreams, const PictureAdjustment& stream1,
                       const PictureAdjustment& stream2);

    // Sets the four values of each shown stream on the graph: brightness,
    // contrast, saturation, gamma; stream 1 first. A stream count below 1
    // applies nothing. The setters' results are not needed.
    void Apply(int recorderType, int streamCount, IPictureAdjuster& adjuster) const;

private:
    std::array<PictureAdjustment, kPresetCount> m_presets {};
};

// Applies one adjustment in the order the graph expects.
void ApplyAdjustment(const PictureAdjustment& values, int stream, IPictureAdjuster& adjuster);
