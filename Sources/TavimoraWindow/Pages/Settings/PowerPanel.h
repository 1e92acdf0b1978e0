#pragma once

#include "Controls/Panel.h"

#include <QList>

class QCheckBox;
class QComboBox;

namespace tavimora {

class AppModel;
class CommitSlider;
struct WindowServices;

// What the wallpapers do while each trigger of the playback policy holds, how much cover counts, and
// whether each screen is judged on its own.
class PowerPanel : public Panel
{
    Q_OBJECT
public:
    PowerPanel(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

private:
    void showModel();

    AppModel& m_model;
    QList<QComboBox*> m_rules; // in the order of the rules
    CommitSlider* m_coverage;
    QCheckBox* m_perMonitor;
};

}
