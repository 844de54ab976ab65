/*
 * Builds and runs the side panel: audio switches, volume and Mute, trigger lamps, camera and
 * picture-in-picture controls, GPS and radar values, and the recording's texts. User clicks go
 * from the controls to the graph manager, while stream notices, metadata and the idle pass bring
 * the graph's and host's state back to the controls. The graph pointer may be null, so each use
 * fetches it anew and tests it. CreateControls runs once; for each recording, OnOpenStarted clears
 * the old state and OnRecordingOpened then sets units, layout, switches and texts, in that order.
 */
#include "KVZPanelView.h"

#include <atomic>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "DpiScaler.h"
#include "PanelLayout.h"
#include "RecordingInfo.h"
#include "StatusLamp.h"

namespace playerui {
namespace {

// The form is laid out in dialog units; at 96 DPI with the dialog font one
// unit is 1.5 pixels across and 1.625 down.
int DluX(int v) { return DpiScaler().ScaleX(MulDiv(v, 3, 2)); }
// MulDiv rounds to the nearest whole number before the DPI scaling: 9 units down are 14.625 and
// become 15.
int DluY(int v) { return DpiScaler().ScaleY(MulDiv(v, 13, 8)); }
// Position and size are rounded separately, so an edge can lie a pixel off the sum of the units:
// across, 5 and 63 units become 8 and 95, together 103, while 68 units become 102.
QRect Dlu(int x, int y, int w, int h) { return QRect(DluX(x), DluY(y), DluX(w), DluY(h)); }

constexpr int kVolumeMax = 100;
constexpr int kLampSide = 13;  // pixels at 96 DPI
constexpr int kFormFontPoints = 8;
constexpr int kFormWidth = 130;
constexpr int kAudioTop = 4;
// Top plus height of the Radar group in dialog units; it must change together with the rectangle
// CreateControls gives that group.
constexpr int kRadarBottom = 348 + 53;

// Rows of the GPS group: label and value tops in dialog units.
struct GpsRow {
    const char* label;
    int id;
    int labelTop;
    int valueTop;
};
// The order is fixed: LayOutGpsGroup's row flags and ShowReadout's values use the same indexes.
constexpr GpsRow kGpsRows[4] = {
    {"Latitude", IDC_LATITUDE, 187, 186},
    {"Longitude", IDC_LONGITUDE, 198, 197},
    {"Heading", IDC_HEADING, 209, 208},
    {"Speed", IDC_SPEED, 220, 219},
};
constexpr int kLatitudeRow = 0, kSpeedRow = 3;

struct RadarRow {
    const char* label;
    int id;
    int top;
};
// ShowReadout fills these rows by index, in this order.
constexpr RadarRow kRadarRows[3] = {
    {"Target", IDC_RADAR_TARGET, 360},
    {"Patrol", IDC_RADAR_PATROL, 372},
    {"Lock", IDC_RADAR_LOCK, 384},
};

// Entry i belongs to lamp 3 + i and to trigger i of the read-out.
constexpr const char* kTriggerNames[5] = {"Lights", "Siren", "Brakes", "Aux1", "Aux2"};

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void MoveBy(QWidget* w, int dy) { w->move(w->x(), w->y() + dy); }

// The Mute button's two pictures: a speaker, and the speaker crossed out.
QPixmap DrawSpeaker(QSize size, bool muted) {
    // All points are fractions of the size, so the one drawing serves every DPI.
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    QPolygonF body;
    body << QPointF(w * 0.10, h * 0.35) << QPointF(w * 0.30, h * 0.35) << QPointF(w * 0.55, h * 0.10)
         << QPointF(w * 0.55, h * 0.90) << QPointF(w * 0.30, h * 0.65) << QPointF(w * 0.10, h * 0.65);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(32, 32, 32));
    p.drawPolygon(body);
    if (muted) {
        // The cross keeps a readable thickness at small sizes: a height of 14 would give 1.4 and
        // is raised to 1.5.
        p.setPen(QPen(QColor(200, 0, 0), std::max(1.5, h / 10)));
        p.drawLine(QPointF(w * 0.65, h * 0.30), QPointF(w * 0.92, h * 0.70));
        p.drawLine(QPointF(w * 0.65, h * 0.70), QPointF(w * 0.92, h * 0.30));
    } else {
        p.setPen(QPen(QColor(32, 32, 32), std::max(1.0, h / 14)));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree; from -60 over 120 degrees the wave opens
        // evenly to the right.
        p.drawArc(QRectF(w * 0.45, h * 0.25, w * 0.30, h * 0.50), -60 * 16, 120 * 16);
        p.drawArc(QRectF(w * 0.45, h * 0.10, w * 0.45, h * 0.80), -60 * 16, 120 * 16);
    }
    return pm;
}

}  // namespace

CKVZPanelView::CKVZPanelView(IPanelHost& host, const CmdLineArgs& args, QWidget* parent)
    : ui::CMessageWindow(parent), m_host(host), m_args(args) {
    setObjectName(QStringLiteral("KVZPanelView"));
    CreateControls();
    // This message only moves the slider; OnSetVolume sends nothing to the graph.
    OnMessage(WM_SET_VOLUME, [this](WPARAM volume, LPARAM) {
        OnSetVolume(static_cast<int>(volume));
        return LRESULT{0};
    });
    OnMessage(WM_TOGGLE_MUTE, [this](WPARAM, LPARAM) {
        OnMute();
        return LRESULT{0};
    });
    OnMessage(WM_SET_PIP_MODE, [this](WPARAM mode, LPARAM) {
        // A mode past the table's end changes nothing, also not as a huge
        // value that would wrap into the table.
        OnSetPipMode(mode > WPARAM(kPipModeMax) ? kPipModeMax + 1 : static_cast<int>(mode));
        return LRESULT{0};
    });
}

CKVZPanelView::~CKVZPanelView() = default;

void CKVZPanelView::SetGraphManager(playergraph::CFilterGraphManager* manager) {
    std::lock_guard lock(m_csGraphManager);
    m_pGraphManager = manager;
}

playergraph::CFilterGraphManager* CKVZPanelView::Graph() {
    // The lock covers reading the pointer and is released on return, so callers keep the result in
    // a local and test that, rather than asking twice.
    std::lock_guard lock(m_csGraphManager);
    return m_pGraphManager;
}

bool CKVZPanelView::IsKvz() { return ContainerOf(m_host.VideoMode()) == Container::Kvz; }

// ---- creation ----

void CKVZPanelView::CreateControls() {
    // Every control becomes a direct child of m_form, which LayOutGpsGroup and Group rely on when
    // they search the form's direct children.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form keeps the size given to it here and in LayOutGpsGroup; a panel lower than the form
    // scrolls, a narrower one cuts it off.
    m_scroll->setWidgetResizable(false);
    outer->addWidget(m_scroll);
    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("panelForm"));
    // The form is laid out for an 8-point dialog font; larger texts would
    // run into the values beside them.
    QFont font = m_form->font();
    font.setPointSize(kFormFontPoints);
    m_form->setFont(font);
    m_scroll->setWidget(m_form);

    // The controlId property is what Group later searches by.
    const auto group = [this](const char* title, int id, QRect r, bool flat) {
        auto* g = new QGroupBox(QString::fromLatin1(title), m_form);
        g->setProperty("controlId", id);
        g->setFlat(flat);
        g->setGeometry(r);
        return g;
    };
    const auto label = [this](const QString& text, QRect r) {
        auto* l = new QLabel(text, m_form);
        l->setGeometry(r);
        return l;
    };
    // Value texts carry a controlId for ValueText and can be selected with the mouse, so that a
    // reading can be copied.
    const auto value = [this](int id, QRect r) {
        auto* l = new QLabel(m_form);
        l->setProperty("controlId", id);
        l->setGeometry(r);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    const auto check = [this](const char* text, int id, QRect r) {
        auto* c = new QCheckBox(QString::fromLatin1(text), m_form);
        c->setProperty("controlId", id);
        c->setGeometry(r);
        return c;
    };
    // The lamp's side is scaled straight from pixels, not from dialog units: 13 becomes 20 at 144
    // DPI.
    const int lampSide = MulDiv(kLampSide, DpiScaler().DpiX(), 96);
    const auto lamp = [this, lampSide](int x, int y) {
        auto* l = new CStatusLamp(lampSide, m_form);
        l->move(DluX(x), DluY(y));
        return l;
    };

    // Audio.
    m_audioGroup = group("Audio", IDC_PANEL_AUDIO_GROUP, Dlu(5, kAudioTop, 120, 74), true);
    m_microphone1 = check("ZRT1", IDC_ZRT1, Dlu(16, 16, 40, 10));
    m_microphone2 = check("ZRT2", IDC_ZRT2, Dlu(16, 27, 40, 10));
    m_inCar = check("In-Car Audio", IDC_IN_CAR_AUDIO, Dlu(16, 38, 70, 10));
    // Lamps 0 to 2 show the three audio sources and lamps 3 to 7 the triggers; ShowReadout counts
    // on this split.
    m_lamps[0] = lamp(102, 15);
    m_lamps[1] = lamp(102, 26);
    m_lamps[2] = lamp(102, 37);
    m_volumeLabel = label(QStringLiteral("Volume"), Dlu(12, 50, 30, 9));
    m_volume = new QSlider(Qt::Horizontal, m_form);
    m_volume->setGeometry(Dlu(8, 60, 91, 13));
    m_volume->setRange(0, kVolumeMax);
    m_volume->setTickPosition(QSlider::NoTicks);
    m_mute = new QPushButton(m_form);
    m_mute->setGeometry(Dlu(99, 58, 19, 13));
    m_mute->setToolTip(QStringLiteral("Mute"));
    m_mute->setAccessibleName(QStringLiteral("Mute"));

    // Triggers.
    group("Triggers", 214, Dlu(5, 81, 51, 92), false);
    for (int i = 0; i < 5; ++i) {
        m_lamps[3 + i] = lamp(12, 96 + 12 * i);
        m_triggerTexts[i] = label(QString::fromLatin1(kTriggerNames[i]), Dlu(25, 96 + 12 * i, 28, 9));
    }

    // Cameras.
    group("Cameras", 216, Dlu(62, 81, 63, 92), false);
    m_switchCamera = new QPushButton(m_form);
    SetCameraButtonText(QStringLiteral("Switch to Camera 2"));
    m_switchCamera->setGeometry(Dlu(68, 91, 52, 21));
    m_switchCamera->setEnabled(false);
    m_enablePip = check("Enable PIP", 332, Dlu(69, 115, 54, 10));
    m_largePip = check("Large PIP", 333, Dlu(69, 127, 54, 10));
    m_moveToCorner = label(QStringLiteral("Move to Corner"), Dlu(65, 140, 59, 9));
    auto* corners = new QButtonGroup(m_form);
    // The index of a corner here is also its id in the button group and the corner number in
    // PipChoice.
    const QPoint cornerAt[kPipCornerCount] = {{78, 149}, {97, 149}, {78, 159}, {97, 159}};
    for (int i = 0; i < kPipCornerCount; ++i) {
        m_corners[i] = new QRadioButton(m_form);
        m_corners[i]->setGeometry(Dlu(cornerAt[i].x(), cornerAt[i].y(), 10, 10));
        corners->addButton(m_corners[i], i);
    }
    m_corners[0]->setChecked(true);
    SetPipControlsEnabled(false);

    // GPS.
    m_gpsGroup = group("GPS", IDC_PANEL_GPS_GROUP, Dlu(5, 176, 120, 60), false);
    for (int i = 0; i < 4; ++i) {
        m_gpsLabels[i] = label(QString::fromLatin1(kGpsRows[i].label), Dlu(13, kGpsRows[i].labelTop, 37, 9));
        m_gpsValues[i] = value(kGpsRows[i].id, Dlu(51, kGpsRows[i].valueTop, 67, 10));
    }

    // General.
    m_generalGroup = group("General", IDC_PANEL_GENERAL_GROUP, Dlu(5, 240, 120, 104), false);
    label(QStringLiteral("Cause:"), Dlu(14, 251, 60, 9))->setProperty("generalText", true);
    m_cause = new QLineEdit(m_form);
    m_cause->setGeometry(Dlu(16, 262, 100, 14));
    label(QStringLiteral("Officer:"), Dlu(14, 279, 60, 9))->setProperty("generalText", true);
    m_officer = new QPlainTextEdit(m_form);
    m_officer->setGeometry(Dlu(16, 290, 100, 20));
    m_officer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_officer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dvrLabel = label(QStringLiteral("DVR Name:"), Dlu(14, 313, 64, 9));
    m_dvrName = new QLineEdit(m_form);
    m_dvrName->setGeometry(Dlu(16, 324, 100, 13));
    // The texts are for reading and copying: a click gives them the focus, while the Tab key
    // passes over them.
    for (QLineEdit* e : {m_cause, m_dvrName}) {
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::ClickFocus);
    }
    m_officer->setReadOnly(true);
    m_officer->setFocusPolicy(Qt::ClickFocus);
    m_cause->setProperty("controlId", IDC_CAUSE);
    m_officer->setProperty("controlId", IDC_OFFICER);
    m_dvrName->setProperty("controlId", IDC_DVR_NAME);

    // Radar.
    m_radarGroup = group("Radar", IDC_PANEL_RADAR_GROUP, Dlu(5, 348, 120, 53), true);
    for (int i = 0; i < 3; ++i) {
        m_radarLabels[i] = label(QString::fromLatin1(kRadarRows[i].label), Dlu(13, kRadarRows[i].top, 37, 9));
        m_radarValues[i] = value(kRadarRows[i].id, Dlu(51, kRadarRows[i].top, 67, 10));
    }

    // The groups and their frames go under the controls placed on them.
    for (QGroupBox* g : m_form->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        g->lower();
    // The bottom margin equals the top one: 401 + 4 = 405 units. LayOutGpsGroup keeps this margin
    // when it moves the groups.
    m_form->resize(DluX(kFormWidth), DluY(kAudioTop + kRadarBottom));

    // valueChanged also fires when code sets the slider, so every change reaches the graph unless
    // the setter blocks the signals, as OnSetVolume does.
    connect(m_volume, &QSlider::valueChanged, this, [this](int v) {
        m_volume->setToolTip(QString::number(v));
        if (auto* graph = Graph())
            graph->SetVolume(v);
    });
    connect(m_mute, &QPushButton::clicked, this, [this] { OnMute(); });
    // clicked comes from the user only and not from setChecked, so showing a state in the boxes
    // never sends it back to the graph. The picture-in-picture controls below depend on the same
    // rule.
    for (QCheckBox* c : {m_microphone1, m_microphone2, m_inCar})
        connect(c, &QCheckBox::clicked, this, [this] { OnAudioSwitch(); });
    connect(m_switchCamera, &QPushButton::clicked, this, [this] { OnSwitchCamera(); });
    connect(m_enablePip, &QCheckBox::clicked, this, [this] { ApplyPictureInPicture(); });
    connect(m_largePip, &QCheckBox::clicked, this, [this] { ApplyPictureInPicture(); });
    connect(corners, &QButtonGroup::idClicked, this, [this](int) { ApplyPictureInPicture(); });
}

// ---- initial update ----

void CKVZPanelView::OnInitialUpdate(int volume) {
    InitAudioControls(volume);
    LayOutGpsGroup();
    // No recording has been read yet, and -1 stands for a header that says nothing about metric.
    UpdateSpeedUnits(-1);
    ResetMetadataDisplay();
}

void CKVZPanelView::InitAudioControls(int volume) {
    const int side = DpiScaler().ScaleY(14);
    m_speakerImage = DrawSpeaker(QSize(side, side), false);
    m_mutedImage = DrawSpeaker(QSize(side, side), true);
    m_mute->setIconSize(QSize(side, side));
    m_mute->setIcon(m_speakerImage);
    if (m_host.AudioDevice()) {
        // Signals are blocked because setValue tells of a change only when the value differs. The
        // explicit call below reaches the graph in either case, and only once.
        const QSignalBlocker quiet(m_volume);
        m_volume->setValue(std::clamp(volume, 0, kVolumeMax));
        m_volume->setToolTip(QString::number(m_volume->value()));
        if (auto* graph = Graph())
            graph->SetVolume(m_volume->value());
    } else {
        // The volume label is greyed here only; the idle pass leaves it out when it disables the
        // others.
        for (QWidget* w : std::initializer_list<QWidget*>{m_microphone1, m_microphone2, m_inCar, m_volumeLabel,
                                                          m_volume, m_mute})
            w->setEnabled(false);
    }
}

void CKVZPanelView::LayOutGpsGroup() {
    // Each recording lays the panel out again, from the places the controls
    // were made at: the moves below are relative to them.
    if (m_homeGeometry.empty()) {
        // Taken on the first run only, before anything has moved, so these are the places
        // CreateControls chose.
        for (QWidget* w : m_form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            m_homeGeometry.emplace_back(w, w->geometry());
        m_homeFormSize = m_form->size();
    } else {
        // Without going back first, the shifts of successive recordings would add up and the lower
        // groups would creep further each time.
        for (const auto& [w, rect] : m_homeGeometry)
            if (w)
                w->setGeometry(rect);
        m_form->resize(m_homeFormSize);
    }
    const GpsLayoutPlan plan = PlanSidePanelLayout(ChooseGpsLayout(
        m_host.VideoMode(), m_args.m_nDisplaySpeed, m_args.m_nDisplayGpsData, m_args.m_nDisplaySpeedData));
    m_gpsGroup->setVisible(plan.gpsGroupVisible);
    // Same order as kGpsRows. A row shows only when both the group and the row itself are wanted.
    const bool rows[4] = {plan.latitudeRow, plan.longitudeRow, plan.headingRow, plan.speedRow};
    for (int i = 0; i < 4; ++i) {
        m_gpsLabels[i]->setVisible(plan.gpsGroupVisible && rows[i]);
        m_gpsValues[i]->setVisible(plan.gpsGroupVisible && rows[i]);
    }
    // The plan's shift only tells that the row moves; the distance comes from the table. At 96 DPI
    // the value tops 186 and 219 become 302 and 356, so the row moves by -54 and its value lands
    // on 302.
    if (plan.speedRowShift != 0) {
        // Dialog units to pixels once for the whole distance, so the speed
        // row lands exactly on the latitude row's place.
        const int dy = DluY(kGpsRows[kLatitudeRow].valueTop) - DluY(kGpsRows[kSpeedRow].valueTop);
        MoveBy(m_gpsLabels[kSpeedRow], dy);
        MoveBy(m_gpsValues[kSpeedRow], dy);
    }
    if (plan.gpsGroupShrink != 0)
        m_gpsGroup->resize(m_gpsGroup->width(), m_gpsGroup->height() - DluY(plan.gpsGroupShrink));
    if (plan.followingGroupsShift != 0) {
        // The shift is turned positive for the conversion and the result negated, so an upward
        // move rounds like the shrink above: 10 units give 16 pixels in both places.
        const int dy = -DluY(-plan.followingGroupsShift);
        // Read before the loop, because the General group is itself among the controls moved;
        // comparing with its changing position could make the loop treat later controls
        // differently.
        const int top = m_generalGroup->y();
        for (QWidget* w : m_form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->y() >= top)
                MoveBy(w, dy);
    }
    // QRect's bottom is the last row inside the rectangle, hence the 1 before the margin.
    m_form->resize(m_form->width(), m_radarGroup->geometry().bottom() + 1 + DluY(kAudioTop));
}

// ---- recording ----

void CKVZPanelView::OnOpenStarted() {
    // Done before the outcome of the open is known; a later report of a second video stream turns
    // these controls on again.
    m_bSecondVideoDetected = false;
    m_switchCamera->setEnabled(false);
    SetPipControlsEnabled(false);
    // Nor do the last recording's names stay, should this open fail.
    m_cause->clear();
    m_officer->clear();
    m_dvrName->clear();
}

void CKVZPanelView::OnRecordingOpened() {
    // Without a readable header the recording says nothing about metric.
    CXMLData3 header{};
    int metric = -1;
    if (auto* graph = Graph(); graph && graph->ReadRecordingHeader(&header))
        metric = header.nMetric;
    // The units must be settled before metadata is shown, since UpdateMetadataDisplay formats its
    // read-out with them.
    UpdateSpeedUnits(metric);
    LayOutGpsGroup();
    // Must come before the microphone box is read below, because for a Kvz recording this checks
    // that box.
    ConfigureForVideoMode();
    // The graph reports no second audio stream of its own: the builder
    // found it. Its renderer gets the second microphone's channel and the
    // box's state now, as a detected stream would, instead of playing both
    // channels until someone touches the box.
    if (auto* graph = Graph(); graph && m_host.AudioStream2())
        graph->SetMicrophone2Enabled(m_microphone2->isChecked() ? TRUE : FALSE);
    // If the header could not be read, the zeroed one is passed, and the texts then rest on that
    // and the command line arguments.
    ShowRecordingInfo(header);
    ResetMetadataDisplay();
}

BOOL CKVZPanelView::UpdateSpeedUnits(int headerMetric) {
    // Calls the free function of the same name; the leading colons keep this member from calling
    // itself. The result is kept in m_units for later read-outs.
    return ::UpdateSpeedUnits(headerMetric, m_args.m_nCanadian, m_units);
}

void CKVZPanelView::ShowRecordingInfo(const CXMLData3& header) {
    if (!Graph())
        return;
    const RecordingInfoTexts info = MakeRecordingInfo(m_args, header);
    // Every box is filled again: what this recording does not say is empty,
    // never the last recording's.
    m_cause->setText(Utf8(info.cause.value_or(std::string())));
    m_officer->setPlainText(Utf8(info.officer.value_or(std::string())));
    m_dvrName->setText(Utf8(info.dvrName.value_or(std::string())));
}

void CKVZPanelView::ConfigureForVideoMode() {
    const VIDEO_MODE mode = m_host.VideoMode();
    const bool kvz = ContainerOf(mode) == Container::Kvz;
    if (kvz) {
        // Only the checks are set here; whether the two boxes can be used is decided on the idle
        // pass, from the audio streams present.
        m_microphone2->setChecked(true);
        m_inCar->setChecked(true);
    } else {
        m_microphone2->setEnabled(false);
        m_inCar->setEnabled(false);
    }
    // Set for every kind: a recording opened after a Matroska one must not
    // have its recorder named as that body camera.
    m_dvrLabel->setText(ContainerOf(mode) == Container::Matroska ? QStringLiteral("Pellicor:")
                                                                 : QStringLiteral("DVR Name:"));
    for (QLabel* l : m_triggerTexts)
        l->setEnabled(kvz);
    for (QLabel* l : m_gpsLabels)
        l->setEnabled(kvz);
    for (QLabel* l : m_radarLabels)
        l->setEnabled(kvz);
    m_microphone1->setChecked(true);
    m_switchCamera->setEnabled(false);
    // Each recording starts with picture in picture off, small and in the first corner. Only the
    // controls change here; nothing is sent to the graph.
    ShowChoice(PipChoice{false, false, 0});
    SetPipControlsEnabled(false);
    // Comes last, as the mute state is worked out from the boxes set above.
    UpdateMuteButton();
}

// ---- metadata read-out ----

void CKVZPanelView::UpdateMetadataDisplay() {
    auto* graph = Graph();
    if (!graph)
        return;
    CKVZMetaData record{};
    if (!graph->GetCurrentMetadata(&record, nullptr, nullptr)) {
        // Withdrawn again before this update came: the picture shown has none yet.
        ResetMetadataDisplay();
        return;
    }
    ShowReadout(MakeMetadataReadout(record, m_units, m_host.VideoMode()));
}

void CKVZPanelView::ResetMetadataDisplay() {
    // The blank read-out still depends on the kind of recording and on whether there is a first
    // audio stream.
    ShowReadout(MakeResetReadout(m_host.VideoMode(), m_host.AudioStream1() != FALSE));
}

void CKVZPanelView::ShowReadout(const MetadataReadout& r) {
    // The whole read-out is kept as well as shown.
    m_readout = r;
    m_gpsValues[0]->setText(Utf8(r.latitude));
    m_gpsValues[1]->setText(Utf8(r.longitude));
    m_gpsValues[2]->setText(Utf8(r.heading));
    m_gpsValues[3]->setText(Utf8(r.speed));
    m_radarValues[0]->setText(Utf8(r.radarTarget));
    m_radarValues[1]->setText(Utf8(r.radarPatrol));
    m_radarValues[2]->setText(Utf8(r.radarLock));
    // When the read-out has no triggers to show, lamps 3 to 7 keep their last state. Otherwise a
    // trigger that was not recorded is indeterminate, which differs from one recorded as off.
    if (r.triggersShown)
        for (int i = 0; i < 5; ++i)
            m_lamps[3 + i]->SetState(!r.triggersRecorded[i] ? StatusCheck::Indeterminate
                                     : r.triggers[i]           ? StatusCheck::Checked
                                                               : StatusCheck::Unchecked);
    for (int i = 0; i < 3; ++i)
        m_lamps[i]->SetState(r.microphones[i]);
}

std::optional<MapPosition> LatestGpsPosition(playergraph::CFilterGraphManager& graph) {
    CKVZMetaData record{};
    // The record is examined only after the graph has filled it; no metadata and metadata without
    // a position both give an empty result.
    if (!graph.GetCurrentMetadata(&record, nullptr, nullptr) || !RecordHoldsPosition(record)) return std::nullopt;
    return MakeMapPosition(record);
}

// ---- stream notifications ----

LRESULT CKVZPanelView::OnStreamDetected(WPARAM stream, LPARAM startTime) {
    auto* graph = Graph();
    // The time lives in the graph's filters: read it only while that graph is
    // open, and atomically, since the splitter may write it again for a later
    // report while this thread reads it.
    const bool open = graph && graph->IsOpen();
    // startTime carries an address, not a time. A closed graph or a null address gives -1, which
    // the tests below take as no stream.
    const REFERENCE_TIME time =
        open && startTime != 0 ? std::atomic_ref<REFERENCE_TIME>(*reinterpret_cast<REFERENCE_TIME*>(startTime)).load() : -1;
    // Stream 1 is the second video. A negative time also withdraws it, so the same report can turn
    // the controls off again.
    if (stream == 1) {
        const bool available = time >= 0 && IsKvz();
        m_bSecondVideoDetected = available;
        // Switching needs the index as well. The detection is remembered on its own, so the idle
        // pass can enable the button once the index is complete.
        const bool enable = available && m_host.IndexComplete();
        m_switchCamera->setEnabled(enable);
        // The box is set from the graph's own mode, so it shows what is in force and not what was
        // last clicked.
        m_enablePip->setChecked(graph && CurrentPipMode(*graph) != 0);
        SetPipControlsEnabled(enable);
    } else if (stream == AUDIO_STREAM2) {
        // The graph manager noted the second sound as it told of it; the
        // box's state applies to it from now on.
        if (graph)
            graph->SetMicrophone2Enabled(m_microphone2->isChecked() ? TRUE : FALSE);
    }
    return 0;
}

LRESULT CKVZPanelView::OnStreamPlaying(WPARAM camera, LPARAM startTime) {
    auto* graph = Graph();
    const bool open = graph && graph->IsOpen();
    // As for a detected stream: the splitter may write the time again meanwhile.
    const REFERENCE_TIME time =
        open && startTime != 0 ? std::atomic_ref<REFERENCE_TIME>(*reinterpret_cast<REFERENCE_TIME*>(startTime)).load() : -1;
    // Without a valid start time the button keeps its text.
    if (time < 0)
        return 0;
    // The button names the other camera: while camera 0 plays, it offers Camera 2.
    SetCameraButtonText(camera == 0 ? QStringLiteral("Switch to Camera 2") : QStringLiteral("Switch to Camera 1"));
    return 0;
}

// The button is narrow: its text breaks before "Camera".
void CKVZPanelView::SetCameraButtonText(const QString& text) {
    QString shown = text;
    // "Switch to Camera 2" becomes "Switch to" above "Camera 2"; CameraButtonText joins the lines
    // again.
    shown.replace(QStringLiteral(" Camera"), QStringLiteral("\nCamera"));
    m_switchCamera->setText(shown);
}

QString CKVZPanelView::CameraButtonText() const {
    QString text = m_switchCamera->text();
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// ---- enabling ----

void CKVZPanelView::SetPipControlsEnabled(bool enabled) {
    m_enablePip->setEnabled(enabled);
    m_largePip->setEnabled(enabled);
    m_moveToCorner->setEnabled(enabled);
    // The corners follow the two boxes, so the whole set is on or off together; OnSetPipMode
    // afterwards may set Large PIP apart.
    for (QRadioButton* r : m_corners)
        r->setEnabled(enabled);
}

void CKVZPanelView::OnIdleUpdateCmdUI() {
    const bool kvz = IsKvz();
    if (!kvz) {
        m_switchCamera->setEnabled(false);
        SetPipControlsEnabled(false);
    } else {
        // Worked out anew on each pass, so the button wakes by itself when the index is finished.
        m_switchCamera->setEnabled(m_host.IndexComplete() && m_bSecondVideoDetected);
    }
    // Without an audio device the streams do not matter, so everything audible is disabled and the
    // tests below are skipped.
    if (!m_host.AudioDevice()) {
        for (QWidget* w : std::initializer_list<QWidget*>{m_microphone1, m_microphone2, m_inCar, m_volume, m_mute})
            w->setEnabled(false);
        return;
    }
    const bool stream1 = m_host.AudioStream1() != FALSE, stream2 = m_host.AudioStream2() != FALSE;
    m_microphone2->setEnabled(kvz && stream2);
    m_inCar->setEnabled(kvz && stream1);
    m_microphone1->setEnabled(stream1);
    // The slider is locked while muted, but Mute itself stays usable so that the sound can be
    // turned on again.
    m_volume->setEnabled((stream1 || stream2) && !m_muteMemory.muted);
    m_mute->setEnabled(stream1 || stream2);
}

// ---- audio ----

AudioSwitches CKVZPanelView::Switches() const {
    return AudioSwitches{m_microphone1->isChecked(), m_microphone2->isChecked(), m_inCar->isChecked()};
}

void CKVZPanelView::ShowSwitches(const AudioSwitches& s) {
    // Shows the switches only; a caller that wants the graph to follow must also call
    // ApplyAudioSwitches, as OnMute does.
    m_microphone1->setChecked(s.microphone1);
    m_microphone2->setChecked(s.microphone2);
    m_inCar->setChecked(s.inCar);
}

void CKVZPanelView::OnAudioSwitch() {
    if (auto* graph = Graph()) {
        // Each box reaches the graph on its own, as the user clicked it.
        QObject* box = sender();
        if (box == m_microphone1)
            graph->SetMicrophone1Enabled(m_microphone1->isChecked() ? TRUE : FALSE);
        else if (box == m_microphone2)
            graph->SetMicrophone2Enabled(m_microphone2->isChecked() ? TRUE : FALSE);
        else if (box == m_inCar)
            graph->SetInCarAudioEnabled(m_inCar->isChecked() ? TRUE : FALSE);
    }
    UpdateMuteButton();
}

void CKVZPanelView::OnSetVolume(int volume) {
    // Blocked so that the new position is not sent to the graph as a user's change. The tool tip,
    // otherwise set by that signal, is set by hand; a volume of 130 shows as 100.
    const QSignalBlocker quiet(m_volume);
    m_volume->setValue(std::clamp(volume, 0, kVolumeMax));
    m_volume->setToolTip(QString::number(m_volume->value()));
}

void CKVZPanelView::OnMute() {
    auto* graph = Graph();
    if (!graph)
        return;
    const bool kvz = IsKvz();
    // The next switches follow from the boxes as they stand and from what the mute memory holds.
    const AudioSwitches next = PressMute(kvz, Switches(), m_muteMemory);
    // The boxes must show the new state before UpdateMuteButton, which reads them to decide on the
    // picture.
    ShowSwitches(next);
    ApplyAudioSwitches(*graph, kvz, next);
    UpdateMuteButton();
}

void CKVZPanelView::UpdateMuteButton() {
    if (!Graph())
        return;
    // Runs after each change of the boxes, so the picture also follows when the user changes
    // single switches instead of pressing Mute.
    UpdateMuteState(IsKvz(), Switches(), m_muteMemory);
    m_mute->setIcon(m_muteMemory.muted ? m_mutedImage : m_speakerImage);
    m_mute->setProperty("muted", m_muteMemory.muted);
}

// ---- cameras ----

void CKVZPanelView::OnSwitchCamera() {
    auto* graph = Graph();
    if (!graph)
        return;
    const int shown = graph->ShownCamera();
    // A negative answer means the shown camera is unknown, so there is no other camera to pick and
    // the user is told instead.
    if (shown < 0) {
        m_host.CommandFailed(L"switch the camera", S_FALSE,
                             L"the player cannot tell which camera is shown, so nothing was switched; seek or play, "
                             L"then try again");
        return;
    }
    // A refused switch leaves the camera shown on the screen.
    const HRESULT hr = graph->SwitchCamera(1 - shown);
    if (FAILED(hr))
        m_host.CommandFailed(L"switch to camera " + std::to_wstring(2 - shown), hr, std::wstring());
}

PipChoice CKVZPanelView::ChoiceFromControls() const {
    PipChoice c;
    c.enabled = m_enablePip->isChecked();
    c.large = m_largePip->isChecked();
    // Stays -1 if no corner is checked.
    c.corner = -1;
    for (int i = 0; i < kPipCornerCount; ++i)
        if (m_corners[i]->isChecked())
            c.corner = i;
    return c;
}

void CKVZPanelView::ShowChoice(const PipChoice& c) {
    m_enablePip->setChecked(c.enabled);
    m_largePip->setChecked(c.large);
    // Checking one corner unchecks the others, as they share an exclusive group; a corner out of
    // range leaves the choice as it was.
    if (c.corner >= 0 && c.corner < kPipCornerCount)
        m_corners[c.corner]->setChecked(true);
}

void CKVZPanelView::OnSetPipMode(int mode) {
    // The present choice is passed along with the mode. If no choice comes back, the controls stay
    // as they are and the call below applies what they show.
    const std::optional<PipChoice> choice = PipChoiceFromMode(mode, ChoiceFromControls());
    if (choice) {
        ShowChoice(*choice);
        m_largePip->setEnabled(mode != PIP_OFF);
    }
    ApplyPictureInPicture();
}

void CKVZPanelView::ApplyPictureInPicture() {
    ApplyPictureInPicture(m_host.CurrentPlayState() == playergraph::kPlayPlaying);
}

// Applies the mode as not playing, whatever play state the host reports.
void CKVZPanelView::ApplyPictureInPictureBeforePlay() { ApplyPictureInPicture(false); }

void CKVZPanelView::ApplyPictureInPicture(bool playing) {
    auto* graph = Graph();
    // Leaves the stored mode untouched when the recording is not Kvz, no graph is set or the graph
    // cannot show the second picture.
    if (!IsKvz() || !graph || !graph->CanShowPictureInPicture())
        return;
    // The mode is stored before it is applied, because the failure text below reads it to tell
    // turning off from showing.
    m_nPipMode = PipModeFromChoice(ChoiceFromControls(), m_nPipMode);
    const HRESULT hr = ApplyPipMode(*graph, m_nPipMode, playing);
    if (FAILED(hr))
        m_host.CommandFailed(m_nPipMode == PIP_OFF ? L"turn picture in picture off" : L"show picture in picture", hr,
                             std::wstring());
}

// ---- lookups ----

QLabel* CKVZPanelView::ValueText(int id) const {
    // GPS values are searched before radar values; an id that belongs to neither gives null, which
    // callers must expect.
    for (QLabel* l : m_gpsValues)
        if (l->property("controlId").toInt() == id)
            return l;
    for (QLabel* l : m_radarValues)
        if (l->property("controlId").toInt() == id)
            return l;
    return nullptr;
}

QString CKVZPanelView::RecordingText(int id) const {
    switch (id) {
    case IDC_CAUSE: return m_cause->text();
    case IDC_OFFICER: return m_officer->toPlainText();
    case IDC_DVR_NAME: return m_dvrName->text();
    case IDC_DVR_LABEL: return m_dvrLabel->text();
    // An unknown id gives an empty text, just like a box the recording had nothing for.
    default: return QString();
    }
}

QCheckBox* CKVZPanelView::AudioCheck(int id) const {
    switch (id) {
    case IDC_ZRT1: return m_microphone1;
    case IDC_ZRT2: return m_microphone2;
    case IDC_IN_CAR_AUDIO: return m_inCar;
    default: return nullptr;
    }
}

QGroupBox* CKVZPanelView::Group(int id) const {
    // Finds any group made by CreateControls through its controlId, or null if no group carries
    // the id.
    for (QGroupBox* g : m_form->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        if (g->property("controlId").toInt() == id)
            return g;
    return nullptr;
}

}  // namespace playerui
