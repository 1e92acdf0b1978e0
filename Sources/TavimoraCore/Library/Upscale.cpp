/*
 * Supplies the decisions and texts around running an external upscaling program, without starting
 * it or touching files here. The scale functions compare the image with the screens,
 * buildArguments() turns a choice into a command line, and cachePath() and manifestPath() name the
 * results. During and after a run, readProgress() interprets output lines, acceptOutput() judges
 * the size of the result and explain() turns error text into a sentence for the user. Sizes below
 * one count as unknown, and each function decides what that means for its answer.
 */
#include "Library/Upscale.h"

#include "Library/PingPong.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tavimora::Upscale {

namespace {

qint64 nearest(double value)
{
    // In the default rounding mode halves go to the even neighbour, so 2.5 becomes 2 and 3.5
    // becomes 4.
    return qint64(std::nearbyint(value));
}

}

QString notInstalledMessage()
{
    return QStringLiteral(
        "The upscaler is not installed. Tavimora will keep showing the original wallpaper.");
}

QString sourceMissingMessage()
{
    return QStringLiteral("That wallpaper's file is missing.");
}

QString diskFullMessage()
{
    return QStringLiteral(
        "The disk filled up while upscaling this wallpaper. Tavimora will keep showing the original.");
}

QString cancelledMessage()
{
    return QStringLiteral("The upscale was cancelled.");
}

QString animatedMessage()
{
    return QStringLiteral("This wallpaper is animated, and upscaling it would keep only its first frame. "
                          "Tavimora will keep showing the original.");
}

QString modelFilesMessage()
{
    return QStringLiteral(
        "The upscaler's model files are missing or damaged. Re-downloading it should fix this. "
        "Tavimora will keep showing the original wallpaper.");
}

// The model is matched by prefix, so names that extend defaultModel also give 4. Other models run
// at the requested scale.
int toolScale(const QString& model, int scale)
{
    // The x4plus models only enlarge by four; smaller factors are shrunk afterwards.
    return model.startsWith(QLatin1String(defaultModel)) ? 4 : scale;
}

int chooseScale(int srcW, int srcH, int dstW, int dstH)
{
    if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1)
        return 0;
    // The larger ratio decides, so that the enlarged image covers the screen in both directions.
    // From 1920x1080 to 3840x2400 the ratios are 2.0 and 2.22, which gives scale 3. Ratios above 4
    // still end at 4, and 0 means no enlargement is needed or a size is unusable.
    const double ratio = std::max(double(dstW) / srcW, double(dstH) / srcH);
    if (ratio <= 1.0)
        return 0;
    if (ratio <= 2.0)
        return 2;
    if (ratio <= 3.0)
        return 3;
    return 4;
}

int scaleForScreens(int srcW, int srcH, const QList<QSize>& screens)
{
    int largest = 0;
    for (const QSize& screen : screens)
        largest = std::max(largest, chooseScale(srcW, srcH, screen.width(), screen.height()));
    // When no screen asks for more pixels, or the list is empty, the result is 2 rather than 0, so
    // callers get a scale that buildArguments() accepts.
    return largest == 0 ? 2 : largest;
}

UpscaleWorth isWorthDoing(int srcW, int srcH, const QList<QSize>& screens)
{
    if (srcW < 1 || srcH < 1)
        return {false, QStringLiteral("Tavimora could not read this wallpaper's size.")};
    std::optional<double> smallest;
    for (const QSize& screen : screens) {
        // Screens without a usable size are skipped, which also keeps zero out of the divisions
        // below.
        if (screen.width() < 1 || screen.height() < 1)
            continue;
        // Coverage is the share of the screen the image fills in its weaker direction: 1920x1080
        // on 2560x1440 gives 0.75. The screen with the lowest coverage decides, so one large
        // screen is enough to make upscaling worthwhile.
        const double coverage = std::min(double(srcW) / screen.width(), double(srcH) / screen.height());
        if (!smallest || coverage < *smallest)
            smallest = coverage;
    }
    if (!smallest)
        return {false, QStringLiteral("No screens to measure against.")};
    if (*smallest >= worthDoingBelow) {
        return {false, u"This wallpaper is already large enough for your screens (" + QString::number(srcW) +
                           u'x' + QString::number(srcH) +
                           u"). Upscaling it would take time and disk space and would not look better."};
    }
    return {true, {}};
}

std::optional<int> builtScale(WallpaperKind kind, bool enabled, const std::function<bool(int)>& isUsable)
{
    if (kind != WallpaperKind::image || !enabled)
        return std::nullopt;
    // The first usable scale in list order wins and later ones are not tested. For other wallpaper
    // kinds, or when disabled, the callback is not called at all.
    for (int scale : scalesLargestFirst) {
        if (isUsable(scale))
            return scale;
    }
    return std::nullopt;
}

Result<QStringList> buildArguments(const std::optional<QString>& input, const std::optional<QString>& output,
                                   const QString& model, int scale,
                                   const std::optional<QString>& modelDirectory)
{
    if (!input || input->trimmed().isEmpty())
        return Result<QStringList>::failure(QStringLiteral("input"));
    if (!output || output->trimmed().isEmpty())
        return Result<QStringList>::failure(QStringLiteral("output"));
    // This checks the scale the caller wants, while the argument below carries the one the model
    // runs at: scale 2 with the default model passes "4". The finished file is then larger than
    // requested until it is shrunk.
    if (scale < 2 || scale > 4)
        return Result<QStringList>::failure(QStringLiteral("the model offers 2, 3 and 4"));
    QStringList arguments{"-i", *input, "-o", *output,
                          "-n", model,  "-s", QString::number(toolScale(model, scale))};
    // A blank directory leaves out the option altogether instead of passing an empty value.
    if (modelDirectory && !modelDirectory->trimmed().isEmpty())
        arguments += QStringList{"-m", *modelDirectory};
    return arguments;
}

QStringList requiredModelFiles(const QString& model)
{
    return {model + u".bin", model + u".param"};
}

QString cachePath(const QString& root, const QString& sourceSha256, const QString& model, int scale)
{
    // The name combines the start of the source's hash with model and scale, so changed content,
    // another model or another scale leads to a different file.
    const QString name = sourceSha256.left(16) + u'-' + model + u"-x" + QString::number(scale) + u".png";
    return QDir(root).filePath(QString::fromLatin1(cacheDirectory) + u'/' + name);
}

QString manifestPath(const QString& copyPath)
{
    const QString suffix = QFileInfo(copyPath).suffix();
    // The extra one removes the dot: "a-x2.png" becomes "a-x2.json". Only the last suffix goes, so
    // dots earlier in the name stay.
    const QString stem = suffix.isEmpty() ? copyPath : copyPath.chopped(suffix.size() + 1);
    return stem + u".json";
}

QString estimate(int srcW, int srcH, int scale, double outputPixelsPerSecond)
{
    // The default model always works at four times the size, whatever is kept afterwards.
    const double toolPixels = double(srcW) * 4 * double(srcH) * 4;
    // Widening before multiplying keeps large sizes from overflowing int.
    const qint64 finalW = qint64(srcW) * scale;
    const qint64 finalH = qint64(srcH) * scale;
    const double seconds = toolPixels / outputPixelsPerSecond;

    QString time;
    if (seconds < 90) {
        const qint64 n = nearest(seconds);
        // The count is shown as at least 1, so a very short job does not read "about 0 seconds",
        // and the plural starts at 2.
        time = u"about " + QString::number(std::max<qint64>(n, 1)) + u" second" + (n >= 2 ? u"s" : u"");
    } else {
        // Rounds to tenths of a minute: 100 seconds is 16.67 tenths, which becomes 17 and then
        // 1.7.
        const double minutes = double(nearest(seconds / 60 * 10)) / 10;
        time = u"about " + PingPong::number(minutes, 1) + u" minutes";
    }
    // For a 3840x2160 result this is 8294400 * 1.15 / 1048576, about 9.1, shown as 9.
    const qint64 megabytes = nearest(double(finalW) * double(finalH) * 1.15 / 1048576.0);
    const QString disk = megabytes < 1 ? QStringLiteral("under 1 MB on disk")
                                       : u"roughly " + QString::number(megabytes) + u" MB on disk";
    return QString::number(finalW) + u'x' + QString::number(finalH) + u", " + time +
           u" on a GPU like this one, " + disk + u'.';
}

std::optional<double> readProgress(const std::optional<QString>& line)
{
    QString text = line.value_or(QString()).trimmed();
    if (!text.endsWith(u'%'))
        return std::nullopt;
    text.chop(1);
    text = text.trimmed();
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$)"));
    // The pattern admits plain decimals only, so exponents and words such as "nan" are not taken
    // for progress.
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double percent = text.toDouble(&ok);
    if (!ok || !std::isfinite(percent))
        return std::nullopt;
    // The result is a fraction: "12.50%" gives 0.125. Values outside the range are pulled in, so
    // "120%" gives 1.
    return std::clamp(percent / 100, 0.0, 1.0);
}

std::optional<QString> acceptOutput(int srcW, int srcH, int outW, int outH)
{
    if (outW < 1 || outH < 1)
        return QStringLiteral("The upscaler produced a file Tavimora could not read.");
    // An empty result means the output is accepted. With the source size unknown there is nothing
    // to compare, so any readable output passes.
    if (srcW < 1 || srcH < 1)
        return std::nullopt;
    // Two is the smallest scale offered, so both sides must at least double: 1920x1080 needs
    // 3840x2160 or more. The 64-bit casts keep the doubling from overflowing.
    if (qint64(outW) >= 2 * qint64(srcW) && qint64(outH) >= 2 * qint64(srcH))
        return std::nullopt;
    return u"The upscaler returned a " + QString::number(outW) + u'x' + QString::number(outH) +
           u" image from a " + QString::number(srcW) + u'x' + QString::number(srcH) +
           u" one, which is not an upscale. Tavimora will keep showing the original wallpaper.";
}

QString explain(const std::optional<QString>& errorText)
{
    struct Row
    {
        QStringList keywords;
        QString sentence;
    };
    // Rows are tried from top to bottom and the first keyword found wins, so order matters: a text
    // with both "failed to allocate" and "fopen" gets the memory sentence. Keywords must be lower
    // case because the text is lowered before the search.
    static const QList<Row> rows{
        {{"vkcreateinstance", "no vulkan device", "vkenumerate", "invalid gpu device"},
         QStringLiteral("This computer's graphics driver does not support Vulkan, which the upscaler needs. "
                        "Tavimora will keep showing the original wallpaper.")},
        {{"out of memory", "vkallocatememory", "failed to allocate"},
         QStringLiteral(
             "The graphics card ran out of memory upscaling this wallpaper. A smaller scale may work. "
             "Tavimora will keep showing the original.")},
        {{"decode image", "unsupported"},
         QStringLiteral("The upscaler could not read this image. Tavimora will keep showing the original.")},
        {{"encode image"},
         QStringLiteral("The upscaler could not save the larger copy; the disk may be full. "
                        "Tavimora will keep showing the original.")},
        {{"find_blob_index_by_name", "param is empty", "fopen", "modelbin read", "load_model",
          "unknown model dir type"},
         modelFilesMessage()},
    };
    const QString text = errorText.value_or(QString()).toLower();
    for (const Row& row : rows) {
        for (const QString& keyword : row.keywords) {
            if (text.contains(keyword))
                return row.sentence;
        }
    }
    return QStringLiteral("The upscale did not finish. Tavimora will keep showing the original wallpaper.");
}

QString builtMessage(int width, int height)
{
    return u"Upscaled to " + QString::number(width) + u'x' + QString::number(height) + u'.';
}

}
