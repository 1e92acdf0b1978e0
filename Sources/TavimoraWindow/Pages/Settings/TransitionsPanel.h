#pragma once

#include "Controls/Panel.h"

class QCheckBox;
class QComboBox;
class QWidget;

namespace tavimora {

class AppModel;
class CommitSlider;
struct WindowServices;

// Whether one wallpaper hands over to the next with a transition, which one and for how long.
class TransitionsPanel : public Panel
{
    Q_OBJECT
public:
    TransitionsPanel(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

private:
    void showModel();

    AppModel& m_model;
    QCheckBox* m_enabled;
    QWidget* m_effectRow;
    QComboBox* m_effect;
    CommitSlider* m_seconds;
};

}
