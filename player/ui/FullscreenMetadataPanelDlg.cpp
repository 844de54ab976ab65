/*
 * Builds the panel's child widgets in dialog units, stretches them to fit the font, then removes
 * the rows and space that the display options leave out. The constructor does this once;
 * afterwards UpdateValues copies the host's metadata read-out into the labels and lamps, and
 * OnKickIdle brings the two buttons into line with the host. User choices go the other way, from
 * the buttons to m_host. Labels, lamps and group boxes are siblings, children of the panel itself,
 * so moving or hiding a group box does not carry its contents along. Several tables are matched by
 * index alone, so their order must agree with the enumerations.
 */
#include "FullscreenMetadataPanelDlg.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include "DpiScaler.h"
#include "FullScreenGeometry.h"
#include "FullScreenHost.h"
#include "FullScreenWnd.h"
#include "KVZCheckBox.h"
#include "MetadataText.h"
#include "PanelLayout.h"
#include "TransparentGroupBox.h"
#include "VideoMode.h"

namespace playerui {
namespace {

constexpr int kPanelWidthDlu = 188, kPanelHeightDlu = 243;
constexpr int kPanelFontPoints = 12;
// Indexes m_groups, and must follow the order of the groups table in CreateControls.
enum Group { kTriggers, kCameras, kGps, kRadar };

// Indexed by mode number, as is kPipMenu. The two differ only in entry 0, where the button has the
// shorter wording; reordering one without the other would make the menu pick a mode the button
// names differently.
constexpr const char* kPipNames[] = {"PIP Off",          "Top Left Large",    "Top Left Small",
                                     "Top Right Large",  "Top Right Small",   "Bottom Left Large",
                                     "Bottom Left Small", "Bottom Right Large", "Bottom Right Small"};
constexpr const char* kPipMenu[] = {"Picture-in-picture Off", "Top Left Large",    "Top Left Small",
                                    "Top Right Large",        "Top Right Small",   "Bottom Left Large",
                                    "Bottom Left Small",      "Bottom Right Large", "Bottom Right Small"};
constexpr int kPipModeCount = 9;

constexpr const char* kTriggerNames[] = {"Lights", "Siren", "Brakes", "Aux1", "Aux2"};
constexpr int kTriggerTopsDlu[] = {20, 33, 46, 59, 72};
constexpr int kTriggerTextXDlu = 31;

// Positions are in dialog units from the panel's corner, not the group box's. The value box is
// placed by valueY, and the text is then centred on that box.
struct ValueRow {
    const char* text;
    int textX, textY, valueY;
};
// In the order of the Value enumeration.
constexpr ValueRow kRows[] = {{"Latitude", 20, 103, 101}, {"Longitude", 20, 119, 117}, {"Heading", 20, 134, 132},
                              {"Speed", 20, 149, 147},    {"Target", 19, 183, 183},    {"Patrol", 19, 198, 198},
                              {"Lock", 19, 213, 213}};
constexpr int kValueXDlu = 85, kValueWDlu = 82, kValueHDlu = 13;
constexpr int kGpsGroupWidthDlu = 167;
constexpr int kValueGapDlu = 4;  // between a text and its value, and a value and the group's edge

// Takes pixels, so callers convert dialog units first; a positive dy moves the widget down.
void MoveBy(QWidget* w, int dy) { w->move(w->x(), w->y() + dy); }

}  // namespace

// A mode outside 0 to 8 gives "PIP Off" instead of reading past the table. The result points to a
// string literal, so the caller must not free it.
const char* PipModeButtonText(int mode) { return mode >= 0 && mode < kPipModeCount ? kPipNames[mode] : kPipNames[0]; }

CFullscreenMetadataPanelDlg::CFullscreenMetadataPanelDlg(IFullScreenHost& host, CFullScreenMode& mode, QWidget* popup,
                                                         QPoint initialPos, int barTop)
    : CFloatingPanel(mode, popup), m_host(host) {
    setObjectName(QStringLiteral("FullscreenMetadataPanel"));
    resize(PanelDluX(kPanelWidthDlu), PanelDluY(kPanelHeightDlu));
    // Uses the full designed height, since ApplyDisplayOptions has not yet shortened the panel.
    move(MetadataPanelPosition(initialPos, m_mode.PictureRect(), height(), barTop));
    CreateControls();
    // Needs the widgets from CreateControls. The value labels stay empty until UpdateValues is
    // called, which the constructor does not do.
    ApplyDisplayOptions();
    ApplyShape();
    SetAlpha(kPanelAlpha);
    OnKickIdle();
    show();
    raise();
}

// The font is set first because the children inherit it and the measurements below use it. The
// buttons are fitted before the value rows, whose right edge depends on the widened GPS group.
void CFullscreenMetadataPanelDlg::CreateControls() {
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(kPanelFontPoints);
    font.setBold(true);
    setFont(font);

    const std::pair<const char*, QRect> groups[] = {{"Triggers", PanelDlu(10, 5, 65, 81)},
                                                   {"Cameras", PanelDlu(83, 5, 93, 81)},
                                                   {"GPS", PanelDlu(9, 89, kGpsGroupWidthDlu, 77)},
                                                   {"Radar", PanelDlu(9, 170, 167, 65)}};
    for (size_t i = 0; i < m_groups.size(); ++i) {
        m_groups[i] = new CTransparentGroupBox(QString::fromLatin1(groups[i].first), this);
        m_groups[i]->setGeometry(groups[i].second);
    }
    const int boxSize = MulDiv(13, DpiScaler().DpiX(), 96);
    for (size_t i = 0; i < m_triggers.size(); ++i) {
        auto* box = new CKVZCheckBox(QString(), boxSize, this);
        box->move(PanelDlu(17, kTriggerTopsDlu[i], 0, 0).topLeft());
        box->resize(box->sizeHint());
        box->setEnabled(false);  // lamps: they show the record, the user does not set them
        m_triggers[i] = box;
        // The name is a text of its own beside the lamp, so it reads as
        // plainly as the panel's other texts instead of greyed with the lamp.
        auto* name = new QLabel(QString::fromLatin1(kTriggerNames[i]), this);
        name->resize(name->sizeHint());
        // Centres the name on the lamp's height, so the lamp must already be moved and sized.
        name->move(PanelDluX(kTriggerTextXDlu), box->y() + (box->height() - name->height()) / 2);
        m_triggerTexts[i] = name;
    }
    m_camera = new QPushButton(QStringLiteral("Switch to\nCamera 2"), this);
    m_camera->setGeometry(PanelDlu(90, 18, 80, 30));
    m_camera->setEnabled(false);
    connect(m_camera, &QPushButton::clicked, this, [this] { m_host.SwitchCamera(); });

    m_pip = new QToolButton(this);
    m_pip->setGeometry(PanelDlu(90, 51, 80, 30));
    m_pip->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(m_pip);
    // Each action captures its own mode by value; the loop variable is gone by the time the menu
    // is used.
    for (int mode = 0; mode < kPipModeCount; ++mode)
        connect(menu->addAction(QString::fromLatin1(kPipMenu[mode])), &QAction::triggered, this,
                [this, mode] { ChoosePipMode(mode); });
    m_pip->setMenu(menu);
    m_pip->setText(QString::fromLatin1(PipModeButtonText(m_host.PipMode())));
    m_pip->setEnabled(false);
    // The longest corner name must show whole in the 12-point bold font:
    // the two buttons, their group and the panel widen to it.
    int widest = 0;
    for (const char* name : kPipNames)
        widest = std::max(widest, fontMetrics().horizontalAdvance(QString::fromLatin1(name)));
    // The size hint less the current text's width is what the button needs around its text. With a
    // hint of 140 for a text of 100, a widest name of 150 needs 190; a button 160 wide then grows
    // by 30. A button already wide enough is not shrunk.
    const int grow = std::max(0, widest + m_pip->sizeHint().width() - fontMetrics().horizontalAdvance(m_pip->text()) -
                                     m_pip->width());
    if (grow > 0) {
        for (QWidget* w : {static_cast<QWidget*>(m_camera), static_cast<QWidget*>(m_pip)})
            w->resize(w->width() + grow, w->height());
        // Cameras, GPS and Radar all end at 176 dialog units, so they grow together to keep their
        // right edges in line. Triggers lies to the left and keeps its width.
        for (int g : {kCameras, kGps, kRadar})
            m_groups[g]->resize(m_groups[g]->width() + grow, m_groups[g]->height());
        resize(width() + grow, height());
    }

    // The values start past the widest text, whatever the font makes of it,
    // and each text sits level with its value.
    int textsRight = 0;
    for (const ValueRow& row : kRows)
        textsRight = std::max(textsRight, PanelDluX(row.textX) + fontMetrics().horizontalAdvance(QString::fromLatin1(row.text)));
    const QRect designed = PanelDlu(kValueXDlu, 0, kValueWDlu, kValueHDlu);
    // The designed left edge is the minimum. Wider texts push it right and narrow the boxes,
    // because the right edge does not depend on the texts.
    const int valueLeft = std::max(designed.left(), textsRight + PanelDluX(kValueGapDlu));
    // Adds whatever the GPS group gained: if it grew by 30 pixels, the boxes end 30 pixels further
    // right and keep their margin inside it.
    const int valueRight = designed.right() + m_groups[kGps]->width() - PanelDluX(kGpsGroupWidthDlu);
    for (int v = 0; v < kValueCount; ++v) {
        const ValueRow& row = kRows[v];
        m_texts[v] = new QLabel(QString::fromLatin1(row.text), this);
        m_texts[v]->resize(m_texts[v]->sizeHint());
        m_values[v] = new QLabel(this);
        // QRect::right() is the last pixel inside, hence the + 1: from 100 to 199 is 100 wide.
        m_values[v]->setGeometry(valueLeft, PanelDluY(row.valueY), valueRight + 1 - valueLeft, designed.height());
        m_texts[v]->move(PanelDluX(row.textX),
                         m_values[v]->y() + (m_values[v]->height() - m_texts[v]->height()) / 2);
        m_values[v]->setAlignment(Qt::AlignCenter);
        m_values[v]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_values[v]->setAutoFillBackground(true);
        m_values[v]->setBackgroundRole(QPalette::Base);
        m_values[v]->setForegroundRole(QPalette::Text);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_camera), static_cast<QWidget*>(m_pip)})
        w->raise();
}

QWidget* CFullscreenMetadataPanelDlg::GpsGroup() const { return m_groups[kGps]; }

// The shifts and shrinks are relative to the designed layout, so a second call on the same panel
// would add them again.
void CFullscreenMetadataPanelDlg::ApplyDisplayOptions() {
    const GpsLayoutPlan plan = PlanFullscreenPanelLayout(m_host.MetadataLayout());
    // In the order Latitude to Speed, the first four of Value, since v indexes it directly.
    const bool rows[] = {plan.latitudeRow, plan.longitudeRow, plan.headingRow, plan.speedRow};
    for (int v = Latitude; v <= Speed; ++v) {
        m_texts[v]->setVisible(rows[v] && plan.gpsGroupVisible);
        m_values[v]->setVisible(rows[v] && plan.gpsGroupVisible);
    }
    m_groups[kGps]->setVisible(plan.gpsGroupVisible);
    if (plan.speedRowShift != 0) {
        MoveBy(m_texts[Speed], PanelDluY(plan.speedRowShift));
        MoveBy(m_values[Speed], PanelDluY(plan.speedRowShift));
    }
    if (plan.gpsGroupShrink != 0) {
        QRect g = m_groups[kGps]->geometry();
        g.setHeight(g.height() - PanelDluY(plan.gpsGroupShrink));
        m_groups[kGps]->setGeometry(g);
    }
    if (plan.followingGroupsShift != 0) {
        const int dy = PanelDluY(plan.followingGroupsShift);
        MoveBy(m_groups[kRadar], dy);
        // The radar rows must move by the same dy as their group box, which does not contain them.
        for (int v = RadarTarget; v <= RadarLock; ++v) {
            MoveBy(m_texts[v], dy);
            MoveBy(m_values[v], dy);
        }
    }
    if (plan.panelShrink != 0)
        resize(width(), height() - PanelDluY(plan.panelShrink));
}

void CFullscreenMetadataPanelDlg::UpdateValues() {
    const MetadataReadout r = m_host.MetadataShown();
    // Pointers into r, in the order of Value; they are valid only while r lives.
    const std::string* texts[] = {&r.latitude,    &r.longitude,   &r.heading,  &r.speed,
                                  &r.radarTarget, &r.radarPatrol, &r.radarLock};
    for (int v = 0; v < kValueCount; ++v) {
        const QString text = QString::fromStdString(*texts[v]);
        if (m_values[v]->text() != text)
            m_values[v]->setText(text);
    }
    // When the read-out has no triggers to show, the lamps keep their last state and visibility.
    // The names beside them stay in either case.
    if (r.triggersShown)
        for (size_t i = 0; i < m_triggers.size(); ++i) {
            m_triggers[i]->SetCheck(r.triggers[i] ? 1 : 0);
            // Its box has no third state: a trigger not recorded shows none,
            // neither on nor off.
            m_triggers[i]->setVisible(r.triggersRecorded[i]);
        }
}

void CFullscreenMetadataPanelDlg::OnKickIdle() {
    const bool enabled = ContainerOf(m_host.VideoMode()) == Container::Kvz && m_host.CameraControlsEnabled();
    m_camera->setEnabled(enabled);
    m_pip->setEnabled(enabled);
    // The buttons say what the side panel's controls say: the camera and the
    // inset change under this panel (a switch, an open from full screen), and
    // a button offering the camera on screen would switch to the other one.
    QString camera = m_host.CameraButtonText();
    // Breaks the text onto two lines before the comparison, because the button holds the broken
    // form: "Switch to Camera 2" becomes "Switch to" above "Camera 2". An empty text from the host
    // leaves the button as it was.
    camera.replace(QStringLiteral(" Camera"), QStringLiteral("\nCamera"));
    if (!camera.isEmpty() && m_camera->text() != camera)
        m_camera->setText(camera);
    const QString pip = QString::fromLatin1(PipModeButtonText(m_host.PipMode()));
    if (m_pip->text() != pip)
        m_pip->setText(pip);
}

// Out-of-range modes are dropped before they reach the host. The text set here is provisional: the
// next OnKickIdle writes the name of the host's own mode.
void CFullscreenMetadataPanelDlg::ChoosePipMode(int mode) {
    if (mode < 0 || mode >= kPipModeCount)
        return;
    m_pip->setText(QString::fromLatin1(PipModeButtonText(mode)));
    // Outside KVZ recordings there is nothing to apply: only the text changes.
    if (ContainerOf(m_host.VideoMode()) == Container::Kvz)
        m_host.SetPipMode(mode);
}

// Hands the position to m_mode, so that it is not kept in this panel.
void CFullscreenMetadataPanelDlg::RememberPosition(QPoint pos) { m_mode.SetMetadataPanelPos(pos); }

}  // namespace playerui
