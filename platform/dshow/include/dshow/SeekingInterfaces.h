// Seeking: IMediaSeeking with its capability and positioning flags.
#pragma once

#include "com/Dispatch.h"
#include "com/Unknown.h"
#include "dshow/Guids.h"

// Capabilities
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x001;
// Each capability is a bit of its own, so a filter ORs together the ones it has and a caller tests
// each with &. For example, 0x009 means CanSeekAbsolute and CanGetCurrentPos.
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x002;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x004;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x008;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x010;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x020;
constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x040;
constexpr DWORD AM_SEEKING_CanDoSegments = 0x080;
constexpr DWORD AM_SEEKING_Source = 0x100;

// SetPositions flags
constexpr DWORD AM_SEEKING_NoPositioning = 0x00;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x01;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x02;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x03;
// The two low bits hold one value from 0 to 3, not two separate flags: Incremental (0x03) has the
// bits of both Absolute and Relative. Mask first, then compare. For example, 0x05 & 0x03 gives
// 0x01, an absolute position, with SeekToKeyFrame (0x04) beside it.
constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x03;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x04;
constexpr DWORD AM_SEEKING_ReturnTime = 0x08;
constexpr DWORD AM_SEEKING_Segment = 0x10;
constexpr DWORD AM_SEEKING_NoFlush = 0x20;

struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
    // The DWORD goes both ways: the caller fills in the bits it wants and reads back those that
    // are present.
    virtual HRESULT CheckCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* pFormat) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* pFormat) = 0;
    virtual HRESULT GetTimeFormat(GUID* pFormat) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT SetTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
    virtual HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                      const GUID* pSourceFormat) = 0;
    // Each position has a flag word of its own, so one call can move the current position and
    // leave the stop position alone with NoPositioning.
    virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
    virtual HRESULT SetRate(double dRate) = 0;
    virtual HRESULT GetRate(double* pdRate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* pllPreroll) = 0;

protected:
    // Protected, so a holder of the interface cannot delete it and has to give up its reference
    // with Release.
    ~IMediaSeeking() = default;
};

// Seconds, as IMediaPosition counts them.
using REFTIME = double;

// The older, automation form of seeking; filters answer it beside IMediaSeeking.
struct IMediaPosition : IDispatch {
    virtual HRESULT get_Duration(REFTIME* plength) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
    virtual HRESULT get_StopTime(REFTIME* pllTime) = 0;
    virtual HRESULT put_StopTime(REFTIME llTime) = 0;
    virtual HRESULT get_PrerollTime(REFTIME* pllTime) = 0;
    virtual HRESULT put_PrerollTime(REFTIME llTime) = 0;
    virtual HRESULT put_Rate(double dRate) = 0;
    virtual HRESULT get_Rate(double* pdRate) = 0;
    // OATRUE (-1) or OAFALSE (0)
    virtual HRESULT CanSeekForward(LONG* pCanSeekForward) = 0;
    virtual HRESULT CanSeekBackward(LONG* pCanSeekBackward) = 0;

protected:
    ~IMediaPosition() = default;
};

constexpr LONG OATRUE = -1;
// Test a returned flag against OAFALSE rather than against 1 or TRUE, since true is -1 here.
constexpr LONG OAFALSE = 0;
