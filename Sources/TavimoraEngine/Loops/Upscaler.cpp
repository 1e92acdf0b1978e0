/*
 * Runs an external upscaler on a still picture and keeps the result as a PNG in a cache folder,
 * with a manifest beside it that records what it was made from. build() checks the request, writes
 * a plain sRGB copy of the source into a work folder, runs the tool on it, shrinks the output
 * where the asked scale needs it, and hands the file to store(). Later lookups go by digest, model
 * and scale, and accept a copy only when its manifest still fits the source. Nothing is remembered
 * between calls except the files, so the order in which a copy and its manifest are written
 * matters.
 */
#include "Loops/Upscaler.h"

#include "Library/LibraryRules.h"
#include "Loops/PingPongBuilder.h"
#include "Media/DecodeBudget.h"
#include "Media/ImageWallpaper.h"
#include "Media/MediaTools.h"
#include "Media/ToolOutput.h"
#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"
#include "Processes/WorkFolder.h"
#include "Support/AtomicFile.h"

#include <QColorSpace>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tavimora::Upscaler {

namespace {

const QString kCouldNotRun = QStringLiteral("The upscale could not run: ");
const QString kUnreadableInput =
    QStringLiteral("The upscaler could not read this image. Tavimora will keep showing the original.");
const QString kUnreadableOutput = QStringLiteral("The upscaler produced a file Tavimora could not read.");

// The second field carries the sentence for the user in both outcomes, so only the empty first
// field marks a failure.
Result failed(const QString& message)
{
    return Result{std::nullopt, message};
}

bool hasModelFiles(const QString& folder, const QString& model)
{
    for (const QString& name : Upscale::requiredModelFiles(model)) {
        if (!QFileInfo(QDir(folder).filePath(name)).isFile())
            return false;
    }
    return true;
}

// The format is given outright, so the file name's suffix plays no part in what is written.
bool writePng(const QImage& image, const QString& destination)
{
    QImageWriter writer(destination, "png");
    return writer.write(image);
}

// As with the ping-pong cache: the copy and its manifest are made whole under temporary names first, so a
// disk that fills on the way leaves the earlier copy as it was; then the old manifest goes before the old
// copy is touched, the new copy is renamed over its place, and its manifest comes last.
ToolOutput::Verdict store(const QString& kept, const QString& destination, const UpscaleManifest& manifest)
{
    const QString manifestPath = Upscale::manifestPath(destination);
    const QString partial = destination + u".part";
    const QString manifestPartial = manifestPath + u".part";
    // The verdict is formed before the partial files are deleted: deleting them frees space and
    // could hide that the disk was full.
    const auto fail = [&](const QString& path, const QString& detail) {
        const ToolOutput::Verdict verdict = ToolOutput::failedWrite(path, detail);
        QFile::remove(partial);
        QFile::remove(manifestPartial);
        return verdict;
    };
    // Leftovers of an interrupted run have to go first, because neither QFile::rename nor
    // QFile::copy replaces an existing file.
    QFile::remove(partial);
    QFile::remove(manifestPartial);
    // A copy is made only when the rename fails, and the copied PNG must then prove complete
    // before it counts.
    if (!QFile::rename(kept, partial) && (!QFile::copy(kept, partial) || !ToolOutput::pngIsComplete(partial)))
        return fail(partial, QStringLiteral("the copy could not be moved into the cache"));
    UpscaleManifest written = manifest;
    // Measured on the file that is about to take its place in the cache; build() leaves this field
    // unset in the manifest it passes.
    written.outputBytes = PingPongBuilder::size(partial);
    if (const QString error = AtomicFile::writeNoFollow(manifestPartial, written.encode()); !error.isEmpty())
        return fail(manifestPartial, error);
    // From here until the last rename there is no manifest in place. An interruption therefore
    // leaves a picture without a manifest, rather than a new picture described by the old one.
    if (QFileInfo::exists(manifestPath) && !QFile::remove(manifestPath))
        return fail(manifestPath, QStringLiteral("the old manifest could not be removed"));
    // The picture goes first and the manifest last, so a manifest under its final name means that
    // its picture is already there. std::rename is used because it replaces an existing
    // destination on POSIX systems, which QFile::rename refuses to do.
    for (const auto& [from, to] :
         {std::pair{partial, destination}, std::pair{manifestPartial, manifestPath}}) {
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            return fail(to, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return {ToolOutput::Verdict::Kind::whole, {}};
}

// Lists the cache folder itself without its subfolders; a folder that does not exist gives an
// empty list.
QList<QFileInfo> cacheFiles(const QString& cacheRoot)
{
    const QDir folder(QDir(cacheRoot).filePath(QString::fromLatin1(Upscale::cacheDirectory)));
    return folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
}

}

// Prefers realesrgan-ncnn-vulkan with a models folder beside it, then tavimora-upscale with models
// under one of the search folders. A program whose model files are incomplete is passed over. Only
// the default model is looked for here, so build() checks the requested one again.
std::optional<Tool> findTool()
{
    const QString model = QString::fromLatin1(Upscale::defaultModel);
    if (const auto real = ToolLocator::find(QStringLiteral("realesrgan-ncnn-vulkan"))) {
        const QString models = QFileInfo(*real).absolutePath() + QStringLiteral("/models");
        if (hasModelFiles(models, model))
            return Tool{*real, models};
    }
    if (const auto standIn = ToolLocator::find(QStringLiteral("tavimora-upscale"))) {
        for (const QString& folder : ToolLocator::searchFolders()) {
            const QString models = QDir::cleanPath(folder + QStringLiteral("/upscaler/models"));
            if (hasModelFiles(models, model))
                return Tool{*standIn, models};
        }
    }
    return std::nullopt;
}

// Answers the size as the picture is shown, so a stored 4000x3000 with a quarter turn gives
// 3000x4000. An unreadable size gives 0x0, not an invalid QSize.
QSize imageSize(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize stored = ImageWallpaper::storedSize(reader);
    if (!stored.isValid() || stored.width() < 1 || stored.height() < 1)
        return QSize(0, 0);
    // Qt sets this bit in all four transformations that swap the sides, including the 270 degree
    // turn and the mirrored ones, so one test covers them.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        return stored.transposed();
    return stored;
}

int frameCount(const QString& path)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return 0;
    // The header's count: Qt's reader would read a whole animated WebP to count its frames.
    const std::optional<LibraryRules::PictureHeader> told = ImageWallpaper::header(reader);
    // imageCount() can be 0 or negative for formats that do not tell, so a readable picture counts
    // as at least one frame.
    return told && told->animated ? told->frames : std::max(reader.imageCount(), 1);
}

// Any status but ok gives nullopt, so a missing manifest and an unreadable one look the same to
// the caller.
std::optional<UpscaleManifest> readManifest(const QString& copyPath)
{
    const AtomicFile::ReadResult read = AtomicFile::read(Upscale::manifestPath(copyPath), 1 << 20);
    if (read.status != AtomicFile::ReadStatus::ok)
        return std::nullopt;
    return UpscaleManifest::decode(read.bytes);
}

// The source is not hashed here. The manifest is checked against the caller's digest and the
// source's present length, so the caller must pass a digest that belongs to the file as it is now.
std::optional<QString> findUsable(const QString& cacheRoot, const QString& source, const QString& sha256,
                                  const QString& model, int scale)
{
    if (!LibraryRules::isSha256(sha256))
        return std::nullopt;
    const QString copy = Upscale::cachePath(cacheRoot, sha256, model, scale);
    if (!QFileInfo(copy).isFile())
        return std::nullopt;
    const QFileInfo info(source);
    if (!info.isFile())
        return std::nullopt;
    if (!Upscale::isValid(readManifest(copy), sha256, info.size()))
        return std::nullopt;
    return copy;
}

// builtScale() picks the factor and asks through the lambda whether a usable copy exists for it.
// The path is then built from the same parts that findUsable() used, so both name the same file.
std::optional<QString> builtCopy(WallpaperKind kind, bool enabled, const QString& cacheRoot,
                                 const QString& source, const QString& sha256, const QString& model)
{
    const std::optional<int> scale = Upscale::builtScale(kind, enabled, [&](int factor) {
        return findUsable(cacheRoot, source, sha256, model, factor).has_value();
    });
    if (!scale)
        return std::nullopt;
    return Upscale::cachePath(cacheRoot, sha256, model, *scale);
}

// Tells two failures apart: nullopt alone means the source could not be read, while nullopt with
// writeFailed set means the PNG could not be written. The size returned is that of the upright
// picture, and build() bases its later sizes on it.
std::optional<QSize> writeInput(const QString& source, const QString& destination, bool* writeFailed)
{
    if (writeFailed)
        *writeFailed = false;
    std::optional<QImage> image = ImageWallpaper::upright(source);
    if (!image || image->isNull())
        return std::nullopt;
    // The tool reads plain 8-bit sRGB, whatever depth, palette or colour space the file has.
    if (image->colorSpace().isValid() && image->colorSpace() != QColorSpace(QColorSpace::SRgb))
        image->convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    // The reduction to 8 bits comes after the colour conversion, so a deeper source is converted
    // at its own precision. Alpha is kept only where the picture has it.
    QImage plain =
        image->convertToFormat(image->hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (plain.isNull())
        return std::nullopt;
    // A picture without a colour space was not converted above; it is taken to be sRGB and
    // labelled so.
    plain.setColorSpace(QColorSpace(QColorSpace::SRgb));
    if (!writePng(plain, destination) || !ToolOutput::pngIsComplete(destination)) {
        if (writeFailed)
            *writeFailed = true;
        return std::nullopt;
    }
    return plain.size();
}

// Scales the tool's output to exactly width by height. `asked` is the size the tool was told to
// produce, not the target, and serves only to bound the memory for decoding.
bool shrink(const QString& source, const QString& destination, int width, int height, QSize asked)
{
    if (asked.width() < 1 || asked.height() < 1)
        return false;
    QImageReader reader(source);
    // The tool's own output, four times the source's sides, is far above the limit for the user's
    // pictures: it is bounded by what the tool was asked for instead, with room for 16-bit channels.
    constexpr qint64 kBytesPerPixel = 8;
    const qint64 bytes = qint64(asked.width()) * asked.height() * kBytesPerPixel;
    // Rounded up to whole megabytes plus one spare. For 8000x6000, 384,000,000 bytes round up to
    // 367, and the limit becomes 368. The result is at least 2, which matters because Qt reads a
    // limit of 0 as no limit.
    const qint64 megabytes = (bytes + (1 << 20) - 1) / (1 << 20) + 1;
    if (megabytes > std::numeric_limits<int>::max())
        return false;
    reader.setAllocationLimit(int(megabytes));
    reader.setAutoTransform(false);
    // Decoded whole and scaled: counted with the other pictures decoding, as every picture read is.
    const DecodeBudget share(bytes + qint64(std::max(width, 0)) * std::max(height, 0) * 4);
    // `share` is held until the function returns, so it covers the decoded picture and the scaled
    // one, which exist side by side.
    QImage image;
    if (!reader.read(&image) || image.isNull() || width < 1 || height < 1)
        return false;
    // The caller derives both sides from one factor, so the proportions already fit; ignoring the
    // ratio makes the sides come out exactly as asked.
    const QImage smaller = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return !smaller.isNull() && writePng(smaller, destination);
}

// Answers the copy's path with a success sentence, or a failure sentence alone; technical detail
// goes to `log`. `log`, `progress` and `cancel` may be empty. No step before store() touches an
// earlier copy, so every earlier return leaves it in place.
Result build(const Request& request, const std::function<void(const QString&)>& log,
             const std::function<void(double)>& progress, const std::shared_ptr<CancelToken>& cancel)
{
    const auto say = [&](const QString& line) {
        if (log)
            log(line);
    };

    // The digest names the copy in the cache: without a real one there is no place to keep it.
    if (!LibraryRules::isSha256(request.sha256))
        return failed(Upscale::explain(std::nullopt));
    if (!request.executable) {
        return failed(Upscale::notInstalledMessage());
    }
    const QFileInfo tool(*request.executable);
    if (!tool.isFile() || !tool.isExecutable())
        return failed(Upscale::notInstalledMessage());

    const QFileInfo sourceInfo(request.source);
    if (!sourceInfo.isFile())
        return failed(Upscale::sourceMissingMessage());
    // Taken before the picture is read: if the file changes length during the run, the manifest
    // holds the old length and will not match the new file.
    const qint64 sourceBytes = sourceInfo.size();

    // An unreadable file counts 0 frames and passes here; writeInput() reports it below.
    if (frameCount(request.source) >= 2)
        return failed(Upscale::animatedMessage());

    if (!request.modelDirectory || !hasModelFiles(*request.modelDirectory, request.model))
        return failed(Upscale::modelFilesMessage());

    const QString destination =
        Upscale::cachePath(request.cacheRoot, request.sha256, request.model, request.scale);
    // Turns a technical reason into the disk-full sentence when it says so, and otherwise appends
    // it to the general one.
    const auto notMade = [](const QString& why) {
        return failed(LibraryRules::saysDiskFull(why) ? Upscale::diskFullMessage() : kCouldNotRun + why);
    };
    if (const QString why = WorkFolder::makePath(QFileInfo(destination).absolutePath()); !why.isEmpty())
        return notMade(why);
    tavimora::Result<WorkFolder> work = WorkFolder::make(WorkFolder::kUpscalePrefix);
    if (!work)
        return notMade(work.error());
    // The work folder goes with this object, whatever the outcome.
    const WorkFolder& folder = work.value();

    const QString input = folder.filePath(QStringLiteral("in.png"));
    const QString output = folder.filePath(QStringLiteral("out.png"));
    bool inputNotWritten = false;
    const std::optional<QSize> sourceSize = writeInput(request.source, input, &inputNotWritten);
    // The size is empty after both kinds of failure, so the write failure has to be told apart
    // before the input is called unreadable.
    if (!sourceSize && inputNotWritten) {
        const ToolOutput::Verdict verdict = ToolOutput::failedWrite(
            input, QStringLiteral("the picture could not be written for the upscaler"));
        say(QStringLiteral("upscale: ") + verdict.detail);
        return failed(verdict.diskFull() ? Upscale::diskFullMessage() : Upscale::explain(std::nullopt));
    }
    if (!sourceSize)
        return failed(kUnreadableInput);

    const tavimora::Result<QStringList> arguments =
        Upscale::buildArguments(input, output, request.model, request.scale, request.modelDirectory);
    if (!arguments)
        return failed(Upscale::explain(std::nullopt));

    say(QStringLiteral("upscale: %1x%2 x%3 with %4")
            .arg(sourceSize->width())
            .arg(sourceSize->height())
            .arg(request.scale)
            .arg(request.model));

    // The run is set up for what the tool produces, not for what is kept. With a tool factor of 4,
    // a 1000x800 picture counts as 4000x3200 even if a x2 copy was asked for.
    const int toolScale = Upscale::toolScale(request.model, request.scale);
    RunOptions options = MediaTools::upscaleOptions(*sourceSize * toolScale);
    options.cancel = cancel;
    // Progress is read from the tool's error output, and lines without a fraction are ignored.
    // `progress` is captured by reference, so this function must not outlive the call to build().
    options.onErrorLine = [&progress](const QString& line) {
        if (const std::optional<double> fraction = Upscale::readProgress(line); fraction && progress)
            progress(*fraction);
    };
    const RunResult run = ProcessRunner::run(*request.executable, *arguments, options);
    // Asked before the output is judged, since a stopped tool can leave a missing or broken file
    // that would be reported as a failure. The token is asked too, for a cancel that came just as
    // the tool ended.
    if (run.cancelled || (cancel && cancel->isCancelled()))
        return failed(Upscale::cancelledMessage());

    // The paths the tool was given. They are taken out of its error text before explain() reads
    // it, so that words in a folder name are not mistaken for the tool's own.
    const QStringList handed{input, output, request.modelDirectory.value_or(QString())};
    const ToolOutput::Verdict written = ToolOutput::picture(run, output, handed);
    if (!written.whole()) {
        say(QStringLiteral("upscale: exit %1: ").arg(run.exitCode) + run.error.right(600));
        if (written.diskFull())
            return failed(Upscale::diskFullMessage());
        // The specific causes are tried first, and the general explanation of the error text is
        // left for last.
        if (MediaTools::ranOutOfMemory(run, handed))
            return failed(MediaTools::outOfMemorySentence(QStringLiteral("The upscaler")) +
                          QStringLiteral(" Tavimora will keep showing the original."));
        // A picture that breaks off, written by a run that ended well.
        if (run.exitCode == 0 && QFileInfo(output).size() > 0)
            return failed(kUnreadableOutput);
        return failed(
            Upscale::explain(QString::fromUtf8(MediaTools::withoutNames(run.error.toUtf8(), handed))));
    }

    // The sides are read back from the file instead of assumed; an unreadable output gives 0x0. A
    // value from acceptOutput() is the refusal sentence, and an empty one means accepted.
    QSize keptSize = imageSize(output);
    if (const auto refusal = Upscale::acceptOutput(sourceSize->width(), sourceSize->height(),
                                                   keptSize.width(), keptSize.height()))
        return failed(*refusal);

    QString kept = output;
    // Only models whose name begins with the default one are shrunk, and only for scales other
    // than 4; in every other case the tool's picture is kept as it is.
    if (request.model.startsWith(QLatin1String(Upscale::defaultModel)) && request.scale != 4) {
        // The target is the source times the asked scale: 1000x800 at x2 gives 2000x1600.
        const int width = sourceSize->width() * request.scale;
        const int height = sourceSize->height() * request.scale;
        const QString smaller = folder.filePath(QStringLiteral("out-x%1.png").arg(request.scale));
        const QSize asked(sourceSize->width() * Upscale::toolScale(request.model, request.scale),
                          sourceSize->height() * Upscale::toolScale(request.model, request.scale));
        if (!shrink(output, smaller, width, height, asked)) {
            // shrink() answers only true or false, so the volume itself is asked whether space was
            // the cause.
            if (ToolOutput::volumeIsFull(smaller))
                return failed(Upscale::diskFullMessage());
            return failed(kUnreadableOutput);
        }
        // Measured again because the manifest and the success sentence must describe the smaller
        // picture that is kept.
        keptSize = imageSize(smaller);
        if (const auto refusal = Upscale::acceptOutput(sourceSize->width(), sourceSize->height(),
                                                       keptSize.width(), keptSize.height()))
            return failed(*refusal);
        kept = smaller;
    }

    // Switched off or cancelled while the picture was finished: the earlier copy stays as it was.
    if (cancel && cancel->isCancelled())
        return failed(Upscale::cancelledMessage());

    const UpscaleManifest manifest{.schemaVersion = Upscale::schemaVersion,
                                   .sourceSha256 = request.sha256,
                                   .sourceLengthBytes = sourceBytes,
                                   .model = request.model,
                                   .scale = request.scale,
                                   .outputWidth = keptSize.width(),
                                   .outputHeight = keptSize.height(),
                                   .builtUtc = QDateTime::currentDateTimeUtc()};
    const ToolOutput::Verdict stored = store(kept, destination, manifest);
    if (!stored.whole()) {
        say(QStringLiteral("upscale: the copy could not be kept: ") + stored.detail);
        return failed(stored.diskFull() ? Upscale::diskFullMessage() : kCouldNotRun + stored.detail);
    }

    // Full progress is reported only after the copy and its manifest are in place.
    if (progress)
        progress(1.0);
    return Result{destination, Upscale::builtMessage(keptSize.width(), keptSize.height())};
}

// Gathers the copies with their size and last use, lets evict() choose, and deletes each chosen
// copy with its manifest. Answers the chosen paths.
QStringList trimCache(const QString& cacheRoot, qint64 budgetBytes, const std::optional<QString>& keep)
{
    QList<UpscaleCacheEntry> entries;
    for (const QFileInfo& info : cacheFiles(cacheRoot)) {
        // suffix() looks only behind the last dot, so manifests and unfinished .part files are not
        // counted as copies.
        if (info.suffix() != u"png")
            continue;
        QDateTime used = info.lastRead();
        if (!used.isValid())
            used = info.lastModified();
        // A file without any readable time is dated to year 1 and so ranks as the oldest.
        if (!used.isValid())
            used = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        entries.append(UpscaleCacheEntry{info.absoluteFilePath(), info.size(), used});
    }
    // Made absolute like the entries' paths, since a relative path would not compare equal to the
    // copy it names.
    const std::optional<QString> kept =
        keep ? std::optional(QFileInfo(*keep).absoluteFilePath()) : std::nullopt;
    const QStringList victims = Upscale::evict(entries, budgetBytes, kept);
    for (const QString& victim : victims) {
        QFile::remove(victim);
        QFile::remove(Upscale::manifestPath(victim));
    }
    return victims;
}

// Removes the copies of one source across all models and scales, and answers how many it found.
int forgetSource(const QString& cacheRoot, const QString& sha256)
{
    if (!LibraryRules::isSha256(sha256))
        return 0;
    // Cached names begin with the first 16 digits of the digest and a dash. The digest is checked
    // in full beforehand, so a short or empty string cannot become a prefix that fits other files.
    const QString prefix = sha256.left(16) + u'-';
    int count = 0;
    for (const QFileInfo& info : cacheFiles(cacheRoot)) {
        if (!info.fileName().startsWith(prefix) || info.suffix() != u"png")
            continue;
        QFile::remove(info.absoluteFilePath());
        QFile::remove(Upscale::manifestPath(info.absoluteFilePath()));
        ++count;
    }
    return count;
}

}
