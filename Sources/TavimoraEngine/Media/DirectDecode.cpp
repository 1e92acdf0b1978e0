#include "Media/DirectDecode.h"

#include "Media/LibavMemory.h"
#include "Media/Mp4Survey.h"

#include <QFile>
#include <QHash>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavcodec/version.h>
#include <libavutil/macros.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tavimora::DirectDecode {

namespace {

using Clock = std::chrono::steady_clock;

// libavformat and libavcodec are opened when a first read needs them, on that read's thread: linked
// into the application they would load the codec libraries of every kind (about seventy) into every
// start, before its first picture, whether or not a video is shown.
struct Libav
{
    decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
    decltype(&::av_find_input_format) av_find_input_format = nullptr;
    decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
    decltype(&::avio_context_free) avio_context_free = nullptr;
    decltype(&::avformat_open_input) avformat_open_input = nullptr;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
    decltype(&::avformat_close_input) avformat_close_input = nullptr;
    decltype(&::av_read_frame) av_read_frame = nullptr;
    decltype(&::av_seek_frame) av_seek_frame = nullptr;
    decltype(&::av_stream_get_side_data) av_stream_get_side_data = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    bool loaded = false;
};

template <typename Function> bool find(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const Libav& libav()
{
    static const Libav api = [] {
        Libav found;
        // Whoever runs this reader, no claim in a file makes the libraries allocate more than the cap.
        LibavMemory::bound();
        // The versions this was built against: another major version lays its structures out differently.
        void* format =
            dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        void* codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!format || !codec)
            return found;
        bool all = true;
        all = find(format, "avformat_alloc_context", found.avformat_alloc_context) && all;
        all = find(format, "av_find_input_format", found.av_find_input_format) && all;
        all = find(format, "avio_alloc_context", found.avio_alloc_context) && all;
        all = find(format, "avio_context_free", found.avio_context_free) && all;
        all = find(format, "avformat_open_input", found.avformat_open_input) && all;
        all = find(format, "avformat_find_stream_info", found.avformat_find_stream_info) && all;
        all = find(format, "avformat_close_input", found.avformat_close_input) && all;
        all = find(format, "av_read_frame", found.av_read_frame) && all;
        all = find(format, "av_seek_frame", found.av_seek_frame) && all;
        all = find(format, "av_stream_get_side_data", found.av_stream_get_side_data) && all;
        all = find(codec, "avcodec_send_packet", found.avcodec_send_packet) && all;
        all = find(codec, "avcodec_receive_frame", found.avcodec_receive_frame) && all;
        all = find(codec, "avcodec_parameters_to_context", found.avcodec_parameters_to_context) && all;
        all = find(codec, "avcodec_open2", found.avcodec_open2) && all;
        all = find(codec, "avcodec_free_context", found.avcodec_free_context) && all;
        all = find(codec, "avcodec_find_decoder", found.avcodec_find_decoder) && all;
        all = find(codec, "avcodec_alloc_context3", found.avcodec_alloc_context3) && all;
        all = find(codec, "av_packet_unref", found.av_packet_unref) && all;
        all = find(codec, "av_packet_free", found.av_packet_free) && all;
        all = find(codec, "av_packet_alloc", found.av_packet_alloc) && all;
        found.loaded = all;
        return found;
    }();
    return api;
}

}

bool available()
{
    return libav().loaded;
}

namespace {

// The frame's sides as ffprobe accepts them, and a picture no screen would need more of.
constexpr int kLargestSide = 1 << 16;
constexpr qint64 kLargestArea = qint64(8192) * 8192;
// A clip that needs more than this many packets to reach its first picture is not worth an early one.
constexpr int kPacketLimit = 4000;

int pastDeadline(void* opaque)
{
    return Clock::now() > *static_cast<Clock::time_point*>(opaque) ? 1 : 0;
}

// The MP4 and QuickTime family, which the player plays as it is, is the only container read here; the
// demuxer is named rather than guessed from the contents, so no other demuxer ever runs in this process.
constexpr const char* kMovDemuxer = "mov";
constexpr const char* kMovFamily = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr int kReadBuffer = 32 * 1024;

// The video codecs the application plays: H.264, HEVC (kept as it is on import), and VP9 and AV1 (rows
// of the link import).
bool played(AVCodecID id)
{
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1;
}

// Their decoders' names, for the libraries' own check of every decoder they open. Never destroyed: a read
// its caller has stopped waiting for may still be opening a file as the process ends.
const QByteArray& playedDecoders()
{
    static const QByteArray* names = [] {
        QByteArrayList list;
        for (const AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP9, AV_CODEC_ID_AV1})
            if (const AVCodec* codec = libav().avcodec_find_decoder(id))
                list.append(codec->name);
        return new QByteArray(list.join(','));
    }();
    return *names;
}

struct Input
{
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    int fd = -1;
    qint64 size = 0;
    qint64 position = 0;
    Clock::time_point deadline;
    int readError = 0; // the errno of the last read of the file that failed
    ~Input()
    {
        if (context)
            libav().avformat_close_input(&context);
        if (io) {
            av_freep(&io->buffer);
            libav().avio_context_free(&io);
        }
        if (fd >= 0)
            ::close(fd);
    }
};

std::atomic<int> readDelayMs{0};
std::atomic<int> readFailure{0};
std::atomic<bool> surveySkipped{false};
std::atomic<bool> readsHeld{false};

// Never destroyed, as a read left behind by its caller may be waiting here when the process ends.
std::mutex& holdMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& holdLifted()
{
    static auto* lifted = new std::condition_variable;
    return *lifted;
}

// Every read of a clip's bytes, the survey's and the libraries', comes here (pread's form).
ssize_t readAt(int fd, void* into, size_t length, off_t at)
{
    if (readsHeld.load(std::memory_order_acquire)) {
        std::unique_lock lock(holdMutex());
        holdLifted().wait(lock, [] { return !readsHeld.load(std::memory_order_acquire); });
    }
    if (const int delay = readDelayMs.load(std::memory_order_relaxed); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (const int failure = readFailure.load(std::memory_order_relaxed)) {
        errno = failure;
        return -1;
    }
    return ::pread(fd, into, length, at);
}

// The file is read through the descriptor opened here and nothing else: each read also asks the clock.
int readInput(void* opaque, uint8_t* buffer, int size)
{
    auto* input = static_cast<Input*>(opaque);
    if (Clock::now() > input->deadline)
        return AVERROR_EXIT;
    for (;;) {
        const ssize_t got = readAt(input->fd, buffer, size_t(std::max(size, 0)), off_t(input->position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            input->readError = errno ? errno : EIO;
            return AVERROR(input->readError);
        }
        if (got == 0)
            return AVERROR_EOF;
        input->position += got;
        return int(got);
    }
}

// The system's words for a failed read, in English whatever the locale, as every log line is.
QString readErrorText(int error)
{
    const char* text = strerrordesc_np(error);
    return text ? QString::fromUtf8(text) : QStringLiteral("error %1").arg(error);
}

// The cap on every allocation of the libraries, met: the file claims more than a read here holds.
bool outOfMemory(int result)
{
    return result == AVERROR(ENOMEM);
}

int64_t seekInput(void* opaque, int64_t offset, int whence)
{
    auto* input = static_cast<Input*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return input->size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += input->position;
        break;
    case SEEK_END:
        offset += input->size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    input->position = offset;
    return offset;
}

// A header naming other files (data references, playlists) gets none of them.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

enum class Opened {
    yes,
    leftToTools, // not a file this reader takes; the tools, in processes of their own, may
    no,
    outOfTime,  // the deadline passed first: nothing is known about the file
    unreadable, // a read of the file failed (`Input::readError` says how)
};

// Opens the file as an MP4 or QuickTime file whose claims the survey found within bounds; its streams are
// not analysed yet.
Opened open(Input& input, const QString& path, int timeoutMs)
{
    if (!libav().loaded)
        return Opened::no;
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    input.deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    // Without waiting for a writer: a pipe or a device is refused, not read.
    input.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A file that cannot be opened (refused, gone) is no file without a track.
    if (input.fd < 0) {
        input.readError = errno ? errno : EIO;
        return Opened::unreadable;
    }
    struct stat status = {};
    if (::fstat(input.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return Opened::no;
    ::fcntl(input.fd, F_SETFL, ::fcntl(input.fd, F_GETFL) & ~O_NONBLOCK);
    input.size = status.st_size;
    Mp4Survey::Limits limits;
    limits.deadline = input.deadline;
    limits.readAt = readAt;
    // The allocations the libraries make are capped one by one; the survey bounds their sum, the index of
    // every track's samples and the tables zero-filled for what a header counts.
    const Mp4Survey::Verdict verdict =
        surveySkipped.load(std::memory_order_relaxed)
            ? Mp4Survey::Verdict::fits
            : Mp4Survey::survey(input.fd, input.size, limits, &input.readError);
    switch (verdict) {
    case Mp4Survey::Verdict::fits:
        break;
    case Mp4Survey::Verdict::unreadable:
        return Opened::unreadable;
    // Boxes claiming more than they hold are not read in this process; ffmpeg, in a process of its own and
    // with a limit on its time, still decodes some such damaged files.
    case Mp4Survey::Verdict::impossible:
    case Mp4Survey::Verdict::notMp4:
    case Mp4Survey::Verdict::tooLarge:
        return Opened::leftToTools;
    case Mp4Survey::Verdict::outOfTime:
        return Opened::outOfTime;
    }
    const AVInputFormat* mov = libav().av_find_input_format(kMovDemuxer);
    input.context = libav().avformat_alloc_context();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBuffer));
    if (buffer)
        input.io = libav().avio_alloc_context(buffer, kReadBuffer, 0, &input, readInput, nullptr, seekInput);
    if (!input.io)
        av_free(buffer);
    if (!mov || !input.context || !input.io)
        return Opened::no;
    input.context->pb = input.io;
    input.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    input.context->io_open = refuseOpen;
    input.context->interrupt_callback.callback = pastDeadline;
    input.context->interrupt_callback.opaque = &input.deadline;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kMovFamily, 0);
    av_dict_set(&options, "codec_whitelist", playedDecoders().constData(), 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_dict_set(&options, "use_absolute_path", "0", 0);
    const int opened = libav().avformat_open_input(&input.context, "", mov, &options);
    av_dict_free(&options);
    if (opened < 0) {
        input.context = nullptr; // freed by the failed open
        if (Clock::now() > input.deadline)
            return Opened::outOfTime;
        if (input.readError)
            return Opened::unreadable;
        // What the file claims is more than this process gives a read; ffprobe, in a process of its own
        // with a bound of its own, may still measure it.
        return outOfMemory(opened) ? Opened::leftToTools : Opened::no;
    }
    if (!input.context->iformat || qstrcmp(input.context->iformat->name, kMovFamily) != 0)
        return Opened::leftToTools;
    return Clock::now() <= input.deadline ? Opened::yes : Opened::outOfTime;
}

// The first video stream that is not cover art; -1 when there is none or its size is unusable.
int videoStream(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        const int width = stream->codecpar->width;
        const int height = stream->codecpar->height;
        if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide)
            return -1;
        return int(i);
    }
    return -1;
}

// Counter-clockwise degrees as ffprobe prints them: the display matrix, else the old clockwise tag.
double counterClockwise(const AVStream* stream)
{
    if (const uint8_t* matrix = libav().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        return std::isfinite(angle) ? double(std::lround(angle)) : 0;
    }
    if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        bool ok = false;
        const double clockwise = QString::fromUtf8(tag->value).toDouble(&ok);
        if (ok && std::isfinite(clockwise))
            return -clockwise;
    }
    return 0;
}

std::optional<double> rate(AVRational r)
{
    if (r.num <= 0 || r.den <= 0)
        return std::nullopt;
    const double value = av_q2d(r);
    if (!std::isfinite(value) || value <= 0 || value > 1000)
        return std::nullopt;
    return value;
}

bool isFullRangeFormat(int format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(format));
    return descriptor && QByteArray(descriptor->name).startsWith("yuvj");
}

MediaTools::VideoTrack trackOf(const AVFormatContext* context, const AVStream* stream)
{
    const AVCodecParameters* parameters = stream->codecpar;
    MediaTools::VideoTrack track;
    track.storedSize = QSize(parameters->width, parameters->height);
    const double angle = counterClockwise(stream);
    if (angle != 0)
        track.transform.rotate(-angle); // y grows downward: a negative angle turns left
    const QRectF shown = track.transform.mapRect(QRectF(0, 0, parameters->width, parameters->height));
    track.displaySize =
        QSize(int(std::lround(std::abs(shown.width()))), int(std::lround(std::abs(shown.height()))));
    double duration = -1;
    if (context->duration > 0)
        duration = double(context->duration) / AV_TIME_BASE;
    else if (stream->duration > 0)
        duration = double(stream->duration) * av_q2d(stream->time_base);
    track.duration = std::isfinite(duration) && duration > 0 ? duration : -1;
    track.frameRate = rate(stream->avg_frame_rate).value_or(rate(stream->r_frame_rate).value_or(0));
    track.fullRange = parameters->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(parameters->format);
    return track;
}

// Undefined matrices follow the usual rule of players: high definition is BT.709, the rest BT.601.
int colourSpace(const AVFrame* frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// The frame in RGB, at `size`.
std::optional<QImage> toImage(const AVFrame* frame, QSize size)
{
    SwsContext* scaler =
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), size.width(), size.height(),
                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return std::nullopt;
    const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(frame->format);
    const int* coefficients = sws_getCoefficients(colourSpace(frame));
    sws_setColorspaceDetails(scaler, coefficients, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        sws_freeContext(scaler);
        return std::nullopt;
    }
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scaler);
    if (rows <= 0)
        return std::nullopt;
    return image;
}

struct Decoder
{
    AVCodecContext* context = nullptr;
    AVPacket* packet = libav().av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* kept = av_frame_alloc();
    ~Decoder()
    {
        libav().avcodec_free_context(&context);
        libav().av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&kept);
    }
};

}

namespace {

// Only the one video stream goes on to be read: no other stream's parser or decoder runs on the file.
void keepOnly(AVFormatContext* context, int index)
{
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (int(i) != index)
            context->streams[i]->discard = AVDISCARD_ALL;
}

struct Answer
{
    std::optional<MediaTools::VideoTrack> track;
    bool answered = true; // false when the read ended on its deadline: no track is not known then
    bool leftToTools = false;
    QString error; // a read of the file failed: why there is no track
};

Answer noAnswer()
{
    return {std::nullopt, false};
}

Answer readHeader(const QString& path, int timeoutMs)
{
    Input input;
    switch (open(input, path, timeoutMs)) {
    case Opened::yes:
        break;
    case Opened::leftToTools:
        return {std::nullopt, true, true};
    case Opened::no:
        return {};
    case Opened::outOfTime:
        return noAnswer();
    case Opened::unreadable:
        return {std::nullopt, true, false, readErrorText(input.readError)};
    }
    const int index = videoStream(input.context);
    if (index < 0 || !played(input.context->streams[index]->codecpar->codec_id))
        return {std::nullopt, true, true};
    keepOnly(input.context, index);
    const int read = libav().avformat_find_stream_info(input.context, nullptr);
    if (Clock::now() > input.deadline)
        return noAnswer();
    if (read < 0 && input.readError)
        return {std::nullopt, true, false, readErrorText(input.readError)};
    if (outOfMemory(read))
        return {std::nullopt, true, true};
    if (read < 0)
        return {};
    // The analysis replaces the header's size with what the codec found, which may be nothing at all.
    if (videoStream(input.context) != index)
        return {};
    return {trackOf(input.context, input.context->streams[index])};
}

// A clip is measured once however many ask (the launch ahead of time, then the screens' load): the answer,
// or the read still on its way, is kept while the file (device, inode, size, times) stays the same.
struct Kept
{
    MediaTools::FileStamp stamp;
    quint64 serial = 0;
    std::shared_future<Answer> answer;
};

constexpr qsizetype kKeptHeaders = 32;
std::mutex keptMutex;
quint64 keptSerial = 0;

// Never destroyed: a read whose callers have all stopped waiting still drops its entry when it ends.
QHash<QString, Kept>& kept()
{
    static auto* headers = new QHash<QString, Kept>;
    return *headers;
}

// Work on the libraries runs on a thread of its own, and its caller waits for it only until its deadline:
// inside an open the libraries build a track's index without asking the clock, and a read of a stalled
// file does not come back. Work left behind ends at its next look at the clock; what it builds meanwhile
// is bounded by the survey.
void runAside(const std::function<void()>& work)
{
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work(); // no thread to be had: on the caller's
    }
}

int msUntil(Clock::time_point deadline)
{
    return int(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

Answer readKept(const QString& path, int timeoutMs)
{
    if (!available()) {
        const MediaTools::VideoProbe probe = MediaTools::askVideo(path, timeoutMs);
        return {probe.track, probe.answered, false, probe.error};
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    for (;;) {
        const std::optional<MediaTools::FileStamp> before = MediaTools::fileStamp(path);
        if (!before)
            return {std::nullopt, true, false, MediaTools::openError(path)};
        auto promise = std::make_shared<std::promise<Answer>>();
        std::shared_future<Answer> answer;
        quint64 serial = 0;
        {
            std::lock_guard lock(keptMutex);
            const auto it = kept().constFind(path);
            if (it != kept().constEnd() && it->stamp == *before) {
                answer = it->answer;
            } else {
                if (kept().size() >= kKeptHeaders)
                    kept().clear();
                serial = ++keptSerial;
                answer = promise->get_future().share();
                kept().insert(path, Kept{*before, serial, answer});
            }
        }
        if (serial != 0) {
            runAside([path, stamp = *before, serial, promise, timeoutMs = std::max(msUntil(deadline), 1)] {
                const Answer read = readHeader(path, timeoutMs);
                // Only an answer about the file as it still is stays; a failure is read again next time. It
                // leaves before its waiters hear it, so one with time left starts a read of its own.
                if (!read.track || MediaTools::fileStamp(path) != stamp) {
                    std::lock_guard lock(keptMutex);
                    const auto it = kept().constFind(path);
                    if (it != kept().constEnd() && it->serial == serial)
                        kept().remove(path);
                }
                promise->set_value(read);
            });
        }
        // The read, this caller's or another's: its answer, within this caller's time.
        if (answer.wait_until(deadline) != std::future_status::ready)
            return noAnswer();
        const Answer read = answer.get();
        // Another caller's time ran out, not necessarily this one's: what is left of it goes to a read of
        // its own.
        if (read.answered || Clock::now() >= deadline)
            return read;
    }
}

}

std::optional<MediaTools::VideoTrack> readTrack(const QString& path, int timeoutMs)
{
    return readKept(path, timeoutMs).track;
}

MediaTools::VideoProbe measure(const QString& path, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    const Answer read = readKept(path, timeoutMs);
    if (!read.leftToTools)
        return {read.track, read.answered, read.error};
    return MediaTools::askVideo(path, std::max(msUntil(deadline), 1));
}

void setReadDelay(std::chrono::milliseconds delay)
{
    readDelayMs.store(int(delay.count()), std::memory_order_relaxed);
}

void setReadFailure(int error)
{
    readFailure.store(error, std::memory_order_relaxed);
}

void setSurveySkipped(bool skipped)
{
    surveySkipped.store(skipped, std::memory_order_relaxed);
}

void setReadsHeld(bool held)
{
    {
        std::lock_guard lock(holdMutex());
        readsHeld.store(held, std::memory_order_release);
    }
    holdLifted().notify_all();
}

std::optional<QImage> firstFrame(const QString& path, double seconds, QSize cover, int timeoutMs)
{
    return firstFrame(
        path, seconds, [cover] { return cover; }, timeoutMs);
}

namespace {

// The frame shown first and how it is turned upright.
struct Decoded
{
    AVFrame* frame = av_frame_alloc();
    QTransform transform;
    ~Decoded() { av_frame_free(&frame); }
};

std::shared_ptr<Decoded> decodeFirst(const QString& path, double seconds, int timeoutMs)
{
    Input input;
    // A header that names the codec and the size is enough to decode: reading ahead to analyse the
    // streams would decode frames twice.
    if (open(input, path, timeoutMs) != Opened::yes)
        return nullptr;
    int index = videoStream(input.context);
    if (index < 0) {
        if (libav().avformat_find_stream_info(input.context, nullptr) < 0 || Clock::now() > input.deadline)
            return nullptr;
        index = videoStream(input.context);
    }
    if (index < 0 || !played(input.context->streams[index]->codecpar->codec_id))
        return nullptr;
    AVStream* stream = input.context->streams[index];
    const MediaTools::VideoTrack track = trackOf(input.context, stream);
    if (qint64(track.storedSize.width()) * track.storedSize.height() > kLargestArea)
        return nullptr;
    const AVCodec* codec = libav().avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    Decoder decoder;
    if (!decoder.packet || !decoder.frame || !decoder.kept)
        return nullptr;
    decoder.context = libav().avcodec_alloc_context3(codec);
    if (!decoder.context || libav().avcodec_parameters_to_context(decoder.context, stream->codecpar) < 0)
        return nullptr;
    decoder.context->max_pixels = kLargestArea;
    // Slices only: frame threads would hold the first picture back until several packets are in.
    decoder.context->thread_count = 2;
    decoder.context->thread_type = FF_THREAD_SLICE;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", playedDecoders().constData(), 0);
    const int opened = libav().avcodec_open2(decoder.context, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;
    keepOnly(input.context, index);

    // A trimmed clip starts at the last frame at or before its start, as a seek there shows it.
    const double base = av_q2d(stream->time_base);
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    std::optional<int64_t> target;
    if (seconds > 0 && base > 0) {
        target = origin + int64_t(std::llround(seconds / base));
        libav().av_seek_frame(input.context, index, *target, AVSEEK_FLAG_BACKWARD);
    }
    bool haveKept = false;
    bool done = false;
    const auto take = [&]() {
        // Frames before the start are kept only until a later one arrives.
        while (!done && libav().avcodec_receive_frame(decoder.context, decoder.frame) == 0) {
            if (decoder.frame->width < 1 || decoder.frame->height < 1 ||
                qint64(decoder.frame->width) * decoder.frame->height > kLargestArea)
                continue;
            const int64_t pts = decoder.frame->best_effort_timestamp;
            const bool reached = !target || pts == AV_NOPTS_VALUE || pts >= *target;
            if (reached && haveKept && target && pts > *target) {
                done = true; // the kept frame is the one shown at the start
                break;
            }
            av_frame_unref(decoder.kept);
            av_frame_move_ref(decoder.kept, decoder.frame);
            haveKept = true;
            if (reached)
                done = true;
        }
    };
    for (int packets = 0; !done && packets < kPacketLimit; ++packets) {
        if (Clock::now() > input.deadline)
            return nullptr;
        const int read = libav().av_read_frame(input.context, decoder.packet);
        if (read < 0) {
            libav().avcodec_send_packet(decoder.context,
                                        nullptr); // the end: what the decoder holds comes out
            take();
            break;
        }
        if (decoder.packet->stream_index == index)
            libav().avcodec_send_packet(decoder.context, decoder.packet);
        libav().av_packet_unref(decoder.packet);
        take();
    }
    if (!haveKept || Clock::now() > input.deadline)
        return nullptr;
    auto decoded = std::make_shared<Decoded>();
    if (!decoded->frame)
        return nullptr;
    av_frame_move_ref(decoded->frame, decoder.kept);
    decoded->transform = track.transform;
    return decoded;
}

}

std::optional<QImage> firstFrame(const QString& path, double seconds, const std::function<QSize()>& coverSize,
                                 int timeoutMs)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    auto promise = std::make_shared<std::promise<std::shared_ptr<Decoded>>>();
    std::future<std::shared_ptr<Decoded>> decoding = promise->get_future();
    runAside(
        [path, seconds, timeoutMs, promise] { promise->set_value(decodeFirst(path, seconds, timeoutMs)); });
    if (decoding.wait_until(deadline) != std::future_status::ready)
        return std::nullopt;
    const std::shared_ptr<Decoded> decoded = decoding.get();
    if (!decoded)
        return std::nullopt;

    // Scaled so the upright picture just covers `cover`: a screen filled by it draws it as it is, with no
    // scaling on the thread that draws. A size out of proportion to the screen and the frame keeps the
    // frame's own.
    const AVFrame* frame = decoded->frame;
    const QSize cover = coverSize ? coverSize() : QSize();
    const QRectF upright = decoded->transform.mapRect(QRectF(0, 0, frame->width, frame->height));
    QSize size(frame->width, frame->height);
    if (cover.width() > 0 && cover.height() > 0 && upright.width() > 0 && upright.height() > 0) {
        const double factor =
            std::max(cover.width() / std::abs(upright.width()), cover.height() / std::abs(upright.height()));
        const double width = std::max(1.0, std::round(frame->width * factor));
        const double height = std::max(1.0, std::round(frame->height * factor));
        const double area = width * height;
        const double screenArea = double(cover.width()) * cover.height();
        if (width <= 8192 && height <= 8192 &&
            area <= 4 * std::max(screenArea, double(frame->width) * frame->height))
            size = QSize(int(width), int(height));
    }
    std::optional<QImage> image = toImage(frame, size);
    if (!image)
        return std::nullopt;
    if (!decoded->transform.isIdentity())
        image = image->transformed(decoded->transform, Qt::SmoothTransformation);
    return image;
}

}
