/*
 * Counts restacking and focus changes through an X connection of its own, apart from Qt's. The
 * constructor asks each root for news of its children, and over() first empties the queue, then
 * alternates between handling the test's events and reading what the server sent.
 */
#include "StackingWatch.h"

#include "TestSupport.h"

#include <QElapsedTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tavimora::test {

StackingWatch::StackingWatch() : m_connection(xcb_connect(nullptr, nullptr))
{
    // xcb_connect returns a connection object even on failure, so the error state is asked for,
    // not a null pointer.
    if (!connected())
        return;
    // Many programs may watch the roots' children at once; only redirecting them is one program's.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); roots.rem;
         xcb_screen_next(&roots))
        xcb_change_window_attributes(m_connection, roots.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

StackingWatch::~StackingWatch()
{
    xcb_disconnect(m_connection);
}

bool StackingWatch::connected() const
{
    return !xcb_connection_has_error(m_connection);
}

StackingWatch::Counts StackingWatch::over(int milliseconds)
{
    Counts counts;
    if (!connected())
        return counts;
    const auto focus = [this] {
        auto* reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t window = reply ? reply->focus : xcb_window_t(XCB_NONE);
        std::free(reply);
        return window;
    };
    // What came before the window of time is not counted: a round trip brings it all in first.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        std::free(event);
    xcb_window_t focused = focus();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        pump(10);
        // Focus is sampled about every 10 ms, so a change that is undone between two samples is
        // not counted. The round trip also brings in waiting events for the poll below.
        const xcb_window_t now = focus();
        if (now != focused)
            ++counts.focusChanges;
        focused = now;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The top bit marks an event sent by another client; it is masked off so both sorts
            // count.
            if ((event->response_type & ~0x80) == XCB_CONFIGURE_NOTIFY)
                ++counts.restacks;
            std::free(event);
        }
    }
    return counts;
}

}
