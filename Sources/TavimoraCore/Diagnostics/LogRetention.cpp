#include "Diagnostics/LogRetention.h"

namespace tavimora::LogRetention {

QStringList expired(const QList<Entry>& files, qint64 keepDays, const QDateTime& now)
{
    QStringList names;
    // Past a million years the multiplication would overflow; nothing is that old anyway.
    if (keepDays < 0 || keepDays > 365'000'000)
        return names;
    const QDateTime cutoff = now.addSecs(-keepDays * 86400);
    for (const Entry& file : files)
        if (file.written.isValid() && file.written < cutoff)
            names.append(file.name);
    return names;
}

}
