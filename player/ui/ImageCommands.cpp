#include "ImageCommands.h"

#include <utility>

#include "ComPtr.h"
#include "FilterGraphManager.h"
#include "VideoQualitySettingsDlg.h"
#include "RecordingInfo.h"
#include "SnapShotDlg.h"

namespace playerui {
namespace {

class GraphPictureAdjuster final : public IPictureAdjuster {
public:
    explicit GraphPictureAdjuster(playergraph::CFilterGraphManager& graph) : m_graph(graph) {}
    HRESULT SetBrightness(int stream, int value) override { return m_graph.SetBrightness(stream, value); }
    HRESULT SetContrast(int stream, int value) override { return m_graph.SetContrast(stream, value); }
    HRESULT SetSaturation(int stream, int value) override { return m_graph.SetSaturation(stream, value); }
    HRESULT SetGamma(int stream, int value) override { return m_graph.SetGamma(stream, value); }

private:
    playergraph::CFilterGraphManager& m_graph;
};

// Holds its own reference, so a graph closed meanwhile cannot free the
// filter under the worker.
class TransformSnapshotSource final : public ISnapshotSource {
public:
    explicit TransformSnapshotSource(IKVZTransformFilter* transform) : m_transform(transform) {}
    HRESULT GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL bReverseRows) override {
        return m_transform ? m_transform->GetCurrentImage(ppImage, prtTime, bReverseRows) : E_FAIL;
    }

private:
    playergraph::ComPtr<IKVZTransformFilter> m_transform;
};

}  // namespace

int PictureStreamCount(playergraph::CFilterGraphManager& graph) {
    IKVZTransformFilter* transform = graph.Transform();
    if (transform == nullptr) return 1;
    int count = 0;
    if (FAILED(transform->GetStreamCount(&count))) return 0;
    return count;
}

void ApplyQualityPresets(playergraph::CFilterGraphManager& graph, const CQualityPresets& presets, int recorderType) {
    GraphPictureAdjuster adjuster(graph);
    presets.Apply(recorderType == kRecorderTypeNone ? 0 : recorderType, PictureStreamCount(graph), adjuster);
}

void RunQualitySettingsCommand(QWidget* owner, playergraph::CFilterGraphManager& graph, CQualityPresets& presets,
                               const CPlayerSettings& settings, int recorderType) {
    GraphPictureAdjuster adjuster(graph);
    ShowQualitySettings(owner, presets, adjuster, settings, recorderType, PictureStreamCount(graph));
}

void StartGraphSnapshot(CSnapshotWorkers& workers, QWidget* owner, playergraph::CFilterGraphManager& graph,
                        const CmdLineArgs& args, int64_t startFileTime, const CPlayerSettings& settings,
                        SnapshotSettings& stored) {
    CXMLData3 header{};
    (void)ReadRecordingHeader(graph.Source(), &header);
    auto picture = std::make_shared<TransformSnapshotSource>(graph.Transform());
    SnapshotCommand command;
    command.fetch = [picture] { return FetchSnapshotPicture(*picture); };
    command.nameInputs = MakeSnapshotNameInputs(args, header, startFileTime, 0);
    command.settings = settings;
    command.stored = &stored;
    StartSnapshot(workers, owner, std::move(command));
}

}  // namespace playerui
