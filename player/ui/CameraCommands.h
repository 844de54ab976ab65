// The picture-in-picture choices and the audio mixer's
// Mute rules, shared by the side panel and the full-screen controls so both
// drive the graph the same way. The choice-to-mode rules are pure; the
// commands work through the graph manager on the user-interface thread.
#pragma once

#include <optional>

#include "FilterGraphManager.h"
#include "IKVZTransformFilter.h"

namespace playerui {

// ---- picture in picture ----

constexpr int kPipCornerCount = 4;  // top left, top right, bottom left, bottom right
constexpr int kPipModeMax = 8;

// What the picture-in-picture controls say.
struct PipChoice {
    bool enabled = false;
    bool large = false;
    int corner = 0;

    bool operator==(const PipChoice&) const = default;
};

// Off, or 2 x corner + 1 large / + 2 small. A corner outside 0-3 keeps
// `previous`.
int PipModeFromChoice(const PipChoice& choice, int previous);

// The controls for a mode given from outside: 0 turns the inset off and
// leaves size and corner; 1-8 select them; anything else changes nothing.
std::optional<PipChoice> PipChoiceFromMode(int mode, const PipChoice& current);

// Hands the mode to the splitter (delivery of both cameras) and the
// transform filter (the inset). While playing, the splitter only takes the
// new delivery at a seek: the current time is sought again, or the end when
// the picture already is at the displayed camera's last frame. Does nothing
// without a transform filter. S_FALSE when nothing was applied.
HRESULT ApplyPipMode(playergraph::CFilterGraphManager& graph, int mode, bool playing);

// The mode the transform filter shows; 0 without one.
int CurrentPipMode(playergraph::CFilterGraphManager& graph);

// ---- audio mixer ----

// The three audible switches as the panel's check boxes hold them (in
// recordings other than KVZ only the first is used).
struct AudioSwitches {
    bool microphone1 = true;
    bool microphone2 = true;
    bool inCar = true;

    bool operator==(const AudioSwitches&) const = default;
};

// What Mute remembers between presses.
struct MuteMemory {
    bool muted = false;
    AudioSwitches saved{false, false, false};
};

// One press of Mute: in KVZ recordings all three channels go silent and the
// audible ones are remembered, or, when all are silent already, the
// remembered ones come back; elsewhere the single channel toggles.
AudioSwitches PressMute(bool kvz, const AudioSwitches& now, MuteMemory& memory);

// After any switch change: muted when nothing is audible; once something is
// audible the memory of the last Mute is dropped.
void UpdateMuteState(bool kvz, const AudioSwitches& now, MuteMemory& memory);

// Sets the graph's switches: in KVZ recordings all three, in-car first (the
// renderer's balance depends on the order), elsewhere the first microphone.
void ApplyAudioSwitches(playergraph::CFilterGraphManager& graph, bool kvz, const AudioSwitches& switches);

}  // namespace playerui
