/*
 * Works out from the text of a preferences file whether it would run our saver and after how many
 * idle seconds. resources() turns the text into a map of keys to values, program() cuts each
 * listed entry down to a bare command name, and parse() compares those names with hostProgram() as
 * the mode demands. read() adds only the file access. Values that can't be understood leave the
 * defaults: not chosen, no timeout.
 */
#include "Screensaver/XScreenSaverPrefs.h"

#include <QFile>
#include <QMap>
#include <QStringList>

namespace tavimora {

namespace {

// "key: value" lines; a line ending in a backslash continues on the next one.
QMap<QString, QString> resources(const QString& text)
{
    QMap<QString, QString> values;
    QString pending;
    for (const QString& raw : text.split(u'\n')) {
        QString line = pending + raw;
        if (line.endsWith(u'\\')) {
            line.chop(1);
            pending = line;
            continue;
        }
        pending.clear();
        if (line.trimmed().startsWith(u'#') || line.trimmed().startsWith(u'!'))
            continue;
        // The first colon ends the key, so "timeout: 0:10:00" keeps "0:10:00" whole.
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0)
            continue;
        // A repeated key replaces the earlier value: the last one wins.
        values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return values;
}

struct Program
{
    // Counts only in the random modes; one-program mode runs its selection regardless.
    bool enabled = true;
    QString name;
};

// One entry of "programs": an optional "-" (disabled), an optional visual ("GL:"), an optional quoted
// title, then the command line.
Program program(QString entry)
{
    Program result;
    entry = entry.trimmed();
    if (entry.startsWith(u'-')) {
        result.enabled = false;
        entry = entry.mid(1).trimmed();
    }
    const qsizetype colon = entry.indexOf(u':');
    // A space or quote before the colon means it belongs to the title or the arguments, so nothing
    // is cut.
    if (colon > 0 && !entry.left(colon).contains(u' ') && !entry.left(colon).contains(u'"'))
        entry = entry.mid(colon + 1).trimmed();
    if (entry.startsWith(u'"')) {
        const qsizetype close = entry.indexOf(u'"', 1);
        // A title that never closes leaves an empty name, which matches nothing.
        entry = close < 0 ? QString() : entry.mid(close + 1).trimmed();
    }
    const QString command = entry.section(u' ', 0, 0, QString::SectionSkipEmpty);
    // "/usr/bin/tavimora-saver -root" gives "tavimora-saver".
    result.name = command.section(u'/', -1);
    return result;
}

// "H:MM:SS" (or "M:SS") counts seconds; a bare number counts minutes. A timeout whose seconds do not fit
// a 64-bit count is as good as none.
std::optional<qint64> seconds(const QString& value)
{
    const QStringList parts = value.split(u':');
    qint64 total = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const qint64 number = part.trimmed().toLongLong(&ok);
        if (!ok || number < 0)
            return std::nullopt;
        // Each part shifts the earlier ones up by sixty: "0:10:30" runs 0, 10, 630.
        if (__builtin_mul_overflow(total, qint64(60), &total) ||
            __builtin_add_overflow(total, number, &total))
            return std::nullopt;
    }
    // "5" stands at 5 here and becomes 300.
    if (parts.size() == 1 && __builtin_mul_overflow(total, qint64(60), &total))
        return std::nullopt;
    return total;
}

}

XScreenSaverPrefs XScreenSaverPrefs::parse(const QString& text)
{
    const QMap<QString, QString> values = resources(text);
    XScreenSaverPrefs prefs;
    if (values.contains(QStringLiteral("timeout")))
        prefs.idleSeconds = seconds(values.value(QStringLiteral("timeout")));
    QList<Program> programs;
    for (const QString& entry : values.value(QStringLiteral("programs")).split(QStringLiteral("\\n")))
        if (!entry.trimmed().isEmpty())
            programs.append(program(entry));
    const QString mode = values.value(QStringLiteral("mode"));
    if (mode == QLatin1String("one")) {
        bool ok = false;
        const int selected = values.value(QStringLiteral("selected")).toInt(&ok);
        // The index counts from zero over the non-empty entries, and the range checks must precede
        // the lookup.
        prefs.chosen =
            ok && selected >= 0 && selected < programs.size() && programs[selected].name == hostProgram();
    } else if (mode == QLatin1String("random") || mode == QLatin1String("random-same")) {
        for (const Program& p : programs)
            prefs.chosen = prefs.chosen || (p.enabled && p.name == hostProgram());
    }
    return prefs;
}

XScreenSaverPrefs XScreenSaverPrefs::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 4 MiB; anything beyond that is ignored.
    return parse(QString::fromUtf8(file.read(4 << 20)));
}

}
