/*
 * Turns DirectShow result codes into short English sentences for display. Both exported functions
 * check the buffer and the code's range first, then fetch one sentence from a shared lookup, cut
 * it to the room the caller gave and return the number of characters written. The lookup goes
 * through a constant table and falls back to a line that shows the code in hex. There is no
 * changing shared state, so calls on different threads need no lock.
 */
#include "dshow/ErrorText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dshow/VfwErrors.h"

namespace {

// Pairs one result code with its sentence. The pointer refers to a string literal, which lives as
// long as the program, so nothing is ever freed.
struct ErrorText {
    HRESULT hr;
    const wchar_t* text;
};

// The table is searched from the top and the first match wins, so a second entry for the same code
// would have no effect. Keep new sentences to ASCII: AMGetErrorTextA narrows them one character at
// a time and does no code page conversion.
constexpr ErrorText kTexts[] = {
    {VFW_S_NO_MORE_ITEMS, L"The end of the list has been reached."},
    {VFW_S_DUPLICATE_NAME, L"A filter with the same name was already in the graph; a numbered name was used."},
    {VFW_S_STATE_INTERMEDIATE, L"The state change has not completed yet."},
    {VFW_S_PARTIAL_RENDER, L"Some of the streams could not be rendered."},
    {VFW_S_SOME_DATA_IGNORED, L"Some of the data was ignored."},
    {VFW_S_CONNECTIONS_DEFERRED, L"Some connections were put off until later."},
    {VFW_S_RESOURCE_NOT_NEEDED, L"The resource is not needed."},
    {VFW_S_MEDIA_TYPE_IGNORED, L"The media type was ignored."},
    {VFW_S_VIDEO_NOT_RENDERED, L"The video stream could not be rendered."},
    {VFW_S_AUDIO_NOT_RENDERED, L"The audio stream could not be rendered."},
    {VFW_S_ESTIMATED, L"The value is an estimate."},
    {VFW_S_STREAM_OFF, L"The stream is turned off."},
    {VFW_S_CANT_CUE, L"The filter is paused but cannot show data while paused."},
    {VFW_S_NO_STOP_TIME, L"The sample has a start time but no stop time."},
    {VFW_E_INVALIDMEDIATYPE, L"The media type is not valid."},
    {VFW_E_INVALIDSUBTYPE, L"The media subtype is not valid."},
    {VFW_E_NEED_OWNER, L"The object can only be created as part of another object."},
    {VFW_E_ENUM_OUT_OF_SYNC, L"The list changed while it was being read."},
    {VFW_E_ALREADY_CONNECTED, L"A pin is already connected."},
    {VFW_E_FILTER_ACTIVE, L"The filter is active; stop it first."},
    {VFW_E_NO_TYPES, L"The pin offers no media types."},
    {VFW_E_NO_ACCEPTABLE_TYPES, L"The pins have no media type in common."},
    {VFW_E_INVALID_DIRECTION, L"The pins have the wrong directions for this connection."},
    {VFW_E_NOT_CONNECTED, L"The pin is not connected."},
    {VFW_E_NO_ALLOCATOR, L"No sample buffer allocator is available."},
    {VFW_E_RUNTIME_ERROR, L"An error occurred while streaming."},
    {VFW_E_BUFFER_NOTSET, L"No buffer was set for the sample."},
    {VFW_E_BUFFER_OVERFLOW, L"The buffer is too small."},
    {VFW_E_BADALIGN, L"The buffer alignment is not valid."},
    {VFW_E_ALREADY_COMMITTED, L"The allocator is committed; its properties cannot change."},
    {VFW_E_BUFFERS_OUTSTANDING, L"Buffers of the allocator are still in use."},
    {VFW_E_NOT_COMMITTED, L"The allocator is not committed."},
    {VFW_E_SIZENOTSET, L"The allocator buffer size was not set."},
    {VFW_E_NO_CLOCK, L"No reference clock is set."},
    {VFW_E_NO_SINK, L"No quality sink is set."},
    {VFW_E_NO_INTERFACE, L"A required interface is not available."},
    {VFW_E_NOT_FOUND, L"The object was not found."},
    {VFW_E_CANNOT_CONNECT, L"No combination of filters connects these pins."},
    {VFW_E_CANNOT_RENDER, L"No combination of filters renders this stream."},
    {VFW_E_CHANGING_FORMAT, L"The format cannot be changed now."},
    {VFW_E_STATE_CHANGED, L"The state changed during the operation."},
    {VFW_E_NOT_STOPPED, L"The graph must be stopped first."},
    {VFW_E_NOT_PAUSED, L"The graph must be paused first."},
    {VFW_E_NOT_RUNNING, L"The graph must be running first."},
    {VFW_E_WRONG_STATE, L"The operation is not possible in the current state."},
    {VFW_E_START_TIME_AFTER_END, L"The start time is after the end time."},
    {VFW_E_INVALID_RECT, L"The rectangle is not valid."},
    {VFW_E_TYPE_NOT_ACCEPTED, L"The pin does not accept this media type."},
    {VFW_E_SAMPLE_REJECTED, L"The sample was refused."},
    {VFW_E_SAMPLE_REJECTED_EOS, L"The sample was refused after the end of the stream."},
    {VFW_E_DUPLICATE_NAME, L"The filter is already in the graph."},
    {VFW_E_TIMEOUT, L"The operation timed out."},
    {VFW_E_INVALID_FILE_FORMAT, L"The file format is not valid."},
    {VFW_E_ENUM_OUT_OF_RANGE, L"The list has no item at this position."},
    {VFW_E_CIRCULAR_GRAPH, L"The connection would make the graph circular."},
    {VFW_E_NOT_ALLOWED_TO_SAVE, L"Saving is not allowed in the current state."},
    {VFW_E_TIME_ALREADY_PASSED, L"The time has already passed."},
    {VFW_E_ALREADY_CANCELLED, L"The request was already cancelled."},
    {VFW_E_ADVISE_ALREADY_SET, L"An advise is already set."},
    {VFW_E_NO_ADVISE_SET, L"No advise is set."},
    {VFW_E_UNKNOWN_FILE_TYPE, L"The file type is not recognised."},
    {VFW_E_CANNOT_LOAD_SOURCE_FILTER, L"The source filter for this file could not be loaded."},
    {VFW_E_FILE_TOO_SHORT, L"The file is shorter than its format says."},
    {VFW_E_INVALID_FILE_VERSION, L"The file version is not valid."},
    {VFW_E_INVALID_CLSID, L"The class id is not valid."},
    {VFW_E_INVALID_MEDIA_TYPE, L"The media type is not valid."},
    {VFW_E_SAMPLE_TIME_NOT_SET, L"The sample has no time stamps."},
    {VFW_E_MEDIA_TIME_NOT_SET, L"The sample has no media times."},
    {VFW_E_NO_TIME_FORMAT_SET, L"No time format is set."},
    {VFW_E_NO_DECOMPRESSOR, L"No decoder for this stream was found."},
    {VFW_E_NO_AUDIO_HARDWARE, L"No audio device is available."},
    {VFW_E_NOT_IN_GRAPH, L"The filter is not in the graph."},
    {VFW_E_NO_TIME_FORMAT, L"The time format is not supported."},
    {VFW_E_READ_ONLY, L"The object is read-only."},
    {VFW_E_BUFFER_UNDERFLOW, L"The buffer holds too little data."},
    {VFW_E_UNSUPPORTED_STREAM, L"The stream is not supported."},
    {VFW_E_NO_TRANSPORT, L"The pins do not support a common transport."},
    {VFW_E_FRAME_STEP_UNSUPPORTED, L"This graph cannot step frames."},
};

// Tells whether a code belongs to the range these functions answer for. Anything else makes them
// return 0, which leaves the caller free to ask another source, such as the system's own messages.
bool InRange(HRESULT hr) {
    const auto code = static_cast<uint32_t>(hr) & 0xFFFF;
    // The mask drops the top bit, which marks failure, so success and failure codes pass alike.
    // For 0x80040217 this leaves 0x00040000 with code 0x0217, which is in range; for 0x80004003 it
    // leaves 0, which is refused.
    const auto facility = static_cast<uint32_t>(hr) & 0x7FFF0000;
    return facility == 0x00040000 && code >= 0x0200 && code <= 0x0315;
}

// Expects a code that InRange has accepted; it does no range check of its own and always returns
// some text.
std::wstring TextOf(HRESULT hr) {
    for (const ErrorText& entry : kTexts) {
        if (entry.hr == hr) return entry.text;
    }
    // A code of the range this layer does not raise still gets a readable line.
    wchar_t text[64];
    // The line is 34 characters long, 25 before the eight hex digits and the full stop after them,
    // so 64 leaves ample room for the terminator. The cast to unsigned prints a failure code as
    // its plain bit pattern, for example 0x80040300.
    std::swprintf(text, 64, L"Media-streaming result 0x%08X.", static_cast<unsigned>(hr));
    return text;
}

}  // namespace

// MaxLen counts characters, with the terminator included. The return value leaves the terminator
// out.
DWORD AMGetErrorTextW(HRESULT hr, LPWSTR pbuffer, DWORD MaxLen) {
    // A zero MaxLen must be refused here, because MaxLen - 1 below would wrap round to a huge
    // count. On this path the buffer is left untouched.
    if (pbuffer == nullptr || MaxLen == 0 || !InRange(hr)) return 0;
    const std::wstring text = TextOf(hr);
    // A text that is too long is cut without an error. With MaxLen 10, "The value is an estimate."
    // gives n = 9: "The value" is copied, the terminator goes to index 9 and 9 is returned.
    const size_t n = std::min<size_t>(text.size(), MaxLen - 1);
    text.copy(pbuffer, n);
    // std::wstring::copy writes no terminator, so it is added here. n is at most MaxLen - 1, so
    // the index stays inside the buffer.
    pbuffer[n] = L'\0';
    return static_cast<DWORD>(n);
}

// Follows the same rules as the wide version for limits, cutting and the return value; one wide
// character becomes one byte.
DWORD AMGetErrorTextA(HRESULT hr, LPSTR pbuffer, DWORD MaxLen) {
    if (pbuffer == nullptr || MaxLen == 0 || !InRange(hr)) return 0;
    // The texts are plain ASCII.
    const std::wstring text = TextOf(hr);
    const size_t n = std::min<size_t>(text.size(), MaxLen - 1);
    for (size_t i = 0; i < n; ++i) pbuffer[i] = static_cast<char>(text[i]);
    pbuffer[n] = '\0';
    return static_cast<DWORD>(n);
}
