#pragma once

#include "Library/LibraryItem.h"

#include <QAbstractButton>

namespace tavimora {

class AppModel;
class Thumbnail;

// One wallpaper of the playlist editor's grid: its thumbnail with a tick mark and its title under it,
// faded while unticked. A click or Space ticks it (the button's `clicked`).
class TickTile : public QAbstractButton
{
    Q_OBJECT
public:
    TickTile(AppModel& model, QWidget* parent = nullptr);

    void bind(const LibraryItem& item, bool ticked);
    const QString& itemID() const { return m_item.id; }
    bool isTicked() const { return m_ticked; }
    Thumbnail* thumbnail() const { return m_thumbnail; }

    // The tile's height at a column width: the 16:9 picture, 4, the title's line.
    static int heightFor(int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class TickMark;
    QRect thumbnailRect() const;

    LibraryItem m_item;
    bool m_ticked = false;
    Thumbnail* m_thumbnail = nullptr;
    QWidget* m_mark = nullptr;
};

}
