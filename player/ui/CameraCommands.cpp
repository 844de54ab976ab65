/*
 * Translates between the picture-in-picture controls and the mode number, works out what Mute does
 * to the audio switches, and passes both to the graph manager. For audio the order is PressMute,
 * then UpdateMuteState with the switches as they now stand. MuteMemory, owned by the caller, links
 * one press to the next.
 */
#include "CameraCommands.h"

namespace playerui {

int PipModeFromChoice(const PipChoice& choice, int previous) {
    if (!choice.enabled)
        return PIP_OFF;
    if (choice.corner < 0 || choice.corner >= kPipCornerCount)
        return previous;
    // Corner 2 gives 5 when large and 6 when small; the four corners fill 1 to 8 without gaps.
    return 2 * choice.corner + (choice.large ? 1 : 2);
}

std::optional<PipChoice> PipChoiceFromMode(int mode, const PipChoice& current) {
    if (mode < 0 || mode > kPipModeMax)
        return std::nullopt;
    PipChoice choice = current;
    if (mode == PIP_OFF) {
        choice.enabled = false;
        return choice;
    }
    choice.enabled = true;
    // Reverses the formula above: odd modes are large, and integer division drops the size again.
    // Modes 5 and 6 both give corner (5 - 1) / 2 = (6 - 1) / 2 = 2.
    choice.large = (mode % 2) == 1;
    choice.corner = (mode - 1) / 2;
    return choice;
}

HRESULT ApplyPipMode(playergraph::CFilterGraphManager& graph, int mode, bool playing) {
    return graph.SetPictureInPicture(mode, playing);
}

int CurrentPipMode(playergraph::CFilterGraphManager& graph) { return graph.PictureInPictureMode(); }

AudioSwitches PressMute(bool kvz, const AudioSwitches& now, MuteMemory& memory) {
    AudioSwitches next = now;
    if (!kvz) {
        next.microphone1 = !now.microphone1;
        return next;
    }
    // With nothing remembered, as in a fresh MuteMemory, the saved switches are all off too and
    // the press changes nothing.
    if (!now.microphone1 && !now.microphone2 && !now.inCar)
        return memory.saved;
    memory.saved = now;
    return AudioSwitches{false, false, false};
}

void UpdateMuteState(bool kvz, const AudioSwitches& now, MuteMemory& memory) {
    const bool audible = kvz ? (now.microphone1 || now.microphone2 || now.inCar) : now.microphone1;
    memory.muted = !audible;
    // While all is silent the saved switches must stay, since the next press of Mute brings them
    // back.
    if (!audible)
        return;
    if (kvz)
        memory.saved = AudioSwitches{false, false, false};
    else
        memory.saved.microphone1 = false;
}

void ApplyAudioSwitches(playergraph::CFilterGraphManager& graph, bool kvz, const AudioSwitches& switches) {
    if (!kvz) {
        graph.SetMicrophone1Enabled(switches.microphone1 ? TRUE : FALSE);
        return;
    }
    graph.SetInCarAudioEnabled(switches.inCar ? TRUE : FALSE);
    graph.SetMicrophone1Enabled(switches.microphone1 ? TRUE : FALSE);
    graph.SetMicrophone2Enabled(switches.microphone2 ? TRUE : FALSE);
}

}  // namespace playerui
