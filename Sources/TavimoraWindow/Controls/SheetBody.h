#pragma once

#include "Controls/PageScroll.h"

class QDialog;
class QScreen;
class QVBoxLayout;

namespace tavimora {

class SettledMove;

// The part of a sheet above its buttons, across the sheet's whole width. At each showing the sheet takes its
// content's whole height for its width, but never more than its screen's work area (the monitor less the
// desktop's panels on it, as `WorkArea::of` answers) leaves below the window manager's title bar, nor wider
// than that area; where the screen is lower, the body scrolls and the buttons below it stay in view. The
// sheet opens over its parent window with its whole frame in the work area. Moved to another screen, it stays
// where it was put and takes that screen's measure, whole within its work area. Where the screen holds the
// content at its least size, that is the body's least.
// A sheet laid out in two parts: `column`, within `content`, holds what a SheetBody shows once it is filled,
// above the row of buttons that goes into `outer` after the body.
struct SheetParts
{
    QVBoxLayout* outer = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
};
SheetParts layOutSheet(QDialog* sheet, const QMargins& columnMargins, int spacing);

class SheetBody : public PageScroll
{
    Q_OBJECT
public:
    // `content` becomes the body's widget; `sheet` holds the body in its layout.
    SheetBody(QWidget* content, QDialog* sheet);

    // The content's whole height at the sheet's width.
    QSize sizeHint() const override;
    // The content's least height where the screen has room for it; else a few lines, so the body gives
    // way before the buttons do.
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The sheet is about to take its size on a screen whose work area leaves `room` inside the sheet's
    // frame: a part that gives way on a low screen takes its size for that room here.
    void fitting(const QSize& room);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Over the parent window as the sheet opens; where it is once moved.
    enum class Place { overParent, whereItIs };
    void fit(Place place);
    QScreen* screenForSheet(Place place) const;
    QMargins frameMargins() const;

    QDialog* m_sheet;
    // The sheet's width as it was made, which a narrower screen's gives way to.
    int m_width = 0;
    // The body's height the screen leaves beside the buttons, as last fitted; 0 before.
    int m_bodyRoom = 0;
    bool m_framedPending = false;
    // Dragged by a person between its showing and its framing.
    bool m_draggedMeanwhile = false;
    // A move to another screen is answered once the window stops moving, so a drag is not fought.
    SettledMove* m_moved = nullptr;
};

}
