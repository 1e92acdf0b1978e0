/*
 * Shows one web page in a small window and lets a test drive it. After open() has made and loaded
 * the page, eval() and waitForTitle() run the event loop until the page answers or time runs out,
 * while its notes gather in one list.
 */
#include "WebTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace tavimora::webtest {

Stage::Stage() : window(std::make_unique<QQuickWindow>())
{
    window->setColor(Qt::black);
    window->resize(320, 240);
    container = new QQuickItem(window->contentItem());
    container->setSize(QSizeF(320, 240));
    window->show();
    waitFor([this] { return window->isExposed(); }, 5000);
}

Stage::~Stage()
{
    // The page fills an item inside the window, so it is torn down and released while that item
    // still exists.
    if (page)
        page->tearDown();
    page.reset();
    window.reset();
    // Let the page's view and profile go before the next test starts its own.
    pump(50);
}

bool Stage::open(const QString& entry, bool allowNetwork)
{
    page = std::make_unique<WebWallpaper>(folder.file(entry), allowNetwork);
    // Set before load(), so notes sent during loading are kept too.
    page->onNote = [this](const QString& line) { notes << line; };
    page->install(container);
    page->load();
    return waitFor([this] { return page->isLoaded(); });
}

QVariant Stage::eval(const QString& script, int milliseconds)
{
    struct Answer
    {
        bool done = false;
        QVariant value;
    };
    // Shared with the callback, since an answer that comes after the time-out is still written
    // here once eval() has returned.
    auto answer = std::make_shared<Answer>();
    page->runScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    waitFor([&] { return answer->done; }, milliseconds);
    return answer->value;
}

QString Stage::title() const
{
    return page && page->webView() ? page->webView()->property("title").toString() : QString();
}

bool Stage::waitForTitle(const QString& title, int milliseconds)
{
    return waitFor([&] { return this->title() == title; }, milliseconds);
}

bool Stage::hasNote(const QString& start) const
{
    return countNotes(start) > 0;
}

int Stage::countNotes(const QString& start) const
{
    int count = 0;
    for (const QString& line : notes)
        count += line.startsWith(start) ? 1 : 0;
    return count;
}

}
