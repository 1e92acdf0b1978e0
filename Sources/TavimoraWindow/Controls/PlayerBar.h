#pragma once

#include "Model/AppModel.h"

#include <QWidget>

#include <functional>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QToolButton;

namespace tavimora {

class SoundControl;
class Thumbnail;
struct WindowServices;

// The strip along the bottom of the window: what the desktop shows and whether it plays, with the
// controls that act on playback as a whole. It shows the model and keeps nothing of its own. Where the
// window is too narrow for one line with the status whole and every control usable, the screen-share
// switch, the sound and the screens button go to a second line.
class PlayerBar : public QWidget
{
    Q_OBJECT
public:
    // `showPage` switches the window's page; the screens button is the bar's one way to use it.
    PlayerBar(AppModel& model, std::function<void(Page)> showPage, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitTexts();
    void fitLines();
    // The least width of one line with the status whole and every other control at its least.
    int oneLineLeast() const;
    // The width the status takes whole.
    int statusWidth() const;
    void refresh();
    void refreshThumbnail();

    AppModel& m_model;
    std::function<void(Page)> m_showPage;
    QWidget* m_picture = nullptr;
    Thumbnail* m_thumbnail = nullptr;
    QLabel* m_placeholder = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QToolButton* m_pause = nullptr;
    QToolButton* m_next = nullptr;
    QCheckBox* m_shareSafe = nullptr;
    SoundControl* m_sound = nullptr;
    QToolButton* m_screens = nullptr;
    QBoxLayout* m_firstLine = nullptr;
    QBoxLayout* m_secondLine = nullptr;
    // The switch, the sound and the screens button, kept together on either line.
    QWidget* m_group = nullptr;
    bool m_twoLines = false;
};

}
