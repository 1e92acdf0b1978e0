#include "Media/FrameStream.h"

#include "Media/BandPainting.h"
#include "Media/DecodeBudget.h"
#include "Media/FramePool.h"
#include "Media/ImageWallpaper.h"
#include "Playback/FrameSchedule.h"

#include <QFileInfo>
#include <QMap>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace tavimora {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A measured cost, smoothed so one slow read does not throw the plan.
void measure(double& average, double seconds)
{
    average = average <= 0 ? seconds : average * 0.7 + seconds * 0.3;
}

}

struct FrameStream::State
{
    QString path;
    qint64 fileSize = -1;
    QDateTime modified;
    int count = 0;
    // Those of the frames that may show.
    QList<double> delays;
    // The loop's frames are being learned: only those of `delays` may show, and the clock does not come
    // round. `learnt`: the stream was made so.
    bool learning = false;
    bool learnt = false;
    std::function<void()> onLearned;
    // The canvas, for frames made before the screen asks for a size.
    QSize first;

    std::mutex mutex;
    bool stopped = false;
    bool running = false;
    bool failed = false;
    // The frame the clock was on when last asked, its place in the loop's passes
    // (`FrameSchedule::place`), how long it had left then, and when that was.
    int want = 0;
    qint64 wantPlace = 0;
    double wantLeft = 0;
    Clock::time_point wantAt = Clock::now();
    Frame shown;
    qint64 shownPlace = 0;
    // By their place in the loop's passes: a frame made a pass late is told from one made early.
    QMap<qint64, Frame> ready;
    std::optional<FrameTarget> target;
    std::function<void()> onFrame;
    double readSeconds = 0;
    double shapeSeconds = 0;

    // How many frames are made ahead of the one shown: `kLookAhead`, fewer where they would hold more than
    // `kAheadBytes` at the size the screen asks for (an 8K screen's frame is 133 MB).
    int lookAhead() const
    {
        const QSize size = target && target->size.isValid() ? target->size : first;
        const qint64 bytes = std::max<qint64>(1, qint64(size.width()) * size.height() * 4);
        return int(std::clamp<qint64>(kAheadBytes / bytes, 1, kLookAhead));
    }

    // Whether `image` may join the ready frames: what they hold stays within `kAheadBytes`, whatever the
    // plan aimed at. Under the mutex.
    bool fits(const QImage& image) const
    {
        qint64 bytes = image.sizeInBytes();
        for (const Frame& frame : ready)
            bytes += frame.image.sizeInBytes();
        return ready.isEmpty() || bytes <= kAheadBytes;
    }

    // The memory the frames are made into, handed back as the screen lets each go.
    const std::shared_ptr<FramePool> pool = FramePool::make();

    // Touched only by the one task that runs at a time.
    std::unique_ptr<ImageWallpaper::FrameReader> reader;
    int head = 0;    // the frame the reader gives next
    qint64 pass = 0; // the loop's passes the reader has come round from the top

    // What the reader does next, with the clock where it is now. Under the mutex.
    FrameSchedule::Read plan() const
    {
        FrameSchedule::Reader input;
        input.count = count;
        input.head = reader ? head : 0;
        input.due = want;
        input.leftOfDue = wantLeft - secondsSince(wantAt);
        qint64 clock = wantPlace;
        const int showable = int(delays.size());
        // The clock moved on since it was asked: count its frames forward (a loop being learned stands at
        // the last frame it may show).
        for (int i = 0; i < count && input.leftOfDue < 0; ++i) {
            if (learning && input.due + 1 >= showable)
                break;
            input.due = (input.due + 1) % count;
            ++clock;
            input.leftOfDue += delays.value(input.due, 0.1);
        }
        input.delays = delays;
        // The frames not known yet are never aimed at; their places only keep the count.
        while (input.delays.size() < count)
            input.delays.append(delays.isEmpty() ? 0.1 : delays.constLast());
        if (learning)
            input.available = showable;
        input.readSeconds = readSeconds;
        input.shapeSeconds = shapeSeconds;
        input.lookAhead = lookAhead();
        if (readerAt) {
            clock = FrameSchedule::clockAfter(clock, *readerAt, count, reach());
            input.lead = *readerAt - clock;
        }
        if (shown.index >= 0)
            input.have.insert(shown.index);
        // A frame made late for the clock is shown when the screen next asks, never kept for the next pass.
        const int ahead = reach();
        for (auto it = ready.cbegin(); it != ready.cend(); ++it)
            if (FrameSchedule::isEarly(it.key(), clock, ahead))
                input.have.insert(it->index);
        // Frames the screen has not taken yet count too, behind the clock or not.
        input.ready = int(ready.size());
        return FrameSchedule::nextRead(input);
    }

    // Where the reader's next frame lies in the loop's passes, once it reads; under the mutex.
    std::optional<qint64> readerAt;

    // How far ahead of the clock the reader may aim, and its frames count as ahead.
    int reach() const
    {
        return FrameSchedule::reach(delays, count, lookAhead(), FrameSchedule::Reader{}.longestWait);
    }
};

namespace {

using State = FrameStream::State;

bool sameFile(const State& state)
{
    const QFileInfo file(state.path);
    return file.size() == state.fileSize && file.lastModified() == state.modified;
}

// Whether every pixel of `image` (premultiplied) is opaque.
bool opaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* pixels = reinterpret_cast<const quint32*>(image.constScanLine(y));
        quint32 all = 0xff000000;
        for (int x = 0; x < image.width(); ++x)
            all &= pixels[x];
        if ((all & 0xff000000) != 0xff000000)
            return false;
    }
    return true;
}

// An opaque premultiplied `image` as the same pixels without alpha, sharing its memory: the software scene
// graph turns every picture it is given into that format, and made a copy of a whole screen's frame, in a
// block taken afresh, for each frame a screen showed.
QImage asOpaque(const QImage& image)
{
    auto* held = new QImage(image);
    return QImage(
        held->constBits(), held->width(), held->height(), held->bytesPerLine(), QImage::Format_RGB32,
        [](void* kept) { delete static_cast<QImage*>(kept); }, held);
}

// The frame made at the size and look the screen asked for, into memory of the stream's pool. `drawnOver`:
// the reader draws its next frame over a copy of the canvas in memory of its own while this one is held (an
// animated WebP's), so a frame at the size shown is that canvas itself; any other reader's canvas is let go
// before the next read, so that reader never copies it to draw the next frame.
QImage shaped(const QImage& raw, const std::optional<FrameTarget>& target, FramePool& pool, bool drawnOver)
{
    const QSize size =
        target && target->size.isValid() && !target->size.isEmpty() ? target->size : raw.size();
    if (drawnOver && size == raw.size() && raw.format() == QImage::Format_ARGB32_Premultiplied) {
        const QImage frame = opaque(raw) ? asOpaque(raw) : raw;
        return target ? FrameConversion::applyLook(frame, target->look) : frame;
    }
    QImage image = pool.take(size);
    if (image.isNull())
        return {};
    if (size == raw.size() && raw.format() == QImage::Format_ARGB32_Premultiplied) {
        const std::size_t row = std::size_t(size.width()) * 4;
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(image.scanLine(y), raw.constScanLine(y), row);
    } else {
        const QImage source =
            raw.depth() == 32 ? raw : raw.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Every pixel replaced: the memory holds a frame made before.
        paintInBands(
            image, image.rect(),
            [](QPainter& painter) {
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            },
            [&](QPainter& painter) { painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), source); });
    }
    return target ? FrameConversion::applyLook(image, target->look) : image;
}

void work(const std::shared_ptr<State>& state)
{
    for (;;) {
        FrameSchedule::Read next;
        std::optional<FrameTarget> target;
        {
            std::lock_guard lock(state->mutex);
            if (!state->stopped && !state->failed)
                next = state->plan();
            if (next.target < 0) {
                state->running = false;
                return;
            }
            target = state->target;
        }
        if (!state->reader || next.restart) {
            if (!sameFile(*state)) {
                std::lock_guard lock(state->mutex);
                state->failed = true;
                state->running = false;
                state->reader.reset();
                return;
            }
            // Frames drawn at the screen's size where the reader can; any other size is made below.
            if (state->reader)
                ++state->pass;
            state->reader = std::make_unique<ImageWallpaper::FrameReader>(
                state->path, target && target->size.isValid() ? target->size : QSize());
            state->head = 0;
            std::lock_guard lock(state->mutex);
            state->readerAt = FrameSchedule::place(state->pass, 0, state->count);
        }
        const int index = state->head;
        const auto readStart = Clock::now();
        // What the screens show next is never held back, but counted for the other decodes.
        const QSize drawn = state->reader->drawnSize().isValid() ? state->reader->drawnSize() : state->first;
        std::optional<DecodeBudget> share(std::in_place, qint64(drawn.width()) * drawn.height() * 4,
                                          DecodeBudget::Turn::neverWaits);
        // Frames before the one aimed at are read only to reach it.
        const bool keep = index == next.target;
        QImage raw;
        bool read = false;
        // The frames passed over that the one aimed at needed, decoded with it.
        int decoded = 1;
        if (keep) {
            raw = state->reader->next();
            read = !raw.isNull();
            decoded = state->reader->decodedLast();
        } else {
            read = state->reader->pass();
        }
        share.reset();
        const double readTook = secondsSince(readStart);
        if (!read) {
            std::lock_guard lock(state->mutex);
            state->failed = true;
            state->running = false;
            state->reader.reset();
            return;
        }
        ++state->head;
        QImage image;
        const auto shapeStart = Clock::now();
        if (keep)
            image = shaped(raw, target, *state->pool, state->reader->drawnSize().isValid());
        raw = QImage();
        const double shapeTook = secondsSince(shapeStart);
        std::function<void()> notify;
        {
            std::lock_guard lock(state->mutex);
            // Passing over a frame costs its read (an animated WebP's, hardly more than its bytes, unless
            // a frame after it needs it decoded: then its share of that read); making one costs its read
            // and its making.
            if (keep && decoded > 1) {
                measure(state->readSeconds, readTook / decoded);
                measure(state->shapeSeconds, readTook / decoded + shapeTook);
            } else if (keep) {
                measure(state->shapeSeconds, readTook + shapeTook);
            } else {
                measure(state->readSeconds, readTook);
            }
            const qint64 place = FrameSchedule::place(state->pass, index, state->count);
            state->readerAt = FrameSchedule::place(state->pass, state->head, state->count);
            if (keep && !state->stopped && place != state->shownPlace && state->fits(image)) {
                state->ready.insert(place, FrameStream::Frame{image, index, target});
                notify = state->onFrame;
            }
        }
        if (notify)
            notify();
    }
}

}

FrameStream::FrameStream(const DecodedImage& image) : m_state(std::make_shared<State>())
{
    m_state->path = image.path;
    m_state->fileSize = image.fileSize;
    m_state->modified = image.modified;
    m_state->learning = image.framesToLearn > 1 && image.learning != nullptr;
    m_state->learnt = m_state->learning;
    m_state->count = m_state->learning ? image.framesToLearn : image.frameCount();
    m_state->delays = m_state->learning ? image.delays.mid(0, 1) : image.delays;
    m_state->first = QSize(image.width, image.height);
    m_state->wantLeft = image.delays.value(0, 0.1);
    m_state->shown = Frame{image.first, 0, std::nullopt};
}

FrameStream::~FrameStream()
{
    // A task still decoding finishes its frame and drops it.
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->onFrame = nullptr;
    m_state->onLearned = nullptr;
    m_state->ready.clear();
}

int FrameStream::frameCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->count;
}

FrameStream::Frame FrameStream::frame(int index, double secondsLeft)
{
    Frame result;
    {
        std::lock_guard lock(m_state->mutex);
        const int count = m_state->count;
        if (count < 1 || index < 0 || index >= count)
            return m_state->shown;
        if (m_state->learning)
            index = std::min(index, int(m_state->delays.size()) - 1);
        // The clock only goes forward: a frame before the last one asked for is on its next pass.
        m_state->wantPlace += FrameSchedule::after(index, m_state->want, count);
        m_state->want = index;
        m_state->wantLeft = secondsLeft;
        m_state->wantAt = Clock::now();
        const int reach = m_state->reach();
        if (m_state->readerAt)
            m_state->wantPlace =
                FrameSchedule::clockAfter(m_state->wantPlace, *m_state->readerAt, count, reach);
        const qint64 clock = m_state->wantPlace;
        const qint64 show = FrameSchedule::toShow(clock, m_state->shownPlace, m_state->ready.keys(), reach);
        if (const auto it = m_state->ready.constFind(show); it != m_state->ready.cend()) {
            m_state->shown = *it;
            m_state->shownPlace = show;
        }
        // What the clock has passed is never shown again.
        for (auto it = m_state->ready.begin(); it != m_state->ready.end();)
            it = FrameSchedule::isEarly(it.key(), clock, reach) ? std::next(it) : m_state->ready.erase(it);
        result = m_state->shown;
    }
    startReading();
    return result;
}

void FrameStream::startReading()
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->running || m_state->stopped || m_state->failed || m_state->plan().target < 0)
            return;
        m_state->running = true;
    }
    QThreadPool::globalInstance()->start([state = m_state] { work(state); });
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

std::optional<FrameStream::Learning> FrameStream::learning() const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->learnt)
        return std::nullopt;
    return Learning{m_state->delays, !m_state->learning};
}

void FrameStream::setShowable(const QList<double>& delays, bool whole)
{
    std::function<void()> notify;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->learning || m_state->stopped || delays.isEmpty())
            return;
        if (whole) {
            m_state->learning = false;
            m_state->count = int(delays.size());
            m_state->delays = delays;
            // A loop that proved shorter than its header told.
            for (auto it = m_state->ready.begin(); it != m_state->ready.end();)
                it = it->index < m_state->count ? std::next(it) : m_state->ready.erase(it);
        } else if (delays.size() > m_state->delays.size()) {
            m_state->delays = delays.mid(0, m_state->count);
        } else {
            return;
        }
        notify = m_state->onLearned;
    }
    startReading();
    if (notify)
        notify();
}

void FrameStream::setOnLearned(std::function<void()> onLearned)
{
    std::lock_guard lock(m_state->mutex);
    m_state->onLearned = std::move(onLearned);
}

}
