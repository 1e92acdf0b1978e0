#include "SaverTestSupport.h"

#include "TestSupport.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

namespace tavimora::test {

namespace {

QMutex linesLock;
QStringList collected;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "com.pelno.tavimora.screensaver") {
        QMutexLocker lock(&linesLock);
        collected.append(message);
    }
    if (previous)
        previous(type, context, message);
}

}

SaverLines::SaverLines()
{
    clear();
    previous = qInstallMessageHandler(collect);
}

SaverLines::~SaverLines()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}

QStringList SaverLines::lines() const
{
    QMutexLocker lock(&linesLock);
    return collected;
}

int SaverLines::count(const QString& part) const
{
    int n = 0;
    for (const QString& line : lines())
        n += line.contains(part) ? 1 : 0;
    return n;
}

void SaverLines::clear()
{
    QMutexLocker lock(&linesLock);
    collected.clear();
}

QString writeStill(const TempFolder& folder, const QString& name, const QColor& colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder.file(name);
    image.save(path);
    return path;
}

SaverContent stillContent(const QString& path)
{
    return SaverContent(WallpaperKind::image, path, std::nullopt, FitMode::fill);
}

SaverPlan planAt(int secondsAfter)
{
    SaverPlan plan;
    plan.written = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC).addSecs(secondsAfter);
    return plan;
}

bool near(const QColor& actual, const QColor& expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

}
