/*
 * Supplies the application's tests with fixtures and probes: settings and media in a throwaway
 * folder, colours read back from the screen, captured output, synthetic drops and a child process.
 * Helpers that make files put them in the TempFolder they are given, so that folder has to outlive
 * whatever reads them. Two helpers change state of the whole process, standard output in
 * capturedOutput and PATH in OpenerStandIn, and put it back when the body returns or the object is
 * destroyed.
 */
#include "AppTestSupport.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QPixmap>
#include <QScreen>

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tavimora::apptest {

QMap<QString, QByteArray> readZip(const QString& path)
{
    QMap<QString, QByteArray> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 1 << 16) != ARCHIVE_OK) {
        archive_read_free(a);
        return entries;
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        QByteArray data;
        char buffer[4096];
        la_ssize_t n = 0;
        // A result of 0 is the end of the entry and a negative one an error; both end the loop. A
        // folder has no data and is kept with an empty array.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            data.append(buffer, qsizetype(n));
        // insert replaces, so a path that occurs twice in the archive keeps its last content.
        entries.insert(QString::fromUtf8(archive_entry_pathname_utf8(entry)), data);
    }
    archive_read_free(a);
    return entries;
}

std::unique_ptr<AppDelegate> makeDelegate(const TempFolder& folder, AppDelegate::Setup setup)
{
    // Only empty paths are filled in, so a test can pass its own library or settings file and
    // leave the other to the folder.
    if (setup.libraryRoot.isEmpty())
        setup.libraryRoot = folder.file("Library");
    if (setup.settingsPath.isEmpty())
        setup.settingsPath = folder.file("settings.json");
    return std::make_unique<AppDelegate>(setup);
}

QColor rootColourAt(QScreen* screen, double fx, double fy)
{
    const QImage shot = screen->grabWindow(0).toImage();
    if (shot.isNull())
        return {};
    // The fractions are cut to whole pixels: 0.5 of a shot 1920 wide is column 960. They must stay
    // below 1, since 1.0 gives the column just past the last one.
    return shot.pixelColor(int(shot.width() * fx), int(shot.height() * fy));
}

bool near(const QColor& actual, const QColor& expected, int tolerance)
{
    // Each channel is compared alone and alpha is ignored. With a tolerance of 40, an expected red
    // of 200 takes 160 to 240.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QString makeStill(const TempFolder& folder, const QString& name, const QColor& colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder.file(name);
    image.save(path);
    return path;
}

QString makeClip(const TempFolder& folder, const QString& name, const QString& colour, double seconds)
{
    const QString path = folder.file(name);
    const bool made = test::makeMedia(
        path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("color=c=%1:size=320x180:rate=30").arg(colour), QStringLiteral("-t"),
               QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    return made ? path : QString();
}

int countContaining(const QStringList& lines, const QString& text)
{
    return int(
        std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); }));
}

QStringList capturedOutput(const std::function<void()>& body)
{
    char name[] = "/tmp/tavimora-stdout-XXXXXX";
    const int fd = ::mkstemp(name);
    // Text already buffered belongs to the real output; without this flush it would end up in the
    // file.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    body();
    // What the body printed may still sit in the buffer and has to reach the file before the
    // descriptor is switched back.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    QFile file(QString::fromLocal8Bit(name));
    file.open(QIODevice::ReadOnly);
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    file.remove();
    // Output that ends in a newline leaves an empty last piece: "a\nb\n" splits into "a", "b" and
    // "". Empty output splits into a single "", so the result is an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

OpenerStandIn::OpenerStandIn(const QByteArray& body) : m_path(qgetenv("PATH"))
{
    const QString script = m_folder.write("xdg-open", "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
    // The folder goes in front of the old value: the script is found first, while other programs
    // are still found as before.
    qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_path);
}

OpenerStandIn::~OpenerStandIn()
{
    qputenv("PATH", m_path);
}

bool dropUrls(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // A refused drag ends here, because a widget that does not accept the enter event gets no drop
    // from a real drag either.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

StartedCopy::StartedCopy(const QString& program, const TempFolder& folder)
    : savers(folder.file("ScreenSavers"))
{
    folder.write("ScreenSavers/Tavimora.saver/Info.json", "{\"CFBundleVersion\": \"0\"}");
    // Both files are planted before the start, so the program already finds build 0 with the
    // content "old" when it first looks.
    folder.write("ScreenSavers/Tavimora.saver/libTavimoraSaver.so", "old");
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Connected before the start, so no early output goes by unread.
    QObject::connect(&process, &QProcess::readyRead, [this] { m_output += process.readAll(); });
    process.start(program, {"--settings", folder.file("settings.json"), "--library", folder.file("Library"),
                            "--state", folder.file("state.json"), "--screen-savers", savers});
}

bool StartedCopy::saw(const QString& text)
{
    return waitUntil([&] { return output().contains(text); }, 60000);
}

}
