/*
 * Puts together one-line descriptions of the application and of the computer. Each line is made in
 * two steps: one function collects values from build macros, sysconf and system files, and a
 * second one formats them from its arguments alone. A value that cannot be read becomes a fallback
 * word or a zero instead of an error, so the line keeps its shape.
 */
#include "MachineSummary.h"

#include <QFile>
#include <QLocale>
#include <QSysInfo>

#include <unistd.h>

namespace tavimora::MachineSummary {

namespace {

// Missing, unreadable and blank files all give nullopt, so a caller needs only one fallback. Text
// ends at the first zero byte, and the trim takes off the trailing newline.
std::optional<QString> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(4096);
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString systemName()
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (!line.startsWith("PRETTY_NAME="))
                continue;
            // 12 is the length of `PRETTY_NAME=`.
            QString value = QString::fromUtf8(line.mid(12)).trimmed();
            // Quotes go only as a matching pair; the length check keeps a lone quote from counting
            // as both ends.
            if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\'')) &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                return value;
        }
    }
    return QSysInfo::prettyProductName();
}

}

QString appVersion()
{
#ifdef TAVIMORA_VERSION
    const QString version = QStringLiteral(TAVIMORA_VERSION);
#else
    const QString version;
#endif
#ifdef TAVIMORA_BUILD_NUMBER
    const QString build = QStringLiteral(TAVIMORA_BUILD_NUMBER);
#else
    const QString build;
#endif
    return describeVersion(version, build);
}

QString describeVersion(const QString& version, const QString& build)
{
    QString text = version.isEmpty() ? QStringLiteral("unknown") : version;
    if (!build.isEmpty())
        text += QStringLiteral(" (") + build + u')';
    return text;
}

QString system()
{
    // sysconf gives -1 for a value it cannot tell; below, that becomes one core or zero bytes. The
    // page count is widened before multiplying, so a 32-bit long does not overflow.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return describeSystem(systemName(), readSmallFile(QStringLiteral("/sys/class/dmi/id/product_name")),
                          QSysInfo::currentCpuArchitecture(), cores > 0 ? cores : 1,
                          pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0);
}

QString describeSystem(const QString& systemName, const std::optional<QString>& model,
                       const QString& architecture, qint64 cores, qint64 memoryBytes)
{
    return QString(systemName + u"   " + model.value_or(QStringLiteral("unknown machine")) + u", " +
                   architecture + u", " + QString::number(cores) + u" cores, " + formatMemory(memoryBytes));
}

QString formatMemory(qint64 bytes)
{
    struct Unit
    {
        const char* name;
        int fractionDigits;
    };
    static constexpr Unit units[] = {{"bytes", 0}, {"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}};
    double value = double(qMax<qint64>(bytes, 0));
    int unit = 0;
    // 17179869184 bytes are divided three times and become 16 GB. The last unit is never left,
    // however large the value.
    while (value >= 1024.0 && unit + 1 < int(std::size(units))) {
        value /= 1024.0;
        ++unit;
    }
    QString number = QLocale::c().toString(value, 'f', units[unit].fractionDigits);
    // Zeros are cut only behind a decimal point: "16.00" becomes "16", while "500" stays whole.
    if (number.contains(u'.')) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return QString(number + u' ' + QLatin1String(units[unit].name));
}

}
