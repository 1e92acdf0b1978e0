/*
 * Compares each thermal zone's current temperature with the lowest of its own usable trip points
 * and stops at the first zone that has reached it. Files that are missing, unreadable or not
 * numeric come back as an empty optional, so they drop out of the comparison instead of counting
 * as zero.
 */
#include "System/ThermalZones.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace tavimora::ThermalZones {

namespace {

QByteArray readLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readLine(64).trimmed();
}

std::optional<qint64> readNumber(const QString& path)
{
    bool ok = false;
    const qint64 value = readLine(path).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}

bool serious(const QString& root)
{
    const QStringList zones = QDir(root).entryList({QStringLiteral("thermal_zone*")},
                                                   QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& zone : zones) {
        const QString folder = root + QLatin1Char('/') + zone + QLatin1Char('/');
        const std::optional<qint64> temperature = readNumber(folder + QStringLiteral("temp"));
        if (!temperature)
            continue;
        std::optional<qint64> lowest;
        // Trip points are numbered from 0 without gaps, so the first missing type file ends the
        // list.
        for (int n = 0;; ++n) {
            const QString trip = folder + QStringLiteral("trip_point_%1_").arg(n);
            if (!QFile::exists(trip + QStringLiteral("type")))
                break;
            const QByteArray type = readLine(trip + QStringLiteral("type"));
            if (type != "passive" && type != "hot")
                continue;
            const std::optional<qint64> at = readNumber(trip + QStringLiteral("temp"));
            // Drivers mark unused trip points with 0 or the lowest integer; they are not limits.
            if (!at || *at <= 0)
                continue;
            if (!lowest || *at < *lowest)
                lowest = at;
        }
        // With passive at 95000 and hot at 105000, lowest is 95000, and a temperature of 95000
        // already counts.
        if (lowest && *temperature >= *lowest)
            return true;
    }
    return false;
}

}
