#pragma once

#include "Model/AppModel.h"
#include "Pages/Screens/ScreensRules.h"

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

namespace tavimora {

// What one screen shows: the shared wallpaper, a wallpaper of its own or a playlist, and whether it is
// held still. It keeps no copy: every control shows the model's assignment and every change sends a
// whole new one.
class ScreenEditor : public QWidget
{
    Q_OBJECT
public:
    ScreenEditor(AppModel& model, const AppModel::ScreenInfo& screen, QWidget* parent = nullptr);

    const AppModel::ScreenInfo& screen() const { return m_screen; }

private:
    MonitorAssignment current() const;
    void send(const MonitorAssignment& assignment);
    void chooseSource(ScreensRules::Source source);
    void showModel();

    AppModel& m_model;
    AppModel::ScreenInfo m_screen;
    QButtonGroup* m_sources = nullptr;
    QLabel* m_noPlaylists = nullptr;
    QWidget* m_playlistRow = nullptr;
    QComboBox* m_playlist = nullptr;
    QWidget* m_wallpaperRow = nullptr;
    QComboBox* m_wallpaper = nullptr;
    QLabel* m_shared = nullptr;
    QCheckBox* m_paused = nullptr;
};

}
