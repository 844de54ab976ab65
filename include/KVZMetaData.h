// The per-frame metadata record of a KVZ recording: position, speed, heading,
// radar speeds, trigger inputs and audio-source states. It is copied by value
// between the splitter, the transform filter and the player, so its layout is
// fixed: 57 bytes, ten 32-bit words in host order, then seventeen bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct CKVZMetaData {
    uint32_t ulWord0;
    uint32_t ulWord1;
    uint32_t ulWord2;
    uint32_t ulWord3;
    int32_t lLongitudeDegrees;
    int32_t lLongitudeFraction;  // 1e-8 degree
    int32_t lLatitudeDegrees;
    int32_t lLatitudeFraction;   // 1e-8 degree
    uint32_t ulSpeed;
    uint32_t ulHeading;
    uint8_t ucRadarTargetSpeed;
    uint8_t ucRadarPatrolSpeed;
    uint8_t ucRadarLockSpeed;
    uint8_t ucLights;
    uint8_t ucSiren;
    uint8_t ucBrakes;
    uint8_t ucAux1;
    uint8_t ucAux2;
    uint8_t ucReserved48[5];
    uint8_t ucMicrophone1Status;  // 0 off, 1 on, 2 undetermined
    uint8_t ucMicrophone2Status;
    uint8_t ucInCarAudioStatus;
    uint8_t ucReserved56;
};
#pragma pack(pop)

static_assert(sizeof(CKVZMetaData) == 57);
static_assert(offsetof(CKVZMetaData, ucRadarTargetSpeed) == 40);
static_assert(offsetof(CKVZMetaData, ucMicrophone1Status) == 53);

// A recorder may write a payload shorter than the record; the fields past it
// are not recorded, and their zeros must not read as a position, a speed of
// 0 or a trigger that was off. A record made from a payload that ends before
// ucReserved48 carries there kShortRecordMark and then the payload's length.
// A payload that reaches ucReserved48 writes those bytes itself and holds
// every field shown but the three microphone states, whose default (2)
// already says "not recorded"; only one whose reserved bytes are exactly the
// mark followed by a length under 48 would be misread.
inline constexpr uint8_t kShortRecordMark[4] = {0xFF, 'L', 'E', 'N'};
inline constexpr std::size_t kShortRecordLimit = offsetof(CKVZMetaData, ucReserved48);

inline void MarkShortRecord(CKVZMetaData& record, std::size_t length) {
    if (length >= kShortRecordLimit) return;
    for (std::size_t i = 0; i < sizeof(kShortRecordMark); ++i) record.ucReserved48[i] = kShortRecordMark[i];
    record.ucReserved48[sizeof(kShortRecordMark)] = static_cast<uint8_t>(length);
}

// How many bytes of the record its payload held.
inline std::size_t RecordedBytes(const CKVZMetaData& record) {
    for (std::size_t i = 0; i < sizeof(kShortRecordMark); ++i)
        if (record.ucReserved48[i] != kShortRecordMark[i]) return sizeof(record);
    const std::size_t length = record.ucReserved48[sizeof(kShortRecordMark)];
    return length < kShortRecordLimit ? length : sizeof(record);
}

// Copies the ten words, then the seventeen bytes, member by member.
inline void CopyMetaData(CKVZMetaData& to, const CKVZMetaData& from) {
    to.ulWord0 = from.ulWord0;
    to.ulWord1 = from.ulWord1;
    to.ulWord2 = from.ulWord2;
    to.ulWord3 = from.ulWord3;
    to.lLongitudeDegrees = from.lLongitudeDegrees;
    to.lLongitudeFraction = from.lLongitudeFraction;
    to.lLatitudeDegrees = from.lLatitudeDegrees;
    to.lLatitudeFraction = from.lLatitudeFraction;
    to.ulSpeed = from.ulSpeed;
    to.ulHeading = from.ulHeading;
    to.ucRadarTargetSpeed = from.ucRadarTargetSpeed;
    to.ucRadarPatrolSpeed = from.ucRadarPatrolSpeed;
    to.ucRadarLockSpeed = from.ucRadarLockSpeed;
    to.ucLights = from.ucLights;
    to.ucSiren = from.ucSiren;
    to.ucBrakes = from.ucBrakes;
    to.ucAux1 = from.ucAux1;
    to.ucAux2 = from.ucAux2;
    for (std::size_t i = 0; i < sizeof(to.ucReserved48); ++i) to.ucReserved48[i] = from.ucReserved48[i];
    to.ucMicrophone1Status = from.ucMicrophone1Status;
    to.ucMicrophone2Status = from.ucMicrophone2Status;
    to.ucInCarAudioStatus = from.ucInCarAudioStatus;
    to.ucReserved56 = from.ucReserved56;
}
