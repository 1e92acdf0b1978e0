/*
 * Keeps the browser's observable state. Each setter stores the new value before it emits, so a
 * slot that reads the getter sees the new state, and setting an equal value emits nothing.
 */
#include "Model/YouTubeBrowser.h"

namespace tavimora {

YouTubeBrowser::YouTubeBrowser(QObject* parent) : QObject(parent) {}

YouTubeBrowser::~YouTubeBrowser() = default;

void YouTubeBrowser::setOpen(bool open)
{
    if (m_isOpen == open)
        return;
    m_isOpen = open;
    Q_EMIT isOpenChanged();
}

void YouTubeBrowser::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void YouTubeBrowser::setVideoURL(const std::optional<QString>& url)
{
    // Compares whole optionals: going from no link to an empty string still counts as a change.
    if (m_videoURL == url)
        return;
    m_videoURL = url;
    Q_EMIT videoURLChanged();
}

void YouTubeBrowser::setCanGoBack(bool canGoBack)
{
    if (m_canGoBack == canGoBack)
        return;
    m_canGoBack = canGoBack;
    Q_EMIT canGoBackChanged();
}

}
