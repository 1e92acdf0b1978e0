// tavimora-upscale: enlarges a picture by 2, 3 or 4 with a Lanczos filter. It takes realesrgan-ncnn-vulkan's
// command line, needs the same two model files and reports progress and failures in the same words on
// standard error, so Tavimora drives either one the same way.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The exit status for bad arguments and for each step that fails; success and -h return 0.
constexpr int kFailed = 255;

// Flushed line by line, so a program reading the pipe sees progress as it happens.
void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void usage()
{
    say(QStringLiteral("Usage: tavimora-upscale -i infile -o outfile [options]...\n\n"
                       "  -h                   show this help\n"
                       "  -i input-path        input image path (jpg/png/webp)\n"
                       "  -o output-path       output image path (png)\n"
                       "  -s scale             upscale ratio (can be 2, 3, 4. default=4)\n"
                       "  -n model-name        model name (default=realesrgan-x4plus)\n"
                       "  -m model-path        folder path to the model files (default=models)\n"
                       "  -t tile-size         accepted and ignored\n"
                       "  -g gpu-id            accepted and ignored\n"
                       "  -j load:proc:save    accepted and ignored\n"
                       "  -f format            output image format (png, jpg or webp, default=ext/png)\n"
                       "  -x                   accepted and ignored\n"
                       "  -v                   verbose output"));
}

// A relative model path is looked up from the working folder first, then beside the program.
QString resolve(const QString& path)
{
    // When neither place has the file the path comes back as given, so the error message names
    // what the caller asked for.
    if (QFileInfo::exists(path) || QFileInfo(path).isAbsolute())
        return path;
    const QString beside = QCoreApplication::applicationDirPath() + u'/' + path;
    return QFileInfo::exists(beside) ? beside : path;
}

// The same checks, in the same words, as the network loader of the real tool.
bool loadModel(const QString& folder, const QString& name, int& radius)
{
    // Only the filter radius is taken from the model. The .bin file has to open and hold at least
    // one byte, but its content is not read. The radius is meant for use only when this returns
    // true.
    const QString paramPath = resolve(folder + u'/' + name + u".param");
    const QString binPath = resolve(folder + u'/' + name + u".bin");
    QFile param(paramPath);
    if (!param.open(QIODevice::ReadOnly)) {
        say(u"fopen " + paramPath + u" failed");
        return false;
    }
    const QList<QByteArray> lines = param.readAll().split('\n');
    if (lines.isEmpty() || lines.first().trimmed().isEmpty()) {
        say(QStringLiteral("param is empty"));
        return false;
    }
    if (lines.first().trimmed() != "7767517") {
        say(QStringLiteral("find_blob_index_by_name data failed"));
        return false;
    }
    radius = 0;
    // A line such as "resample lanczos 3" sets the radius to 3; extra spaces are allowed, and the
    // last such line wins. Without one the radius stays 0, and a word that is not a number also
    // gives 0, so both fail the range check below.
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() == 3 && words[0] == "resample" && words[1] == "lanczos")
            radius = words[2].toInt();
    }
    if (radius < 1 || radius > 8) {
        say(QStringLiteral("find_blob_index_by_name data failed"));
        return false;
    }
    QFile bin(binPath);
    if (!bin.open(QIODevice::ReadOnly)) {
        say(u"fopen " + binPath + u" failed");
        return false;
    }
    if (bin.size() < 1) {
        say(QStringLiteral("ModelBin read weight_data failed"));
        return false;
    }
    return true;
}

double sinc(double x)
{
    // The limit at zero, where the formula would divide 0 by 0.
    if (x == 0)
        return 1;
    const double px = M_PI * x;
    return std::sin(px) / px;
}

// For every output position, the first source index and the normalised weights of the source
// samples around it.
struct Taps
{
    // May be negative, or run past the last sample once count is added; resample clamps each
    // index.
    std::vector<int> first;
    // One flat array with count weights for each output position: those of x start at x * count.
    std::vector<float> weights;
    int count = 0;
};

// Enlarging leaves stretch at 1, so support equals the radius. Shrinking widens the filter by the
// reduction, so that every source sample still contributes. From 2 samples to 4 with radius 3,
// support is 3 and count is 7.
Taps taps(int from, int to, int radius)
{
    Taps t;
    const double scale = double(to) / from;
    const double support = radius * std::max(1.0, 1.0 / scale);
    const double stretch = std::max(1.0, 1.0 / scale);
    t.count = int(std::ceil(support)) * 2 + 1;
    t.first.resize(to);
    t.weights.resize(size_t(to) * t.count);
    for (int x = 0; x < to; ++x) {
        // Maps pixel centres, not edges. From 2 samples to 4, x = 0 gives 0.5 / 2 - 0.5 = -0.25.
        // With support 3, start is floor(-3.25) + 1 = -3 and the seven taps cover -3 to 3; the
        // last lies 3.25 away, beyond the radius, and gets weight 0.
        const double centre = (x + 0.5) / scale - 0.5;
        const int start = int(std::floor(centre - support)) + 1;
        t.first[x] = start;
        double sum = 0;
        for (int k = 0; k < t.count; ++k) {
            const double d = (start + k - centre) / stretch;
            const double w = std::abs(d) < radius ? sinc(d) * sinc(d / radius) : 0.0;
            t.weights[size_t(x) * t.count + k] = float(w);
            sum += w;
        }
        // Makes the weights add up to 1, so an area of one colour keeps its value.
        for (int k = 0; k < t.count; ++k)
            t.weights[size_t(x) * t.count + k] /= float(sum);
    }
    return t;
}

// Separable Lanczos on premultiplied colour, one output row at a time, so only the two images are held.
QImage resample(const QImage& source, int width, int height, int radius)
{
    // Premultiplied colour carries its own alpha as weight, so the hidden colour of transparent
    // pixels does not bleed into their neighbours.
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    // A null image means it could not be allocated; main tests for it.
    if (out.isNull())
        return out;
    const Taps across = taps(src.width(), width, radius);
    const Taps down = taps(src.height(), height, radius);
    // Holds the vertical pass for one output row: four sums for each source column, in the order
    // red, green, blue, alpha. The horizontal pass then reads it to make that row's pixels.
    std::vector<float> column(size_t(src.width()) * 4);
    int reported = 0;
    for (int y = 0; y < height; ++y) {
        std::fill(column.begin(), column.end(), 0.0f);
        for (int k = 0; k < down.count; ++k) {
            const float w = down.weights[size_t(y) * down.count + k];
            if (w == 0)
                continue;
            // Taps outside the picture repeat its edge: rows -3 to -1 all read row 0.
            const int sy = std::clamp(down.first[y] + k, 0, src.height() - 1);
            const QRgb* row = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
            for (int x = 0; x < src.width(); ++x) {
                float* c = &column[size_t(x) * 4];
                c[0] += w * qRed(row[x]);
                c[1] += w * qGreen(row[x]);
                c[2] += w * qBlue(row[x]);
                c[3] += w * qAlpha(row[x]);
            }
        }
        QRgb* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < across.count; ++k) {
                const float w = across.weights[size_t(x) * across.count + k];
                const int sx = std::clamp(across.first[x] + k, 0, src.width() - 1);
                for (int c = 0; c < 4; ++c)
                    acc[c] += w * column[size_t(sx) * 4 + c];
            }
            // The filter has negative weights, so sums can fall below 0 or rise above the input
            // range. Alpha is held to 0..255 first, then each colour to 0..alpha, as premultiplied
            // pixels require: with alpha 128, a red of 140 becomes 128.
            const int a = std::clamp(int(std::lround(acc[3])), 0, 255);
            const auto channel = [a](float v) { return std::clamp(int(std::lround(v)), 0, a); };
            target[x] = qRgba(channel(acc[0]), channel(acc[1]), channel(acc[2]), a);
        }
        // Progress in tenths of a percent, reported when it enters a new 5% step. With 400 rows,
        // row 19 gives 20 * 1000 / 400 = 50 and prints "5.0%". A low picture skips steps: with 8
        // rows the first line is "12.5%". The last row gives 1000 and prints "100.0%".
        const int tenth = (y + 1) * 1000 / height;
        if (tenth / 50 != reported) {
            reported = tenth / 50;
            say(QString::asprintf("%.1f%%", tenth / 10.0));
        }
    }
    return out;
}

}

int main(int argc, char** argv)
{
    // Has to exist before resolve asks for the program's folder.
    QCoreApplication app(argc, argv);
    QString input, output, format;
    QString model = QStringLiteral("realesrgan-x4plus");
    QString modelFolder = QStringLiteral("models");
    int scale = 4;
    bool verbose = false;

    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& option = args[i];
        // Advances the loop's own index, so the value is not read again as an option. It is taken
        // whatever it looks like: "-i -o" makes "-o" the input path.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (option == u"-h") {
            usage();
            return 0;
        }
        if (option == u"-x") {
            continue;
        }
        if (option == u"-v") {
            verbose = true;
            continue;
        }
        if (option == u"-i" || option == u"-o" || option == u"-s" || option == u"-n" || option == u"-m" ||
            option == u"-t" || option == u"-g" || option == u"-j" || option == u"-f") {
            const std::optional<QString> v = value();
            if (!v) {
                usage();
                return kFailed;
            }
            // -t, -g and -j match none of these branches; their value has been consumed and is
            // dropped.
            if (option == u"-i")
                input = *v;
            else if (option == u"-o")
                output = *v;
            else if (option == u"-s")
                scale = v->toInt();
            else if (option == u"-n")
                model = *v;
            else if (option == u"-m")
                modelFolder = *v;
            else if (option == u"-f")
                format = v->toLower();
            continue;
        }
        // Anything unrecognised ends up here, including a bare path without its option.
        usage();
        return kFailed;
    }
    if (input.isEmpty() || output.isEmpty()) {
        usage();
        return kFailed;
    }
    // toInt gives 0 for text that is not a number, so "-s abc" is refused here too.
    if (scale < 2 || scale > 4) {
        say(QStringLiteral("invalid scale argument"));
        return kFailed;
    }
    int radius = 0;
    if (!loadModel(modelFolder, model, radius))
        return kFailed;

    // The limit is in megabytes; a picture that would need more once decoded is refused, and read
    // returns a null image.
    QImageReader::setAllocationLimit(1024);
    QImageReader reader(input);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        say(u"decode image " + input + u" failed");
        return kFailed;
    }
    if (verbose)
        say(QStringLiteral("%1x%2 x%3 with %4")
                .arg(picture.width())
                .arg(picture.height())
                .arg(scale)
                .arg(model));
    // resample first reports at 5% or later, so the start is announced here.
    say(QStringLiteral("0.0%"));
    QImage larger = resample(picture, picture.width() * scale, picture.height() * scale, radius);
    if (larger.isNull()) {
        say(QStringLiteral("failed to allocate the output image"));
        return kFailed;
    }
    // Undoes the premultiplied form for the writer, and drops the alpha channel if the input had
    // none.
    larger = larger.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // -f wins over the output's suffix. Whatever is neither jpg nor webp, a missing suffix
    // included, is written as PNG.
    if (format.isEmpty())
        format = QFileInfo(output).suffix().toLower();
    if (format != u"jpg" && format != u"webp")
        format = QStringLiteral("png");
    QImageWriter writer(output, format.toLatin1());
    if (!writer.write(larger)) {
        say(u"encode image " + output + u" failed");
        return kFailed;
    }
    return 0;
}
