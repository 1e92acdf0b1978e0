#pragma once

#include <QScrollArea>

namespace tavimora {

// A page's content in a scroll area without a frame: where the window is lower than the page, the page
// scrolls, and whichever control the keyboard reaches is brought into view. It is no Tab stop itself,
// which would take the focus and show nothing.
class PageScroll : public QScrollArea
{
    Q_OBJECT
public:
    explicit PageScroll(QWidget* content, QWidget* parent = nullptr);

    // Scrolls so the whole of `child` is in view (inside a list of its own, the part the list shows), or
    // its start where it is larger than the view.
    void bringIntoView(QWidget* child);
    // Whether a control inside a list of its own is followed too, to the part the list shows.
    void setFollowsIntoLists(bool on) { m_intoLists = on; }

    // While one lives, a focus the code moves (not the keyboard) leaves every page where it is.
    class HoldStill
    {
    public:
        HoldStill();
        ~HoldStill();
        HoldStill(const HoldStill&) = delete;
        HoldStill& operator=(const HoldStill&) = delete;
    };

private:
    bool m_intoLists = false;
};

}
