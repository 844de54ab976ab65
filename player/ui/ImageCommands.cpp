/*
 * Connects the playback graph manager to the quality and snapshot code through two small adapters,
 * one that forwards picture settings and one that fetches an image. Presets and the quality dialog
 * use an adjuster that lives only as long as the call. A snapshot instead takes its picture source
 * from the graph at once and passes it on in a command, so that the fetch can run later on a
 * worker. The graph manager is borrowed by reference and never owned here.
 */
#include "ImageCommands.h"

#include <utility>

#include "FilterGraphManager.h"
#include "VideoQualitySettingsDlg.h"
#include "RecordingInfo.h"
#include "SnapShotDlg.h"

namespace playerui {
namespace {

// Holds a plain reference, so it must not outlive the graph manager; both users make it as a local
// for one call.
class GraphPictureAdjuster final : public IPictureAdjuster {
public:
    explicit GraphPictureAdjuster(playergraph::CFilterGraphManager& graph) : m_graph(graph) {}
    HRESULT SetBrightness(int stream, int value) override { return m_graph.SetBrightness(stream, value); }
    HRESULT SetContrast(int stream, int value) override { return m_graph.SetContrast(stream, value); }
    HRESULT SetSaturation(int stream, int value) override { return m_graph.SetSaturation(stream, value); }
    HRESULT SetGamma(int stream, int value) override { return m_graph.SetGamma(stream, value); }
    HRESULT ShowChanges() override { return m_graph.ShowPictureAgain(); }

private:
    playergraph::CFilterGraphManager& m_graph;
};

// The graph's picture as it was when the command ran (the fetch keeps the
// filter alive for the worker).
class GraphSnapshotSource final : public ISnapshotSource {
public:
    explicit GraphSnapshotSource(playergraph::CFilterGraphManager::PictureFetch fetch) : m_fetch(std::move(fetch)) {}
    HRESULT GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL bReverseRows) override {
        return m_fetch(ppImage, prtTime, bReverseRows);
    }

private:
    playergraph::CFilterGraphManager::PictureFetch m_fetch;
};

}  // namespace

int PictureStreamCount(playergraph::CFilterGraphManager& graph) { return graph.PictureStreamCount(); }

void ApplyQualityPresets(playergraph::CFilterGraphManager& graph, const CQualityPresets& presets, int recorderType) {
    GraphPictureAdjuster adjuster(graph);
    // kRecorderTypeNone is passed on as type 0, and every other type as it is.
    presets.Apply(recorderType == kRecorderTypeNone ? 0 : recorderType, PictureStreamCount(graph), adjuster);
}

void RunQualitySettingsCommand(QWidget* owner, playergraph::CFilterGraphManager& graph, CQualityPresets& presets,
                               const CPlayerSettings& settings, int recorderType) {
    GraphPictureAdjuster adjuster(graph);
    ShowQualitySettings(owner, presets, adjuster, settings, recorderType, PictureStreamCount(graph));
}

void StartGraphSnapshot(CSnapshotWorkers& workers, QWidget* owner, playergraph::CFilterGraphManager& graph,
                        const CmdLineArgs& args, const RecordingStartTime& start, const CPlayerSettings& settings,
                        SnapshotSettings& stored, const std::wstring& subject) {
    // The header starts zeroed and the result of reading it is ignored, so an unreadable header
    // does not stop the snapshot.
    CXMLData3 header{};
    (void)graph.ReadRecordingHeader(&header);
    // Shared because the fetch lambda must keep the source alive after this function has returned.
    auto picture = std::make_shared<GraphSnapshotSource>(graph.SnapshotSource());
    SnapshotCommand command;
    command.fetch = [picture](std::wstring* why) { return FetchSnapshotPicture(*picture, why); };
    command.subject = subject;
    command.nameInputs = MakeSnapshotNameInputs(args, header, start.startTime, 0);
    // The UTC start is passed on only when it came from the metadata and is shown in the local
    // zone; otherwise the field keeps what MakeSnapshotNameInputs gave it.
    if (start.fromMetadata && start.shownInLocalZone)
        command.nameInputs.utcStartFileTime = start.utcStart;
    command.settings = settings;
    // Only the address is kept, so the settings must outlive the command.
    command.stored = &stored;
    StartSnapshot(workers, owner, std::move(command));
}

}  // namespace playerui
