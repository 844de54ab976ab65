/*
 * Builds the one-line messages for commands that failed. CommandSubject makes the name of the
 * recording and camera, the line functions put it in parentheses after the action, and an empty
 * subject leaves the parentheses out. The functions keep no state and show nothing themselves;
 * they return the text to the caller.
 */
#include "CommandFailureText.h"

#include <cstdio>
#include <iterator>

#include "GraphText.h"
#include "TimeDisplay.h"
#include "log/Redact.h"
#include "win32/Strings.h"

namespace playerui {

namespace {

// " (SUBJECT)" or nothing.
std::wstring InParentheses(const std::wstring& subject) {
    return subject.empty() ? std::wstring() : L" (" + subject + L")";
}

}  // namespace

std::wstring CommandSubject(const std::wstring& file, int camera) {
    // A reviewer knows the recording by its file name; the folder would
    // crowd the status bar and a network name may carry a password.
    std::wstring name = Utf8ToWide(RedactOpenString(file));
    // Both kinds of separator count. A name that ends in one is kept whole, because cutting after
    // it would leave nothing to show.
    const size_t slash = name.find_last_of(L"/\\");
    if (slash != std::wstring::npos && slash + 1 < name.size())
        name.erase(0, slash + 1);
    // Cameras count from 0 here and from 1 in the text; a number other than 0 or 1 adds no camera.
    if (camera < 0 || camera > 1)
        return name;
    const std::wstring cameraText = L"camera " + std::to_wstring(camera + 1);
    return name.empty() ? cameraText : name + L", " + cameraText;
}

std::wstring MediaClockText(REFERENCE_TIME time) {
    // Zero and negative times read 00:00:00, and a part of a second is dropped, not rounded.
    const long long seconds = time > 0 ? time / kUnitsPerSecond : 0;
    wchar_t clock[32];
    // Hours are not wrapped at 24. 3665 seconds give 01:01:05: 3665 / 3600 is 1, 61 % 60 is 1, and
    // 5 seconds remain.
    std::swprintf(clock, std::size(clock), L"%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return clock;
}

std::wstring CommandFailureLine(const std::wstring& action, const std::wstring& subject, HRESULT code,
                                const std::wstring& reason) {
    // A reason passed in replaces the text for the code entirely, so the code then shows up only
    // if that reason mentions it.
    return L"Could not " + action + InParentheses(subject) + L": " +
           (reason.empty() ? playergraph::FailureReason(code) : reason);
}

std::wstring SnapshotFetchFailureLine(const std::wstring& subject, const std::wstring& reason) {
    return L"No snapshot was saved: the picture shown" + InParentheses(subject) + L" could not be fetched: " + reason;
}

std::wstring UndecodablePicturesLine(const std::wstring& subject, size_t pictures) {
    // Only exactly 1 takes the singular; 0 reads "0 pictures".
    return L"No picture" + InParentheses(subject) + L" could be decoded: the decoder was given " +
           std::to_wstring(pictures) + (pictures == 1 ? L" picture" : L" pictures") +
           L" and could decode none (the video data is damaged, or coded otherwise than its parameter sets, SPS "
           L"and PPS, say).";
}

}  // namespace playerui
