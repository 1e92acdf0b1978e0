#pragma once

#include "Library/LibraryItem.h"
#include "Pages/Playlists/PlaylistRules.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;

namespace tavimora {

// One row of the daily schedule as typed: a time, a wallpaper and a button that removes the row. It edits
// the row it is given in place and asks its owner to remove it.
class ScheduleRow : public QWidget
{
    Q_OBJECT
public:
    ScheduleRow(const PlaylistRules::ScheduleRow& row, const QList<LibraryItem>& playable,
                QWidget* parent = nullptr);

    const QUuid& rowID() const { return m_id; }
    QLineEdit* timeField() const { return m_time; }
    QComboBox* wallpaperPicker() const { return m_wallpaper; }
    // The wallpapers to choose from, with the row's choice; the time and its caret stay as they are.
    void setPlayable(const QList<LibraryItem>& playable, const std::optional<QString>& itemID);

Q_SIGNALS:
    void timeEdited(const QUuid& id, const QString& time);
    void wallpaperChosen(const QUuid& id, const std::optional<QString>& itemID);
    void removeAsked(const QUuid& id);

private:
    QUuid m_id;
    QLineEdit* m_time = nullptr;
    QComboBox* m_wallpaper = nullptr;
};

}
