#pragma once

struct xcb_connection_t;

namespace tavimora::test {

// What happens to the windows of the test display over a while, as another program sees it: how often a
// window shown on a root was raised, moved or resized, and how often the input focus went elsewhere. Two
// windows that each rise over the other and take the focus back give hundreds of each a second; a screen
// left alone gives none.
class StackingWatch
{
public:
    StackingWatch();
    ~StackingWatch();
    StackingWatch(const StackingWatch&) = delete;
    StackingWatch& operator=(const StackingWatch&) = delete;

    bool connected() const;

    struct Counts
    {
        int restacks = 0;
        int focusChanges = 0;
    };
    // Counts over `milliseconds` from now, the test's own events handled meanwhile.
    Counts over(int milliseconds);

private:
    xcb_connection_t* m_connection = nullptr;
};

}
