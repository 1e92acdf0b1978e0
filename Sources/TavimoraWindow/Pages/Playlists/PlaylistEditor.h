#pragma once

#include "Model/AppModel.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavimora {

class LazyGrid;
class PlaylistsPage;

// The editor of the playlists page's draft: name, interval and shuffle, the ticked wallpapers, the daily
// schedule and the actions. It works on the page's state and sends only through the model's actions.
class PlaylistEditor : public QWidget
{
    Q_OBJECT
public:
    PlaylistEditor(AppModel& model, PlaylistsPage& page, QWidget* parent = nullptr);

    // Shows the page's draft afresh (after a load or a new draft).
    void showDraft();
    // Shows the buttons that depend on the page's selection.
    void showActions();
    // The wallpaper tiles: one for each playable item, in the library's order.
    LazyGrid* wallpaperGrid() const { return m_grid; }
    const QList<LibraryItem>& tileItems() const { return m_tileItems; }
    // The grid index of an item's tile, or -1 when it has none.
    int tileIndex(const QString& itemID) const;

    void save();
    void playOnEveryScreen();

private:
    void toggle(const QString& itemID);
    void showRows();
    void updateRows();
    void showSchedule();
    // Takes the schedule's problem away once the rows no longer have it.
    void settleScheduleError();
    void showTicks();
    void stepInterval(int by);
    void bindTile(QWidget* cell, int index);

    AppModel& m_model;
    PlaylistsPage& m_page;
    QLineEdit* m_name = nullptr;
    QWidget* m_intervalRow = nullptr;
    QLineEdit* m_interval = nullptr;
    QCheckBox* m_shuffle = nullptr;
    QLabel* m_wallpapersSubtitle = nullptr;
    LazyGrid* m_grid = nullptr;
    QList<LibraryItem> m_tileItems;
    QVBoxLayout* m_rowsColumn = nullptr;
    QWidget* m_scheduleErrorRow = nullptr;
    QLabel* m_scheduleError = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_playAll = nullptr;
    QPushButton* m_save = nullptr;
};

}
