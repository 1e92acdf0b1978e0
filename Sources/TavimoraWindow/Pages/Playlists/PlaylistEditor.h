#pragma once

#include "Model/AppModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QVBoxLayout;

namespace tavimora {

class PlaylistsPage;

// The playable library items with their ticks, for the editor's lazy grid: only the tiles in view are
// painted, and a thumbnail is read the first time its tile shows.
class WallpaperTicks : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IDRole = Qt::UserRole + 1, TickedRole };

    explicit WallpaperTicks(AppModel& model, QObject* parent = nullptr);
    void setItems(const QList<LibraryItem>& items);
    void setTicked(const QList<QString>& itemIDs);
    QModelIndex indexOf(const QString& itemID) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QPixmap thumbnail(const LibraryItem& item) const;

    AppModel& m_model;
    QList<LibraryItem> m_items;
    QList<QString> m_ticked;
    mutable QHash<QString, QPixmap> m_thumbnails;
    qint64 m_generation = -1;
};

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
    QListView* wallpaperGrid() const { return m_grid; }
    WallpaperTicks* ticks() const { return m_ticks; }

    void save();
    void playOnEveryScreen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggle(const QString& itemID);
    void showRows();
    void showSchedule();
    void showTicks();
    void stepInterval(int by);

    AppModel& m_model;
    PlaylistsPage& m_page;
    QLineEdit* m_name = nullptr;
    QWidget* m_intervalRow = nullptr;
    QLineEdit* m_interval = nullptr;
    QCheckBox* m_shuffle = nullptr;
    QLabel* m_wallpapersSubtitle = nullptr;
    QListView* m_grid = nullptr;
    WallpaperTicks* m_ticks = nullptr;
    QVBoxLayout* m_rowsColumn = nullptr;
    QLabel* m_scheduleError = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_playAll = nullptr;
    QPushButton* m_save = nullptr;
};

}
