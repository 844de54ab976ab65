#include "ReadFailure.h"

#include "util/FailureWords.h"
#include "util/StringHelpers.h"
#include "win32/Strings.h"

namespace {

// A file and a byte of it, as the reason names them.
struct Place {
    std::wstring file;
    LONGLONG byte;
};

// The file of a set the input byte lies in, and its byte there; the
// recording's one file otherwise (a set's bytes past its last file count
// from that file's start, where reading went past its end).
Place PlaceOf(LONGLONG input, const RecordingNames& names) {
    for (auto file = names.set.rbegin(); file != names.set.rend(); ++file)
        if (input >= file->start) return {ShownRecordingName(file->name), input - file->start};
    const std::wstring name = ShownRecordingName(names.single);
    return {name.empty() ? L"the recording" : name, input};
}

std::wstring At(const Place& place) { return place.file + L" at its byte " + std::to_wstring(place.byte); }

}  // namespace

std::wstring ShownRecordingName(const std::wstring& name) {
    if (name.find(L"://") == std::wstring::npos) return name;
    std::wstring path = name.substr(0, name.find_first_of(L"?#"));
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ReadFailureText(const ReadFailure& failure, const RecordingNames& names) {
    using failuretext::FailureReason;
    switch (failure.step) {
    case ReadFailure::Step::Buffer:
        return L"there was no buffer to read the recording into: " + FailureReason(failure.code);
    case ReadFailure::Step::Read:
        return L"reading " + At(PlaceOf(failure.begin, names)) + L" failed: " + FailureReason(failure.code);
    case ReadFailure::Step::ShortRead: {
        // Reading stops where the bytes stopped coming: the file there is
        // cut short, gone, or on a drive or share that stopped answering.
        const LONGLONG wanted = failure.end - failure.begin;
        const LONGLONG came = failure.actual > 0 ? failure.actual : 0;
        return At(PlaceOf(failure.begin + came, names)) + L" could not be read: " +
               (came == 0 ? L"no byte" : L"only " + std::to_wstring(came) + L" of the " + std::to_wstring(wanted) +
                                             L" bytes asked for") +
               L" came (" + failuretext::ErrorCodeText(failure.code) +
               L"); check that the file is still there, whole, and on a drive or share that answers";
    }
    case ReadFailure::Step::Deliver:
        return L"the bytes read from " + At(PlaceOf(failure.begin, names)) +
               L" could not be handed on to be played: " + FailureReason(failure.code);
    case ReadFailure::Step::Oversized:
        // Nothing real is that large: the bytes there are damaged or hostile.
        return (failure.begin >= 0 ? At(PlaceOf(failure.begin, names)) : std::wstring(L"the recording")) +
               L" could not be read: the piece of the recording that starts there runs on past the " +
               std::to_wstring(failure.actual) +
               L" bytes the player reads a recording through, so the recording is damaged there and is not "
               L"played past it (" +
               failuretext::ErrorCodeText(failure.code) + L")";
    case ReadFailure::Step::DamagedToTheEnd: {
        // No later Cluster tells how many pictures were there: the reviewer
        // is told which part of the recording is gone, by its times.
        const bool timed = failure.lostFrom >= 0 && failure.lostTo > failure.lostFrom;
        const LONGLONG left = failure.end > failure.begin ? failure.end - failure.begin : 0;
        return At(PlaceOf(failure.begin, names)) + L" is damaged and nothing of the recording after it can be read (" +
               std::to_wstring(left) + L" bytes to its end): " +
               (timed ? L"the recording from " + Utf8ToWide(FormatDuration(failure.lostFrom)) + L" to " +
                            Utf8ToWide(FormatDuration(failure.lostTo))
                      : std::wstring(L"the rest of the recording")) +
               L" cannot be played (" + failuretext::ErrorCodeText(failure.code) + L")";
    }
    }
    return FailureReason(failure.code);
}
