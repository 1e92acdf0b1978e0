#pragma once

#include "Model/AppModel.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace tavimora {

// One screen on the desk: its wallpaper's thumbnail (or a faint fill), a number-and-name badge, and a
// crimson border while it is the highlighted screen.
class DeskTile : public QAbstractButton
{
    Q_OBJECT
public:
    DeskTile(int number, const AppModel::ScreenInfo& screen, QWidget* parent = nullptr);
    void present(const QPixmap& thumbnail, bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    const QString& stableID() const { return m_stableID; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_stableID;
    QString m_badge;
    QPixmap m_thumbnail;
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
    QPixmap thumbnailFor(const QString& stableID) const;

    AppModel& m_model;
    std::optional<QString> m_selected;
    QList<DeskTile*> m_tiles;
};

}
