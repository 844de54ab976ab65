// The Image menu's snapshot and quality commands over the playback graph:
// the transform filter as the picture's source, the graph manager as the
// picture adjuster, and the stream count the quality dialog shows.
#pragma once

#include <cstdint>
#include <string>

#include "CmdLineArgs.h"
#include "PlayerSettings.h"
#include "QualityPresets.h"
#include "RecordingStartTime.h"

class QWidget;

namespace playergraph {
class CFilterGraphManager;
}

namespace playerui {

class CSnapshotWorkers;

// Video inputs of the transform filter: 1 without a transform filter, 0
// when it cannot tell (then nothing is shown or applied).
int PictureStreamCount(playergraph::CFilterGraphManager& graph);

// The stored presets of the recorder type, for every shown stream.
void ApplyQualityPresets(playergraph::CFilterGraphManager& graph, const CQualityPresets& presets, int recorderType);

// The quality dialog over the graph, modal over `owner`.
void RunQualitySettingsCommand(QWidget* owner, playergraph::CFilterGraphManager& graph, CQualityPresets& presets,
                               const CPlayerSettings& settings, int recorderType);

// Fetches the transform filter's picture on the returned worker, then runs
// the snapshot dialog over `owner` on the GUI thread, or tells why there was
// no picture, naming `subject` (CommandSubject). `start` is the
// recording's start (its startTime 0 when not known: then no time is
// proposed). `stored` and `workers` belong to `owner`.
void StartGraphSnapshot(CSnapshotWorkers& workers, QWidget* owner, playergraph::CFilterGraphManager& graph,
                        const CmdLineArgs& args, const RecordingStartTime& start, const CPlayerSettings& settings,
                        SnapshotSettings& stored, const std::wstring& subject);

}  // namespace playerui
