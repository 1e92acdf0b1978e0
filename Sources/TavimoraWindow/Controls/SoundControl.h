#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace tavimora {

class AppModel;

// The wallpaper-sound group of the player bar: mute button, volume slider and what is actually heard.
// It keeps nothing of its own: every move goes to the application, and the controls show the model.
class SoundControl : public QWidget
{
    Q_OBJECT
public:
    explicit SoundControl(AppModel& model, QWidget* parent = nullptr);

    // The slider's steps per whole volume.
    static constexpr int kSteps = 1000;
    // The volume slider's width, and the least it narrows to where the window has no room for it (the
    // player's status goes before it there): still long enough to set a level by hand. Narrower than
    // that, the player bar takes a second line instead.
    static constexpr int kVolumeWidth = 96;
    static constexpr int kLeastVolumeWidth = 64;

private:
    void toggle();
    void slide(int position);
    void refresh();

    AppModel& m_model;
    QToolButton* m_toggle = nullptr;
    QSlider* m_volume = nullptr;
    QLabel* m_label = nullptr;
};

}
