/*
 * Turns one metadata record into the texts, lamps and microphone states of a read-out.
 * MakeMetadataReadout compares each field's end offset with the recorded length before formatting
 * it, so a field the payload stops short of reads as not recorded instead of as a number.
 * Coordinates must also pass the range and sign checks. Speeds go through a SpeedUnits value,
 * which UpdateSpeedUnits chooses and FormatSpeed applies. No function keeps state between calls.
 */
#include "MetadataText.h"

#include <cstddef>
#include <cstdio>

#include "VideoMode.h"

namespace {

constexpr double kFractionUnits = 100000000.0;
// The same scale as kFractionUnits, as an integer for the exact range check; the two must stay
// equal.
constexpr int32_t kFractionPerDegree = 100000000;
constexpr double kKilometresPerMile = 1.609344;
// 360 degrees over 32 points.
constexpr double kDegreesPerPoint = 11.25;
constexpr uint32_t kFullTurn = 360;

// Clockwise from north. North stands at both ends, so a heading that rounds up past the last point
// needs no wrap.
const char* const kCompassPoints[kCompassPointCount] = {
    "N",  "NbE", "NNE", "NEbN", "NE",  "NEbE", "ENE", "EbN", "E",   "EbS", "ESE",
    "SEbE", "SE", "SEbS", "SSE", "SbE", "S",  "SbW", "SSW", "SWbS", "SW",  "SWbW",
    "WSW", "WbS", "W",  "WbN", "WNW", "NWbW", "NW", "NWbN", "NNW", "NbW", "N"};

// The format must take exactly one double. Even the widest 32-bit degrees with six decimals fit
// the buffer.
std::string FormatDegrees(const char* format, int32_t degrees, int32_t fraction) {
    char text[64];
    std::snprintf(text, sizeof text, format, CoordinateDegrees(degrees, fraction));
    return text;
}

// A converted speed that no longer fits 32 bits (only a nonsense reading can
// get there) saturates instead of wrapping into a plausible-looking number.
uint32_t RoundHalfUp(double value) {
    // The range is tested before the cast, because casting a double too large for 32 bits is
    // undefined. Cutting off after adding one half rounds correctly only because speeds are
    // unsigned.
    const double rounded = value + 0.5;
    return rounded < 4294967296.0 ? static_cast<uint32_t>(rounded) : UINT32_MAX;
}

// Where each field shown ends in the payload: a recorder's payload that
// stops short of it did not record it.
#define BP_FIELD_END(field) (offsetof(CKVZMetaData, field) + sizeof(CKVZMetaData::field))
constexpr std::size_t kLongitudeEnd = BP_FIELD_END(lLongitudeFraction);
constexpr std::size_t kLatitudeEnd = BP_FIELD_END(lLatitudeFraction);
constexpr std::size_t kSpeedEnd = BP_FIELD_END(ulSpeed);
constexpr std::size_t kHeadingEnd = BP_FIELD_END(ulHeading);
constexpr std::size_t kRadarEnds[3] = {BP_FIELD_END(ucRadarTargetSpeed), BP_FIELD_END(ucRadarPatrolSpeed),
                                       BP_FIELD_END(ucRadarLockSpeed)};
// Same order as the triggers list in MakeMetadataReadout, which pairs the two by index.
constexpr std::size_t kTriggerEnds[5] = {BP_FIELD_END(ucLights), BP_FIELD_END(ucSiren), BP_FIELD_END(ucBrakes),
                                         BP_FIELD_END(ucAux1), BP_FIELD_END(ucAux2)};
#undef BP_FIELD_END

// Comparing with the field's end means a field cut off in the middle counts as not recorded.
bool Recorded(const CKVZMetaData& record, std::size_t fieldEnd) { return RecordedBytes(record) >= fieldEnd; }

std::string SpeedText(bool recorded, uint32_t speed, const SpeedUnits& units) {
    return recorded ? FormatSpeed(speed, units) : kNotRecordedText;
}

}  // namespace

// Plain addition works because both parts carry the sign: -97 and -12000000 give -97.12.
double CoordinateDegrees(int32_t degrees, int32_t fraction) {
    return static_cast<double>(degrees) + static_cast<double>(fraction) / kFractionUnits;
}

std::string FormatPanelCoordinate(int32_t degrees, int32_t fraction) { return FormatDegrees("%.4f", degrees, fraction); }

std::string FormatMapCoordinate(int32_t degrees, int32_t fraction) { return FormatDegrees("%.6f", degrees, fraction); }

bool IsValidCoordinate(int32_t degrees, int32_t fraction, int32_t limit) {
    if (fraction <= -kFractionPerDegree || fraction >= kFractionPerDegree) return false;
    // Whole degrees of 0 carry no sign, so the fraction may have either: 0 with -50000000 is a
    // valid -0.5.
    if ((degrees > 0 && fraction < 0) || (degrees < 0 && fraction > 0)) return false;
    if (degrees < -limit || degrees > limit) return false;
    // At the limit itself no fraction may follow: 90 with 0 is the pole, 90 with 1 lies beyond it.
    return (degrees != limit && degrees != -limit) || fraction == 0;
}

// All four parts must be 0, so a point on the equator with a nonzero longitude still counts as a
// fix.
bool HasNoGpsFix(const CKVZMetaData& record) {
    return record.lLatitudeDegrees == 0 && record.lLatitudeFraction == 0 && record.lLongitudeDegrees == 0 &&
           record.lLongitudeFraction == 0;
}

bool RecordHoldsPosition(const CKVZMetaData& record) {
    // The latitude's end covers both coordinates, since the longitude comes first in the payload.
    return Recorded(record, kLatitudeEnd) && !HasNoGpsFix(record) &&
           IsValidCoordinate(record.lLatitudeDegrees, record.lLatitudeFraction, kLatitudeLimit) &&
           IsValidCoordinate(record.lLongitudeDegrees, record.lLongitudeFraction, kLongitudeLimit);
}

const char* CompassPoint(uint32_t heading) {
    // Within 0-359 the index runs 0..32 (355-359 round up to the second "N").
    const uint32_t degrees = heading % kFullTurn;
    // Adding one half picks the nearest point: 100 / 11.25 is 8.89, plus 0.5 is 9.39, so index 9,
    // "EbS".
    const auto index = static_cast<uint32_t>(degrees / kDegreesPerPoint + 0.5);
    return kCompassPoints[index < kCompassPointCount ? index : 0];
}

std::string FormatHeading(uint32_t heading) {
    char text[64];
    // The two escaped bytes are the degree sign in UTF-8; the blank after them also ends the hex
    // escape. A heading of 365 prints as 365 with the point for 5, "N".
    std::snprintf(text, sizeof text, "%u\xC2\xB0 - %s", heading, CompassPoint(heading));
    return text;
}

BOOL UpdateSpeedUnits(int metric, int canadian, SpeedUnits& units) {
    if (metric < -1 || metric > 1 || canadian < -1 || canadian > 1) return FALSE;
    // The label follows "canadian" when it is given, and a conversion is needed only where it
    // disagrees with the metric flag.
    if (metric == 0 && canadian == 1) {
        units = {" KPH", SPEED_TO_KILOMETRES};
    } else if (metric == 1 && canadian == 0) {
        units = {" MPH", SPEED_TO_MILES};
    } else if ((metric == 1) || (metric == -1 && canadian == 1)) {
        // Metric with "canadian" absent or 1, or no metric element with "canadian" 1: the label
        // changes, the number does not.
        units = {" KPH", SPEED_AS_RECORDED};
    } else {
        units = {" MPH", SPEED_AS_RECORDED};
    }
    return TRUE;
}

uint32_t ConvertSpeed(uint32_t speed, BOOL toKilometres) {
    // 60 miles become 96.56 and show as 97; 100 kilometres become 62.14 and show as 62.
    return toKilometres ? RoundHalfUp(speed * kKilometresPerMile) : RoundHalfUp(speed / kKilometresPerMile);
}

uint32_t ApplySpeedConversion(uint32_t speed, int conversion) {
    switch (conversion) {
        case SPEED_TO_KILOMETRES: return ConvertSpeed(speed, TRUE);
        case SPEED_TO_MILES: return ConvertSpeed(speed, FALSE);
        // An unknown conversion leaves the speed as recorded.
        default: return speed;
    }
}

std::string FormatSpeed(uint32_t speed, const SpeedUnits& units) {
    std::string text = std::to_string(ApplySpeedConversion(speed, units.conversion));
    // The unit text brings its own leading blank.
    text += units.text;
    return text;
}

StatusCheck StatusFromByte(uint8_t value) {
    switch (value) {
        case 0: return StatusCheck::Unchecked;
        case 1: return StatusCheck::Checked;
        default: return StatusCheck::Indeterminate;
    }
}

MetadataReadout MakeMetadataReadout(const CKVZMetaData& record, const SpeedUnits& units, int videoMode) {
    MetadataReadout r;
    // The payload runs longitude, then latitude: a short one may hold the first only.
    const bool longitudeRecorded = Recorded(record, kLongitudeEnd);
    const bool latitudeRecorded = Recorded(record, kLatitudeEnd);
    // Needs the latitude recorded too: zeros in a payload that ends after the longitude do not
    // prove a missing fix.
    if (latitudeRecorded && HasNoGpsFix(record)) {
        r.latitude = r.longitude = kNoFixText;
    } else {
        // Each coordinate on its own: a damaged one does not hide the other.
        r.latitude = !latitudeRecorded ? kNotRecordedText
                     : IsValidCoordinate(record.lLatitudeDegrees, record.lLatitudeFraction, kLatitudeLimit)
                         ? FormatPanelCoordinate(record.lLatitudeDegrees, record.lLatitudeFraction)
                         : kInvalidCoordinateText;
        r.longitude = !longitudeRecorded ? kNotRecordedText
                      : IsValidCoordinate(record.lLongitudeDegrees, record.lLongitudeFraction, kLongitudeLimit)
                          ? FormatPanelCoordinate(record.lLongitudeDegrees, record.lLongitudeFraction)
                          : kInvalidCoordinateText;
    }
    r.heading = Recorded(record, kHeadingEnd) ? FormatHeading(record.ulHeading) : kNotRecordedText;
    r.speed = SpeedText(Recorded(record, kSpeedEnd), record.ulSpeed, units);
    // Radar speeds take the same unit and conversion as the vehicle's own speed.
    r.radarTarget = SpeedText(Recorded(record, kRadarEnds[0]), record.ucRadarTargetSpeed, units);
    r.radarPatrol = SpeedText(Recorded(record, kRadarEnds[1]), record.ucRadarPatrolSpeed, units);
    r.radarLock = SpeedText(Recorded(record, kRadarEnds[2]), record.ucRadarLockSpeed, units);
    r.triggersShown = ContainerOf(videoMode) == Container::Kvz;
    if (r.triggersShown) {
        r.triggers = {record.ucLights != 0, record.ucSiren != 0, record.ucBrakes != 0, record.ucAux1 != 0,
                      record.ucAux2 != 0};
        // A lamp's value means something only together with this flag, so both are filled for the
        // same index.
        for (std::size_t i = 0; i < r.triggersRecorded.size(); ++i) r.triggersRecorded[i] = Recorded(record, kTriggerEnds[i]);
    }
    r.microphones = {StatusFromByte(record.ucMicrophone1Status), StatusFromByte(record.ucMicrophone2Status),
                     StatusFromByte(record.ucInCarAudioStatus)};
    return r;
}

MetadataReadout MakeResetReadout(int videoMode, bool audioStream1) {
    MetadataReadout r;
    // triggersRecorded keeps its default of true, so the lamps read as off, not as unknown.
    r.triggersShown = true;  // every lamp goes dark on a reset
    if (ContainerOf(videoMode) != Container::Kvz && audioStream1) r.microphones[0] = StatusCheck::Checked;
    return r;
}
