#include "Media/FrameStream.h"

#include "Media/ImageWallpaper.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QThreadPool>

#include <mutex>

namespace tavimora {

struct FrameStream::State
{
    QString path;
    qint64 fileSize = -1;
    QDateTime modified;
    int count = 0;

    std::mutex mutex;
    bool stopped = false;
    bool running = false;
    bool failed = false;
    int want = 0;
    Frame shown;
    QMap<int, Frame> ready;
    std::optional<FrameTarget> target;
    std::function<void()> onFrame;

    // Touched only by the one task that runs at a time.
    std::unique_ptr<QImageReader> reader;
    int head = 0; // the frame the reader gives next

    // How far `index` comes after the wanted frame, in loop order.
    int after(int index) const { return (index - want + count) % count; }
    bool needed(int index) const
    {
        return after(index) <= kLookAhead && !ready.contains(index) && shown.index != index;
    }
    int firstNeeded() const
    {
        for (int step = 0; step <= kLookAhead && step < count; ++step)
            if (const int index = (want + step) % count; needed(index))
                return index;
        return -1;
    }
};

namespace {

using State = FrameStream::State;

bool sameFile(const State& state)
{
    const QFileInfo file(state.path);
    return file.size() == state.fileSize && file.lastModified() == state.modified;
}

// Frame `index` read as stored; a null image when the file no longer gives it, none when it is no longer
// wanted or the stream stopped while the frames before it were read past.
std::optional<QImage> decode(State& state, int index)
{
    if (!state.reader || state.head > index) {
        if (!sameFile(state))
            return QImage();
        state.reader = std::make_unique<QImageReader>(state.path);
        ImageWallpaper::prepareFrameReader(*state.reader);
        state.head = 0;
    }
    while (state.head < index) {
        {
            std::lock_guard lock(state.mutex);
            if (state.stopped || !state.needed(index))
                return std::nullopt;
        }
        if (ImageWallpaper::readFrame(*state.reader).isNull())
            return QImage();
        ++state.head;
    }
    QImage image = ImageWallpaper::readFrame(*state.reader);
    ++state.head;
    return image;
}

QImage shaped(QImage image, const std::optional<FrameTarget>& target)
{
    if (!target)
        return image;
    if (target->size.isValid() && !target->size.isEmpty() && target->size != image.size())
        image = ImageWallpaper::scaledInBands(image, target->size);
    return FrameConversion::applyLook(image, target->look);
}

void work(const std::shared_ptr<State>& state)
{
    for (;;) {
        int index = -1;
        std::optional<FrameTarget> target;
        {
            std::lock_guard lock(state->mutex);
            index = state->stopped || state->failed ? -1 : state->firstNeeded();
            if (index < 0) {
                state->running = false;
                return;
            }
            target = state->target;
        }
        const std::optional<QImage> read = decode(*state, index);
        if (!read)
            continue;
        if (read->isNull()) {
            std::lock_guard lock(state->mutex);
            state->failed = true;
            state->running = false;
            state->reader.reset();
            return;
        }
        const QImage image = shaped(*read, target);
        std::function<void()> notify;
        {
            std::lock_guard lock(state->mutex);
            if (state->needed(index)) {
                state->ready.insert(index, FrameStream::Frame{image, index, target});
                notify = state->onFrame;
            }
        }
        if (notify)
            notify();
    }
}

}

FrameStream::FrameStream(const DecodedImage& image)
    : m_count(image.frameCount()), m_state(std::make_shared<State>())
{
    m_state->path = image.path;
    m_state->fileSize = image.fileSize;
    m_state->modified = image.modified;
    m_state->count = m_count;
    m_state->shown = Frame{image.first, 0, std::nullopt};
}

FrameStream::~FrameStream()
{
    // A task still decoding finishes its frame and drops it.
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->onFrame = nullptr;
    m_state->ready.clear();
}

FrameStream::Frame FrameStream::frame(int index)
{
    bool start = false;
    Frame result;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_count < 1 || index < 0 || index >= m_count)
            return m_state->shown;
        m_state->want = index;
        if (const auto it = m_state->ready.constFind(index); it != m_state->ready.cend())
            m_state->shown = *it;
        // What the clock has passed is never shown again this time round.
        for (auto it = m_state->ready.begin(); it != m_state->ready.end();)
            it = m_state->after(it.key()) > kLookAhead || it.key() == index ? m_state->ready.erase(it)
                                                                            : std::next(it);
        result = m_state->shown;
        start = !m_state->running && !m_state->stopped && !m_state->failed && m_state->firstNeeded() >= 0;
        if (start)
            m_state->running = true;
    }
    if (start)
        QThreadPool::globalInstance()->start([state = m_state] { work(state); });
    return result;
}

void FrameStream::setTarget(const FrameTarget& target)
{
    std::lock_guard lock(m_state->mutex);
    m_state->target = target;
}

void FrameStream::setOnFrame(std::function<void()> onFrame)
{
    std::lock_guard lock(m_state->mutex);
    m_state->onFrame = std::move(onFrame);
}

bool FrameStream::failed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->failed;
}

}
