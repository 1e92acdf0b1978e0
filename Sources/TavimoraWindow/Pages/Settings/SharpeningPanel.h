#pragma once

#include "Controls/Panel.h"

namespace tavimora {

class AppModel;
class CommitSlider;
struct WindowServices;

// The sharpening every wallpaper without a setting of its own gets.
class SharpeningPanel : public Panel
{
    Q_OBJECT
public:
    SharpeningPanel(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

private:
    AppModel& m_model;
    CommitSlider* m_sharpness;
};

}
