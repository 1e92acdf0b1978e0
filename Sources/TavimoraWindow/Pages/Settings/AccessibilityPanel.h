#pragma once

#include "Controls/Panel.h"

#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace tavimora {

class AppModel;
class CommitSlider;
struct WindowServices;

// Motion, dim and saturation for every wallpaper, what the flash guard does and which files it set
// aside, and what happens under Reduce Motion or while a screen-sharing application is open.
class AccessibilityPanel : public Panel
{
    Q_OBJECT
public:
    AccessibilityPanel(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

private:
    void showModel();
    void showFlashingPaths();

    AppModel& m_model;
    CommitSlider* m_motion;
    CommitSlider* m_dim;
    CommitSlider* m_saturation;
    QComboBox* m_flashing;
    QLabel* m_flashingNote;
    QWidget* m_setAside;
    QVBoxLayout* m_setAsideRows;
    QList<QString> m_shownPaths;
    QComboBox* m_reducedMotion;
    QComboBox* m_screenShare;
    QLabel* m_screenShareApps;
};

}
