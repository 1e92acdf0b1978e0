#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

// A player that can only be sought. `seek` calls `completed` once on the main thread, with whether the
// seek finished (false when it was interrupted or gave up).
class SeekablePlayer
{
public:
    virtual ~SeekablePlayer() = default;
    virtual void seek(double seconds, std::function<void(bool finished)> completed) = 0;
};

// Keeps a fast trim drag from queueing seeks: at most one exact seek is in flight, and when it completes
// only the newest target is sought next, so the last target of a drag is always reached.
class Scrubber : public QObject
{
    Q_OBJECT
public:
    explicit Scrubber(std::unique_ptr<SeekablePlayer> player, QObject* parent = nullptr);
    ~Scrubber() override;

    SeekablePlayer* player() const { return m_player.get(); }
    std::optional<double> wanted() const { return m_wanted; }
    bool seeking() const { return m_seeking; }

    // The newest target (negative times count as 0); a running seek picks it up when it completes.
    void setWanted(double seconds);
    // Starts a seek to the wanted time, if there is one.
    void seekToWanted();
    // What the editor does to show a moment: set the target, and seek unless a seek is in flight.
    void show(double seconds);

private:
    std::unique_ptr<SeekablePlayer> m_player;
    std::optional<double> m_wanted;
    bool m_seeking = false;
    // Completions check this, so one that arrives after the scrubber is gone does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
