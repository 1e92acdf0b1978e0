#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavimora {

// How a window of a clip is cut into segments that are reversed one at a time, each small enough
// for its decoded frames to fit the memory budget.
struct PingPongPlan
{
    bool allowed = false;
    std::optional<QString> reason;
    double sourceSeconds = 0;
    double segmentSeconds = 0;
    qint64 peakBytesPerSegment = 0;
    double fps = 0;
    double sourceStartSeconds = 0;

    int segmentCount() const;
    double alignedSeconds() const;
    double segmentStart(int index) const;
    double segmentLength(int index) const;
    double seekSeconds(int index) const;
    // The last segment plays first once reversed; its first reversed frame is the turn frame that
    // the forward part has already shown.
    bool dropsTurnFrame(int index) const;

    bool operator==(const PingPongPlan&) const = default;
};

// What ffprobe says about a clip's video.
struct PingPongProbe
{
    std::optional<double> seconds;
    std::optional<double> fps;
    std::optional<int> width;
    std::optional<int> height;

    bool operator==(const PingPongProbe&) const = default;
};

// The estimate shown before a build.
struct PingPongCost
{
    qint64 diskBytes = 0;
    qint64 diskWhileBuildingBytes = 0;
    double fastSeconds = 0;
    double slowSeconds = 0;

    QString describe() const;
    static QString span(double seconds);

    bool operator==(const PingPongCost&) const = default;
};

namespace PingPong {

inline constexpr int schemaVersion = 3;
inline constexpr double maxClipSeconds = 600.0;
inline constexpr double fastBuildSecondsPerClipSecond = 0.25;
inline constexpr double slowBuildSecondsPerClipSecond = 2.0;
inline constexpr double minSegmentSeconds = 2.0;
inline constexpr double memoryHeadroom = 0.6;
inline constexpr int unknownWidth = 1920;
inline constexpr int unknownHeight = 1080;
inline constexpr double defaultRebuildWithoutAskingSeconds = 120.0;
// The VA-API encoder takes frames in the graphics card's memory only: they are uploaded to the first
// render node, the one a single card (AMD or Intel) has.
inline constexpr const char* vaapiDevice = "/dev/dri/renderD128";

enum class AfterEdit { nothing, rebuildNow, offerRebuild, askLater };
QString toString(AfterEdit decision);
std::optional<AfterEdit> afterEditFromString(const QString& text);

qint64 bytesPerSecond(int width, int height, double fps);
PingPongPlan assess(double durationSeconds, int width, int height, double fps, qint64 memoryBudgetBytes,
                    qint64 freeDiskBytes, qint64 sourceBytes, double startSeconds);
bool forwardIsWholeSource(double trimStart, double trimEnd, double durationSeconds);
double expectedSeconds(double sourceSeconds, double fps);
AfterEdit whatToDoAfterEdit(bool enabled, bool haveUsableCopy, double keptSeconds, qint64 sourceBytes,
                            double rebuildWithoutAsking);
PingPongCost cost(double durationSeconds, qint64 sourceBytes);

// Fixed-point with at most `places` decimals, trailing zeros dropped, never "-0".
QString number(double value, int places);

// ffprobe's arguments for the length, rate and size of a clip, answered as JSON.
QStringList probeArguments(const QString& source);
QStringList segmentArguments(const QString& source, double seekSeconds, double lengthSeconds,
                             const QString& encoder, qint64 bitrate, const QString& destination,
                             bool dropFirstFrame);
QStringList forwardArguments(const QString& source, double seekSeconds, double lengthSeconds,
                             const QString& encoder, qint64 bitrate, const QString& destination);
QStringList rateControlArguments(const QString& encoder, qint64 bitrate);
QStringList concatListLines(const QStringList& forward, const QStringList& reversed);
QStringList concatArguments(const QString& list, const QString& destination);
// A 0.1 s generated clip through the encoder with the segments' options: tells in about a second
// whether the encoder works here, where a real segment would only fail after decoding all of itself.
QStringList encoderTestArguments(const QString& encoder, const QString& destination);

// A line of the join list ends at a line break, so a path holding one would add lines of its own.
bool isListablePath(const QString& path);

// Reads ffprobe's JSON answer (probeArguments): the first video stream that is not cover art.
PingPongProbe parseProbe(const QByteArray& json);
std::optional<double> parseProgressSeconds(const std::optional<QString>& line);
QString explain(const std::optional<QString>& detail);

}

}
