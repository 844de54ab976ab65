// What the side panel and the full-screen metadata panel show of one
// per-frame metadata record: position, heading, speeds in the chosen unit,
// trigger lamps and the recorded state of the three microphones. Pure
// functions over a copied record, so both panels show the same texts and the
// formatting is testable without a window. Texts are UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "KVZMetaData.h"
#include "win32/Types.h"

// Decimal degrees of a coordinate kept as whole degrees plus a fraction in
// units of 1e-8 degree, both carrying the coordinate's sign.
double CoordinateDegrees(int32_t degrees, int32_t fraction);

// Four decimals on the panels, six for the map.
std::string FormatPanelCoordinate(int32_t degrees, int32_t fraction);
std::string FormatMapCoordinate(int32_t degrees, int32_t fraction);

constexpr int32_t kLatitudeLimit = 90;
constexpr int32_t kLongitudeLimit = 180;
// A coordinate that can be a position: within +-limit degrees, a fraction
// under one degree, and the two parts' signs agreeing (with different signs
// which value was meant cannot be told: -97 with +0.12 reads -96.88 by the
// rule, -97.12 by a writer that kept the sign in the degrees only).
bool IsValidCoordinate(int32_t degrees, int32_t fraction, int32_t limit);
// A receiver without a fix writes 0 for every part of both coordinates: a
// point in the open sea that no patrol car reaches, never a position.
bool HasNoGpsFix(const CKVZMetaData& record);
// The record places the vehicle: both coordinates recorded, a fix, and
// both valid.
bool RecordHoldsPosition(const CKVZMetaData& record);

// What the coordinate boxes show instead of a position.
constexpr char kNoFixText[] = "No fix";
constexpr char kInvalidCoordinateText[] = "Invalid";
// What a box shows for a field the recorder's payload did not reach.
constexpr char kNotRecordedText[] = "Not recorded";

constexpr int kCompassPointCount = 33;

// The point of the 32-point compass nearest to the heading; headings past a
// full turn are taken modulo 360 first, so no recorded value can reach past
// the end of the table.
const char* CompassPoint(uint32_t heading);

// "<degrees>° - <point>", the degrees as recorded.
std::string FormatHeading(uint32_t heading);

// How recorded speeds are shown: the text after every speed and the
// conversion applied to the value.
enum SPEED_CONVERSION : int { SPEED_AS_RECORDED = 0, SPEED_TO_KILOMETRES = 1, SPEED_TO_MILES = 2 };

struct SpeedUnits {
    std::string text = " MPH";
    int conversion = SPEED_AS_RECORDED;

    bool operator==(const SpeedUnits&) const = default;
};

// From the header's metric flag (-1 no element, 0 "false", 1 anything else)
// and the "canadian" option (-1 absent, 0, 1). FALSE, leaving `units` as it
// was, when either input lies outside -1..1.
BOOL UpdateSpeedUnits(int metric, int canadian, SpeedUnits& units);

// Miles to kilometres when the flag is set, else kilometres to miles,
// rounded half up.
uint32_t ConvertSpeed(uint32_t speed, BOOL toKilometres);
uint32_t ApplySpeedConversion(uint32_t speed, int conversion);
std::string FormatSpeed(uint32_t speed, const SpeedUnits& units);

// A status box: a recorded microphone state is off, on or unknown.
enum class StatusCheck { Unchecked, Checked, Indeterminate };
// 0 off, 1 on, 2 not recorded; any other byte cannot be read as on or off.
StatusCheck StatusFromByte(uint8_t value);

// Everything the panels show of one record. The trigger lamps are meaningful
// for KVZ recordings only; elsewhere `triggersShown` is false and the
// panels leave the lamps alone.
struct MetadataReadout {
    std::string latitude;
    std::string longitude;
    std::string heading;
    std::string speed;
    std::string radarTarget;
    std::string radarPatrol;
    std::string radarLock;
    bool triggersShown = false;
    std::array<bool, 5> triggers{};  // Lights, Siren, Brakes, Aux1, Aux2
    // False for a trigger the recorder's payload did not reach: its lamp
    // says neither on nor off.
    std::array<bool, 5> triggersRecorded{true, true, true, true, true};
    std::array<StatusCheck, 3> microphones{StatusCheck::Indeterminate, StatusCheck::Indeterminate,
                                           StatusCheck::Indeterminate};  // ZRT1, ZRT2, in-car
};

MetadataReadout MakeMetadataReadout(const CKVZMetaData& record, const SpeedUnits& units, int videoMode);

// The read-out before the first record after an open, seek, step or camera
// switch: empty texts, lamps off, microphones unknown except that outside KVZ
// recordings the single microphone shows on when there is a first audio
// stream.
MetadataReadout MakeResetReadout(int videoMode, bool audioStream1);
