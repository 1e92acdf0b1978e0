/*
 * Holds one pending target that each newer one overwrites; a seek takes it, and its completion,
 * finished or not, starts the next.
 */
#include "Scrubber.h"

#include <algorithm>

namespace tavimora {

Scrubber::Scrubber(std::unique_ptr<SeekablePlayer> player, QObject* parent)
    : QObject(parent)
    , m_player(std::move(player))
{
}

Scrubber::~Scrubber()
{
    *m_alive = false;
}

void Scrubber::setWanted(double seconds)
{
    m_wanted = std::max(seconds, 0.0);
}

void Scrubber::seekToWanted()
{
    if (!m_wanted || !m_player)
        return;
    const double target = *m_wanted;
    // Emptied before seeking, so the completion finds only newer targets: with 1.0 in flight, 2.0
    // then 3.0 leaves 3.0.
    m_wanted.reset();
    // Set before the call, so a completion made inside it is not overwritten.
    m_seeking = true;
    std::weak_ptr<bool> alive = m_alive;
    m_player->seek(target, [this, alive](bool) {
        const auto stillHere = alive.lock();
        if (!stillHere || !*stillHere)
            return;
        m_seeking = false;
        if (m_wanted)
            seekToWanted();
    });
}

void Scrubber::show(double seconds)
{
    setWanted(seconds);
    if (!m_seeking)
        seekToWanted();
}

}
