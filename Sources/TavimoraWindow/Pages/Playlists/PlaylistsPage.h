#pragma once

#include "Model/AppModel.h"
#include "Pages/Playlists/PlaylistRules.h"

#include <QWidget>

#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tavimora {

class PlaylistEditor;
struct WindowServices;

// The playlists page: the list of playlists and, beside it, a hint or the editor of a draft copy. The
// page changes nothing by itself: saving, deleting and starting go through the model's actions.
class PlaylistsPage : public QWidget
{
    Q_OBJECT
public:
    // The page's own editing state; it starts afresh every time the page is built.
    struct State
    {
        std::optional<QString> selected;
        Playlist draft{QString(), {}, 30, false, {}};
        QList<PlaylistRules::ScheduleRow> rows;
        std::optional<QString> scheduleError;
        bool isNew = false;
    };

    PlaylistsPage(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

    State& state() { return m_state; }
    PlaylistEditor* editor() const { return m_editor; }

    void startNew();
    void load(const Playlist& playlist);
    // The list's selection: a new name loads that playlist; none shows the hint unless a new draft is open.
    void select(const std::optional<QString>& name);
    void confirmDelete();
    // Shows the list and the right column for the current state.
    void refresh();

private:
    void showList();
    void showColumn();

    AppModel& m_model;
    State m_state;
    QPushButton* m_new = nullptr;
    QListWidget* m_list = nullptr;
    QStackedWidget* m_right = nullptr;
    QLabel* m_hint = nullptr;
    PlaylistEditor* m_editor = nullptr;
};

}
