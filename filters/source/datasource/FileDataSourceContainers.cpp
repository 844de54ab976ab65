// The container work of opening a single local file: the Matroska start-up
// parse with its tail refresh, and the MP4 indexing and start-up parses.
#include "KVZSourceFilter.h"
#include "datasource/ContainerModes.h"
#include "datasource/FileDataSource.h"
#include "datasource/MkvTailRefresh.h"
#include "datasource/SideFileRetrieval.h"
#include "datasource/TextHelpers.h"
#include "log/FILELog.h"
#include "win32/Strings.h"
#include "mp4/Mp4Damage.h"
#include "mp4/Mp4Parser.h"
#include "mp4/Mp4PictureSize.h"
#include "util/CaseBlindFile.h"

HRESULT CFileDataSource::OpenMatroska(const std::wstring& localName) {
    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
    FILE_LOG(LOG_INFO) << "CFileDataSource::Open() - CALLING MkvParser::ProcessFile(" << Narrow(localName) << ")";
    if (!ProcessMkvFile(*parser, localName, 0, false, false)) {
        FILE_LOG(LOG_DEBUG) << "CFileDataSource::Open(EXITING) - MkvParser::ProcessFile(" << Narrow(localName)
                            << ") FAILED";
        m_pFilter->NoteFailure(L"the Matroska container is damaged: its headers could not be read");
        return E_FAIL;
    }
    MkvFileInfo& info = m_pFilter->MkvInfo();
    info = parser->GetFileInfo();
    // A file without an H.264 video track cannot be played as a camera recording.
    std::wstring refusal;
    const MatroskaTrack* video = PlayableMkvVideoTrack(info, Narrow(localName), &refusal);
    if (video == nullptr) {
        m_pFilter->NoteFailure(refusal);
        FILE_LOG(LOG_DEBUG) << "CFileDataSource::Open(EXITING) - no playable video track in " << Narrow(localName);
        return E_FAIL;
    }
    SetVideoMode(MatroskaModeFromSize(video->m_uiPixelWidth, video->m_uiPixelHeight));
    m_pFilter->SetMkvStartupFilename(localName);
    RefreshMkvTail(*parser, info, m_strPath, MkvTailStart(m_pFilter->FileSize(), info.m_ullCuesPosition));
    return S_OK;
}

HRESULT CFileDataSource::OpenMp4() {
    const std::string path = Narrow(m_strPath);
    m_pFilter->SetLocalFilename(m_strPath);
    m_strTailFileName = m_strPath;
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_INDEXING);
    const auto open = [&] { return parser->Open(path.c_str(), {.ppsOnKeyFrames = true}, m_llActualSize); };
    if (!open()) {
        m_pFilter->NoteFailure(Mp4DamageReason(path, 0, parser->NoVideoReason()));
        return E_FAIL;
    }

    // The tracks are taken, not copied: the start-up parse below needs none,
    // and its record then gives only the movie box's place.
    Mp4FileInfo& info = m_pFilter->Mp4Info();
    parser->TakeFileInfo(&info);
    parser->GetIndexPoints(&m_pFilter->Mp4IndexPoints());
    parser->GetFrames(&m_pFilter->Mp4Frames());
    // A ".vtt" there that does not read would leave the reviewer without
    // trace points, or with only the first of them, unawares.
    m_pFilter->NoteSideFileTrouble(VttReadTroubleText(
        m_strPath, FileNamedIgnoringCase(SideFileName(m_strPath, L".vtt")), ShareServerOf(m_strPath),
        parser->VttTrouble(), m_pFilter->Mp4IndexPoints().m_vecTracePoints.size()));

    const auto video = info.m_mapTracks.find(0);
    if (video == info.m_mapTracks.end() || !video->second) {
        m_pFilter->NoteFailure(L"it has no playable H.264 video track");
        return E_FAIL;
    }
    std::wstring refusal;
    const VIDEO_MODE mode = Mp4TrackMode(*video->second, path, &refusal);
    if (mode == UNDEF_VIDEO_MODE) {
        m_pFilter->NoteFailure(refusal);
        return E_FAIL;
    }
    SetVideoMode(mode);

    parser->SetParsingMode(PARSING_FOR_STARTUP);
    if (!open()) {
        m_pFilter->NoteFailure(Mp4DamageReason(path, 0));
        return E_FAIL;
    }
    parser->GetFileInfo(&info);
    m_llTailLength = static_cast<LONGLONG>(info.m_ullMoovSize);
    m_llTailOffset = static_cast<LONGLONG>(info.m_uiMoovOffset);
    m_pFilter->SetMP4StartupFilename(m_strPath);
    return S_OK;
}

std::wstring Mp4DamageReason(const std::string& path, std::uint64_t fileSize, const std::string& noVideo) {
    std::string where;
    if (auto file = mp4::CMp4FileSource::Open(path)) {
        const std::uint64_t size = fileSize ? fileSize : file->Size();
        if (mp4::HasMovieFragments(*file, size))
            return L"the MP4 recording is written as movie fragments (moof boxes), a layout this player does not read";
        where = mp4::DescribeMp4Damage(*file, size);
    }
    if (!where.empty()) return L"the MP4 container is damaged: " + Utf8ToWide(where);
    // The tracks the parser missed are only what the file holds when the
    // file itself is whole: a cut movie box also reads as one without video.
    if (!noVideo.empty()) return Utf8ToWide(noVideo);
    return L"the MP4 container is damaged: its sample tables could not be read";
}

namespace {

std::wstring SizeText(const Mp4PictureSize& size) {
    return std::to_wstring(size.width) + L"x" + std::to_wstring(size.height);
}

}  // namespace

VIDEO_MODE Mp4TrackMode(const Mp4Track& video, const std::string& path, std::wstring* refusal) {
    const Mp4PictureSize coded = Mp4SpsPictureSize(video);
    const Mp4PictureSize entry = Mp4EntryPictureSize(video);
    const Mp4PictureSize played = Mp4PlayedPictureSize(video);
    if (coded.width != 0 && coded != entry) {
        FILE_LOG(LOG_WARNING) << "Mp4TrackMode() - the sample description of " << path << " gives a picture size of "
                              << entry.width << "x" << entry.height << ", its SPS " << coded.width << "x"
                              << coded.height << "; it is played at " << played.width << "x" << played.height;
    }
    const VIDEO_MODE mode = Mp4ModeFromSize(played.width, played.height);
    if (mode == UNDEF_VIDEO_MODE && refusal) {
        *refusal = L"its picture size is " + SizeText(played) +
                   (entry != played ? L" (its sample description says " + SizeText(entry) + L")" : std::wstring()) +
                   L", and MP4 recordings are played only at 720x480, 1280x720 or 1920x1080";
    }
    return mode;
}
