#pragma once

#include <QImage>
#include <QList>

#include <mutex>

namespace tavimora {

// An animation's frames as the pass that learns them has read them so far: a delay and a sample each, in
// order. The pass adds on its own thread; the screens and the flash guard read what is there at any time,
// so a long loop plays and is judged while it is still being learned. Any thread.
class LearnedFrames
{
public:
    // `expected`: the frame count the file's header tells.
    explicit LearnedFrames(int expected) : m_expected(expected) {}

    int expected() const { return m_expected; }
    void add(double delay, const QImage& sample);
    // The pass is over: every frame is known, or it failed and the frames so far are all there will be.
    void finish(bool failed);

    int learned() const;
    bool done() const;
    bool failed() const;
    QList<double> delays() const;
    struct Part
    {
        QList<double> delays;
        QList<QImage> samples;
    };
    // The frames learned from `first` on.
    Part from(int first) const;

private:
    const int m_expected;
    mutable std::mutex m_mutex;
    QList<double> m_delays;
    QList<QImage> m_samples;
    bool m_done = false;
    bool m_failed = false;
};

}
