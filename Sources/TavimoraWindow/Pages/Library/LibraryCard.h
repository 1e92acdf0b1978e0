#pragma once

#include "Library/LibraryItem.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPushButton;

namespace tavimora {

class AppModel;
class Badge;
class ElidedLabel;
class Thumbnail;

// One wallpaper of the library grid: its picture with badges, title, facts and actions. The card holds
// only an id and looks the item up in the model whenever it is bound, so it always shows the item as the
// model has it; the grid reuses a card for another item by binding it again.
class LibraryCard : public QWidget
{
    Q_OBJECT
public:
    // `open` shows an item's page, `remove` asks before removing an item; both take the item's id.
    LibraryCard(AppModel& model, std::function<void(const QString&)> open,
                std::function<void(const QString&)> remove, QWidget* parent = nullptr);

    // Shows the item with this id; an id the model no longer holds shows nothing.
    void bind(const QString& itemID);
    const QString& itemID() const { return m_itemID; }
    bool isEmpty() const { return !m_item.has_value(); }
    bool isShowing() const { return m_showing; }
    bool isHovering() const { return m_hovering; }
    // The border as drawn now: its width (0 for none) and colour.
    int borderWidth() const;
    QColor borderColour() const;

    // The context menu for the item shown now, or null when the card is empty. The caller owns it.
    QMenu* makeMenu();

    // The card's height at a column width: the 16:9 picture and the text block.
    static int heightFor(int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyItem();
    void revealItem();

    AppModel& m_model;
    std::function<void(const QString&)> m_open;
    std::function<void(const QString&)> m_remove;
    QString m_itemID;
    std::optional<LibraryItem> m_item;
    bool m_showing = false;
    bool m_hovering = false;

    QWidget* m_content = nullptr;
    Thumbnail* m_thumbnail = nullptr;
    QWidget* m_badgeRow = nullptr;
    QList<Badge*> m_badges;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_summary = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_details = nullptr;
    QWidget* m_frame = nullptr;
};

}
