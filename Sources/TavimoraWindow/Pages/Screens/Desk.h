#pragma once

#include "Model/AppModel.h"
#include "Library/LibraryItem.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

namespace tavimora {

class Thumbnail;

// One screen on the desk: its wallpaper's thumbnail (the shared Thumbnail, read off the GUI thread) or a
// faint fill, a number-and-name badge, and a crimson border while it is the highlighted screen.
class DeskTile : public QAbstractButton
{
    Q_OBJECT
public:
    DeskTile(AppModel& model, int number, const AppModel::ScreenInfo& screen, QWidget* parent = nullptr);
    // The item the screen shows, none for a screen without a library item.
    void present(const std::optional<LibraryItem>& shown, bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    const QString& stableID() const { return m_stableID; }
    // The tile's picture; hidden while the screen shows no library item.
    Thumbnail* thumbnail() const { return m_thumbnail; }
    // Where the badge is drawn, in the tile's coordinates, and its text as the tile's width lets it show.
    QRect badgeRect() const;
    QString shownBadge() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class Overlay;
    friend class Overlay;
    void paintOverlay(QPainter& painter);

    QString m_stableID;
    QString m_badge;
    Thumbnail* m_thumbnail = nullptr;
    QWidget* m_overlay = nullptr;
    bool m_highlighted = false;
};

// Every connected screen drawn where it lies on the user's desk. Choosing a tile only says which screen
// the editor below shows; it sends nothing.
class Desk : public QWidget
{
    Q_OBJECT
public:
    explicit Desk(AppModel& model, QWidget* parent = nullptr);

    const std::optional<QString>& selected() const { return m_selected; }
    QList<DeskTile*> tiles() const { return m_tiles; }

Q_SIGNALS:
    void selectedChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void place();
    void paintTiles();

    AppModel& m_model;
    std::optional<QString> m_selected;
    QList<DeskTile*> m_tiles;
};

}
