#include "Screenshots.h"

#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <iostream>

namespace tavimora::test {

void saveGrabOnFailure(QWidget& widget, const QString& name)
{
    if (!::testing::Test::HasFailure())
        return;
    // Made once, on the first failure, and kept: tests running side by side never write over each other.
    static const QString folder = [] {
        QTemporaryDir made(QDir::temp().filePath(QStringLiteral("tavimora-grabs-XXXXXX")));
        made.setAutoRemove(false);
        return made.isValid() ? made.path() : QString();
    }();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (folder.isEmpty() || !widget.grab().save(path))
        std::cerr << "could not keep a picture of the failed test as " << path.toStdString() << '\n';
    else
        std::cerr << "picture of the failed test: " << path.toStdString() << '\n';
}

}
