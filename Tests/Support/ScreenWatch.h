#pragma once

#include "XvfbScreen.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

namespace tavimora::test {

// The pictures the first X screen showed, read from the file Xvfb keeps its pixels in (its -fbdir) on a
// thread of its own, so the watch takes nothing from the window's thread: each picture, by a digest of
// every fourth pixel of every fourth row, once it has held for two looks in a row (a look in the middle of
// a picture being drawn is not taken for a picture), with when it came.
class ScreenWatch
{
public:
    struct Picture
    {
        quint64 digest = 0;
        qint64 at = 0; // milliseconds from the watch's start
    };

    explicit ScreenWatch(const QString& folder) : m_screen(folder)
    {
        m_clock.start();
        if (m_screen.ok())
            m_thread = std::thread([this] { watch(); });
    }
    ~ScreenWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool watching() const { return m_screen.ok(); }
    QList<Picture> pictures() const
    {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }
    // The frames an animation that repeats its pictures showed within `withinMs` of the watch's start: each
    // change after the first picture (the screen before the launch) to a picture seen three times or more,
    // since one seen once or twice was caught halfway through a change.
    int framesShown(qint64 withinMs = std::numeric_limits<qint64>::max()) const
    {
        const QList<Picture> seen = pictures();
        QHash<quint64, int> times;
        for (const Picture& picture : seen)
            ++times[picture.digest];
        int frames = 0;
        for (qsizetype i = 1; i < seen.size() && seen.at(i).at <= withinMs; ++i)
            frames += times.value(seen.at(i).digest) >= 3 ? 1 : 0;
        return frames;
    }

private:
    void watch()
    {
        quint64 seen = 0;
        while (!m_stop) {
            const quint64 now = m_screen.digest();
            const bool held = now == seen;
            seen = now;
            if (held) {
                std::lock_guard lock(m_mutex);
                if (m_pictures.isEmpty() || m_pictures.constLast().digest != now)
                    m_pictures.append({now, m_clock.elapsed()});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    XvfbScreen m_screen;
    QElapsedTimer m_clock;
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    QList<Picture> m_pictures;
    std::thread m_thread;
};

}
