#include "App/Jsonc.h"

namespace tavimora::Jsonc {

namespace {

// The position of the line end that closes a line comment starting at `from`: the next line feed,
// or a carriage return directly followed by one. -1 when there is none.
qsizetype lineEnd(const QString& text, qsizetype from)
{
    const qsizetype n = text.size();
    for (qsizetype i = from; i < n; ++i) {
        if (text[i] == u'\n')
            return i;
        if (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            return i;
    }
    return -1;
}

// Whether the first character after `from` that is not white space or part of a comment closes an
// object or an array.
bool closesNext(const QString& text, qsizetype from)
{
    const qsizetype n = text.size();
    qsizetype i = from;
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'/') {
            const qsizetype end = lineEnd(text, i + 2);
            if (end < 0)
                return false;
            i = end;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const qsizetype close = text.indexOf(QStringLiteral("*/"), i + 2);
            if (close < 0)
                return false;
            i = close + 2;
        } else {
            return c == u'}' || c == u']';
        }
    }
    return false;
}

}

QString strip(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    bool inString = false;
    bool escaped = false;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (inString) {
            out.append(c);
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            ++i;
            continue;
        }
        if (c == u'"') {
            out.append(c);
            inString = true;
            ++i;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'/') {
            const qsizetype end = lineEnd(text, i + 2);
            if (end < 0)
                break;
            i = end;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const qsizetype close = text.indexOf(QStringLiteral("*/"), i + 2);
            out.append(u' ');
            if (close < 0)
                break;
            i = close + 2;
        } else if (c == u',') {
            if (!closesNext(text, i + 1))
                out.append(c);
            ++i;
        } else {
            out.append(c);
            ++i;
        }
    }
    return out;
}

}
