/*
 * One mutex guards both lists and both flags, so a reader on another thread gets matching delays
 * and samples while frames are still being added.
 */
#include "Media/LearnedFrames.h"

#include <algorithm>

namespace tavimora {

void LearnedFrames::add(double delay, const QImage& sample)
{
    std::lock_guard lock(m_mutex);
    m_delays.append(delay);
    m_samples.append(sample);
}

void LearnedFrames::finish(bool failed)
{
    // Both flags change under one lock: whoever sees `done` then reads the final `failed`.
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_failed = failed;
}

int LearnedFrames::learned() const
{
    std::lock_guard lock(m_mutex);
    return int(m_delays.size());
}

bool LearnedFrames::done() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

bool LearnedFrames::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

QList<double> LearnedFrames::delays() const
{
    std::lock_guard lock(m_mutex);
    return m_delays;
}

LearnedFrames::Part LearnedFrames::from(int first) const
{
    std::lock_guard lock(m_mutex);
    first = std::max(0, first);
    // With five frames learned, 3 gives the last two and 5 gives empty lists.
    if (first >= m_delays.size())
        return {};
    return {m_delays.mid(first), m_samples.mid(first)};
}

}
