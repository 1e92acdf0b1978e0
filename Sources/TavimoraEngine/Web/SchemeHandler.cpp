#include "Web/SchemeHandler.h"

#include "Web/WebWallpaper.h"

#include "Rendering/WebSandbox.h"
#include "Support/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

// A file read through an open descriptor with some bytes put in front of part of it: the first
// `headLength` bytes of the file are replaced by `head`. Random access, so the engine may ask for ranges.
class PrefixedFile : public QIODevice
{
public:
    PrefixedFile(std::unique_ptr<QFile> file, QByteArray head, qint64 headLength)
        : m_file(std::move(file)), m_head(std::move(head)), m_headLength(headLength)
    {
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_head.size() + (m_file->size() - m_headLength); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        qint64 done = 0;
        if (at < m_head.size()) {
            done = std::min<qint64>(maxSize, m_head.size() - at);
            memcpy(data, m_head.constData() + at, size_t(done));
        }
        if (done < maxSize) {
            const qint64 fileAt = at + done - m_head.size() + m_headLength;
            if (!m_file->seek(fileAt))
                return done > 0 ? done : -1;
            const qint64 got = m_file->read(data + done, maxSize - done);
            if (got < 0)
                return done > 0 ? done : -1;
            done += got;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<QFile> m_file;
    QByteArray m_head;
    qint64 m_headLength = 0;
};

// The path of what an open descriptor really is, links followed, as the kernel sees it.
QString realPathOf(int descriptor)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + QString::number(descriptor));
}

bool isRegularFile(int descriptor)
{
    struct stat info;
    return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

// Without O_NONBLOCK a named pipe in the folder (or one a link leads to) would hold the page, and with it
// the whole application, until something writes to it; a terminal must not become ours either.
std::unique_ptr<QFile> openForReading(const QString& path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return nullptr;
    }
    return file;
}

constexpr qint64 kHeadBytes = 4096;

}

SchemeHandler::SchemeHandler(const QString& root, bool allowNetwork, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_root(root), m_allowNetwork(allowNetwork)
{
}

QByteArray SchemeHandler::policyElement()
{
    return QByteArrayLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
           WebSandbox::contentSecurityPolicy + QByteArrayLiteral("\">");
}

qsizetype SchemeHandler::policyInsertionPoint(const QByteArray& head)
{
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return 2;
    const qsizetype start = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype at = start;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\n' || head[at] == '\r' ||
                                head[at] == '\f'))
        ++at;
    // Only a doctype that comes first may stay before the policy: it ends at its first ">" and carries no
    // script. A comment may not: the parser's idea of where it ends ("<!-->" ends at once) is not ours
    // to guess.
    if (head.mid(at, 9).toLower() != "<!doctype")
        return start;
    const qsizetype close = head.indexOf('>', at);
    return close < 0 ? start : close + 1;
}

QByteArray SchemeHandler::policyElementFor(const QByteArray& head)
{
    const QByteArray element = policyElement();
    // A byte-order mark decides the document's encoding over anything we say: the element must be
    // written in it, or it would read as text.
    const bool little = head.startsWith("\xFF\xFE");
    if (!little && !head.startsWith("\xFE\xFF"))
        return element;
    QByteArray wide;
    wide.reserve(element.size() * 2);
    for (const char c : element) {
        if (little)
            wide.append(c).append('\0');
        else
            wide.append('\0').append(c);
    }
    return wide;
}

SchemeHandler::Answer SchemeHandler::answer(const QUrl& url)
{
    const QString requestPath = url.path(QUrl::FullyEncoded);
    Answer result;
    auto blocked = [&] {
        if (m_owner)
            m_owner->recordBlocked(requestPath);
        result.status = Status::forbidden;
        result.contentType = "text/plain";
        return std::move(result);
    };
    auto notFound = [&] {
        if (m_owner)
            m_owner->recordRequest(false);
        result.status = Status::notFound;
        result.contentType = "text/plain";
        return std::move(result);
    };

    if (url.host().isEmpty() || url.host() != QLatin1String(WebSandbox::mappedHost))
        return blocked();
    const std::optional<QString> candidate = WebSandbox::resolveWithinRoot(m_root, requestPath);
    if (!candidate)
        return blocked();

    // Opened first and judged by what was opened, so that a link swapped in between cannot lead out.
    std::unique_ptr<QFile> file = openForReading(*candidate);
    if (!file)
        return notFound();
    const QString real = realPathOf(file->handle());
    const QString realRoot = QFileInfo(m_root).canonicalFilePath();
    if (real.isEmpty() || realRoot.isEmpty() || !Paths::isInside(realRoot, real, true))
        return blocked();
    if (!isRegularFile(file->handle()))
        return notFound();

    result.status = Status::ok;
    result.path = real;
    result.contentType = WebSandbox::contentType(*candidate).toUtf8();
    result.withPolicy = !m_allowNetwork && WebSandbox::isHtmlDocument(*candidate);
    if (result.withPolicy) {
        const QByteArray head = file->read(kHeadBytes);
        const qsizetype at = policyInsertionPoint(head);
        QByteArray prefixed = head.left(at) + policyElementFor(head) + head.mid(at);
        auto body = std::make_unique<PrefixedFile>(std::move(file), std::move(prefixed), head.size());
        body->open(QIODevice::ReadOnly);
        result.body = std::move(body);
    } else {
        result.body = std::move(file);
    }
    if (m_owner)
        m_owner->recordRequest(result.withPolicy);
    return result;
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (!url.isValid() || url.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    Answer a = answer(url);
    switch (a.status) {
    case Status::ok: {
        // Qt 6.4 cannot send a status or headers with a reply: refusals are failures of the request.
        QIODevice* body = a.body.release();
        connect(job, &QObject::destroyed, body, &QObject::deleteLater);
        job->reply(a.contentType, body);
        break;
    }
    case Status::notFound:
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        break;
    case Status::forbidden:
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        break;
    }
}

}
