#include "Desktop/ScreenName.h"

namespace tavimora {

QString screenName(const QString& edidName, const QString& outputName, qsizetype index,
                   const QList<QString>& allOutputNames)
{
    const QString monitor = edidName.trimmed();
    if (!monitor.isEmpty())
        return monitor;
    const QString output = outputName.trimmed();
    if (!output.isEmpty() && allOutputNames.count(outputName) <= 1)
        return output;
    return QStringLiteral("Screen ") + QString::number(index + 1);
}

double bottomEdgeUpward(double top, double height, double firstTop, double firstHeight)
{
    return (firstTop + firstHeight) - (top + height);
}

}
