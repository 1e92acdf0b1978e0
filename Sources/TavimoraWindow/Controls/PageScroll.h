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

    // Scrolls so the whole of `child` is in view, or its top where it is higher than the view.
    void bringIntoView(QWidget* child);
};

}
