#pragma once

#include <QScrollArea>

class QDialog;
class QScreen;

namespace tavimora {

// The part of a sheet above its buttons, across the sheet's whole width. At each showing, and when it
// moves to another screen, the sheet takes its content's whole height for its width, but never more than
// its screen's work area leaves below the window manager's title bar, nor wider than that area; where the
// screen is lower, the body scrolls and the buttons below it stay in view. The sheet is placed over its
// parent window with its whole frame in the work area.
class SheetBody : public QScrollArea
{
    Q_OBJECT
public:
    // `content` becomes the body's widget; `sheet` holds the body in its layout.
    SheetBody(QWidget* content, QDialog* sheet);

    // The content's whole height at the sheet's width.
    QSize sizeHint() const override;
    // A few lines: the body gives way before the buttons do.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    QScreen* screenForSheet() const;
    QMargins frameMargins() const;

    QDialog* m_sheet;
    // The sheet's width as it was made, which a narrower screen's gives way to.
    int m_width = 0;
    bool m_framedPending = false;
};

}
