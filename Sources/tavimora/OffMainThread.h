#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace tavimora {

// Runs `work` on a thread of its own and hands its result to `apply` on the main thread, unless the
// owner is gone by then. A thread of its own, not the pool: the pool may be busy reading imports.
template <class Work, class Apply> void offMainThread(QObject* owner, Work work, Apply apply)
{
    QPointer<QObject> guard(owner);
    QThread* thread = QThread::create([guard, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            qApp,
            [guard, apply = std::move(apply), result = std::move(result)]() mutable {
                if (guard)
                    apply(std::move(result));
            },
            Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}
