#pragma once

#include "Controls/Panel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tavimora {

class AppModel;
struct WindowServices;

// The screen-saver module: installing, updating or removing it, whether xscreensaver runs it and after
// how long, what it plays and whether with sound.
class ScreenSaverPanel : public Panel
{
    Q_OBJECT
public:
    ScreenSaverPanel(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showModel();
    void showEntries();

    AppModel& m_model;
    QLabel* m_status;
    QLabel* m_chosen;
    QPushButton* m_install;
    QPushButton* m_remove;
    QPushButton* m_start;
    QComboBox* m_whatPlays;
    QCheckBox* m_sound;
};

}
