#include "DesktopOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace tavimora::DesktopOpener {

void open(const QString& target, std::function<void(bool opened)> done, int answerLimitMs)
{
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](bool opened) {
        if (std::exchange(*answered, true))
            return;
        if (done)
            done(opened);
    };

    // xdg-open says with its exit status whether anything opened the target; the toolkit's launcher only
    // says whether the opener started, so it is asked only where there is no xdg-open.
    const bool web = target.contains(QStringLiteral("://"));
    // Absolute, so that no file name can read as one of the opener's options.
    const QString asked = web ? target : QFileInfo(target).absoluteFilePath();
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        answer(QDesktopServices::openUrl(web ? QUrl(target) : QUrl::fromLocalFile(asked)));
        return;
    }

    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({asked});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int code, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, answer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         answer(false);
                         process->deleteLater();
                     });
    // The opener of a bare X session waits for the program it started: still running means it found one.
    QTimer::singleShot(answerLimitMs, process, [answer]() { answer(true); });
    process->start();
}

}
