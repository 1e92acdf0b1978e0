/*
 * Builds one row of the schedule and reports what the user does to it as signals. The constructor
 * lays out the time field, picker and remove button, and fills the picker through setPlayable,
 * which can be called again when the choices change. Each signal carries the row's ID, so the
 * receiver finds the row by identity and not by position.
 */
#include "Pages/Playlists/ScheduleRow.h"

#include "Controls/Picker.h"
#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Controls/WheelGuard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

namespace tavimora {

ScheduleRow::ScheduleRow(const PlaylistRules::ScheduleRow& row, const QList<LibraryItem>& playable,
                         QWidget* parent)
    : QWidget(parent), m_id(row.id)
{
    setObjectName(QStringLiteral("playlist.scheduleRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    m_time = new QLineEdit(row.time);
    m_time->setObjectName(QStringLiteral("playlist.scheduleTime"));
    m_time->setAccessibleName(QStringLiteral("Time"));
    m_time->setPlaceholderText(QStringLiteral("07:30"));
    m_time->setFixedWidth(80);
    m_wallpaper = new Picker;
    ringFocus(m_wallpaper);
    m_wallpaper->setObjectName(QStringLiteral("playlist.scheduleWallpaper"));
    m_wallpaper->setAccessibleName(QStringLiteral("Wallpaper"));
    m_wallpaper->setMaximumWidth(280);
    // The size hint comes from the 18 characters set below, not from the longest title, so a long
    // title cannot widen the row.
    m_wallpaper->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_wallpaper->setMinimumContentsLength(18);
    guardWheel(m_wallpaper);
    setPlayable(playable, row.itemID);
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("playlist.scheduleRemove"));
    remove->setIcon(Theme::symbol(QStringLiteral("minus.circle"), remove->palette(), QPalette::ButtonText));
    remove->setAccessibleName(QStringLiteral("Remove this time"));
    remove->setToolTip(QStringLiteral("Remove this time"));
    remove->setAutoRaise(true);
    line->addWidget(m_time);
    line->addWidget(m_wallpaper, 1);
    line->addWidget(remove);
    line->addStretch(0);

    // textEdited fires for typing but not for setText, so text set by code is not reported as an
    // edit.
    connect(m_time, &QLineEdit::textEdited, this,
            [this](const QString& text) { Q_EMIT timeEdited(m_id, text); });
    connect(m_wallpaper, &QComboBox::activated, this, [this](int index) {
        // The "Choose…" entry was added without data, so picking it gives an invalid QVariant and
        // the signal carries nullopt, meaning no wallpaper.
        const QVariant data = m_wallpaper->itemData(index);
        Q_EMIT wallpaperChosen(m_id, data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt);
    });
    connect(remove, &QToolButton::clicked, this, [this] { Q_EMIT removeAsked(m_id); });
}

void ScheduleRow::setPlayable(const QList<LibraryItem>& playable, const std::optional<QString>& itemID)
{
    // Clearing and refilling move the current index; with signals blocked, listeners don't take
    // that for a change.
    const QSignalBlocker blocker(m_wallpaper);
    m_wallpaper->clear();
    m_wallpaper->addItem(QStringLiteral("Choose\u2026"));
    for (const LibraryItem& item : playable)
        m_wallpaper->addItem(item.title, item.id);
    // A wallpaper that is not among the playable ones keeps its ID and shows no choice.
    m_wallpaper->setCurrentIndex(itemID ? m_wallpaper->findData(*itemID) : 0);
}

}
