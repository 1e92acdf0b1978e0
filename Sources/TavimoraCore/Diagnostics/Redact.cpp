#include "Diagnostics/Redact.h"

#include "App/Jsonc.h"
#include "Support/Json.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tavimora::Redact {

namespace {

// The subject is checked for valid UTF-16 once, in secrets(): PCRE's own check on every call reads
// the rest of the text each time, which made a long log quadratic in its number of matches.
constexpr auto kChecked = QRegularExpression::DontCheckSubjectStringMatchOption;

// The words a credential's name ends in (refreshToken, client_secret, X-Api-Key, private_key).
constexpr char kCredentialWord[] =
    R"re((?:api[_-]?key|(?:access|private|secret)[_-]?key|token|secret|password|passwd|pwd))re";

QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    // Compiling now keeps later matching read-only, so threads can share the pattern.
    expression.optimize();
    return expression;
}

// Beyond the two patterns above: password parameters of any length (a short password is still a
// password), quoted or not.
const QRegularExpression& passwordParameter()
{
    static const QRegularExpression expression = compiled(QStringLiteral(R"re((?:password|passwd|pwd)=)re"));
    return expression;
}

// A password written as a field, "password: x" (a YAML line, a prompt, a header-like log), quoted or
// not. A JSON key ends in a quote before its colon and is left to the JSON pattern.
const QRegularExpression& passwordField()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re((?:password|passwd|pwd)[ \t]*:[ \t]*)re"));
    return expression;
}

// A password parameter whose equals sign is percent-encoded, as in a query string carried inside
// another address.
const QRegularExpression& encodedPasswordParameter()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re((?:password|passwd|pwd)%3D)re"));
    return expression;
}

// An API key parameter of an address, whatever the length or the spelling of its value.
const QRegularExpression& addressKeyParameter()
{
    static const QRegularExpression expression = compiled(QStringLiteral(R"re([?&;]api[_-]?key=)re"));
    return expression;
}

// A parameter named like a credential loses its whole value, whatever its characters or length:
// tokens hold slashes, plus signs and percent escapes. The name must start a word, so "keyframes=" or
// "zipcode=" are left alone. The pattern ends where the value starts (see ValueRule::parameter).
const QRegularExpression& namedParameter()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?<![A-Za-z0-9])(?:(?:access|refresh|id)[_-]?token|client[_-]?secret|api[_-]?key|token|secret|)re"
        R"re((?:access|private|secret)[_-]?key|)re"
        R"re(password|passwd|pwd|key|code|sig|signature|session(?:[_-]?id)?|auth|authorization|)re"
        // The signatures of links people paste: a chat attachment's "hm", a video's "oh" and "_nc_ohc", a
        // shared file's "authkey", a video server's "lsig", an "hmac" in a query (in a path, see
        // signedParameter).
        R"re(hm|oh|_nc_ohc|authkey|lsig|(?<!~)hmac)=)re"));
    return expression;
}

// A parameter of a query ("?name=", "&name=") or of a token written into a path ("~name=", as in
// "exp=1~acl=%2F*~hmac=…/clip.mp4"), whatever its name: its value goes unless its name says what a link
// shows or it reads as harmless (see looksSigned). The pattern ends where the value starts (see
// ValueRule::signature).
const QRegularExpression& signedParameter()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re((?<=[?&~])(?<name>[A-Za-z0-9_.\-\[\]%+:!$*,;()@]{1,64})=)re"));
    return expression;
}

// The same names written as a field, "token: x", "X-Api-Key: x", "secret = x". Only the names that
// cannot be anything but a credential: "code: 1" or "session: ended" are ordinary words in a log.
const QRegularExpression& namedField()
{
    static const QRegularExpression expression = compiled(
        QStringLiteral(R"re((?<![A-Za-z0-9_\-])[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
        QStringLiteral(R"re((?:[ \t]*:[ \t]*|[ \t]+=[ \t]*|=[ \t]+))re"));
    return expression;
}

// The segment after a credential's name in an address's path, "/token/VALUE", "/api_key/VALUE", also
// where the name's segment carries parameters ("/token;v=1/VALUE") or backslashes part the path (a
// Windows path "C:\Pictures\token\VALUE"). Only names that say nothing but "credential": "/code/",
// "/session/" or "/secret/" are ordinary folders. The pattern ends after the name (see
// ValueRule::segment); only an address is read this way (see AddressRuns).
const QRegularExpression& pathSegment()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re((?<![A-Za-z0-9_.\-])(?:(?:(?:access|refresh|id|auth)[_-]?)?token|)re"
                                R"re((?:api|access|private|secret)[_-]?key|client[_-]?secret)(?=[/\\;]))re"));
    return expression;
}

// Authorization headers, also as a JSON member, plain or inside an escaped JSON string, as header
// maps get logged.
const QRegularExpression& authorizationHeader()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re(Authorization(?:\\?")?\s*:\s*(?:\\?")?(?:Bearer|Basic|Token)\s+(?<value>[A-Za-z0-9\-._~+/]+=*))re"));
    return expression;
}

// Cookie and Set-Cookie header values, up to the end of the line or of the quoted header.
const QRegularExpression& cookieHeader()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re(Cookie(?:\\?")?[ \t]*:[ \t]*(?:\\?")?)re"));
    return expression;
}

// The password of user:password@host in a URL. The password may hold unencoded at signs and colons:
// the host follows the last at sign of the authority.
const QRegularExpression& urlPassword()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@:]*:(?<value>[^\s/?#]+)@)re"));
    return expression;
}

// Downloader command lines: the word after an option that carries a password.
const QRegularExpression& passwordOption()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re(--(?:[a-z][a-z\-]*-)?password(?:=|\s+))re"));
    return expression;
}

// The word after an option that carries a cookie file or a header (which may be an Authorization or
// Cookie header). The downloader's own advice names these options in a sentence ("or --cookies for the
// authentication"), where the next word is prose, not a value (see ValueRule::optionWord).
const QRegularExpression& fileOrHeaderOption()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re(--(?:[a-z][a-z\-]*-)?(?:cookies|add-header)(?:=|\s+))re"));
    return expression;
}

// A credential member of JSON that sits escaped inside a JSON string: {\"password\":\"x\"}. The pattern
// ends where the value starts (see ValueRule::escapedJson).
const QRegularExpression& escapedJsonCredential()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re(\\"[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
                 QStringLiteral(R"re(\\"\s*:\s*\\")re"));
    return expression;
}

const QRegularExpression& placeholder()
{
    static const QRegularExpression expression = compiled(QStringLiteral(R"re(^"<set, \d+ chars>"$)re"));
    return expression;
}

const QString kRedacted = QStringLiteral("<redacted>");

struct Span
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString replacement;
};

// The first of the named groups that took part in the match.
void addValueSpan(std::vector<Span>& spans, const QRegularExpressionMatch& m)
{
    for (const auto group : {u"value", u"dq", u"sq", u"eq"}) {
        if (m.hasCaptured(group) && m.capturedLength(group) > 0) {
            spans.push_back({m.capturedStart(group), m.capturedEnd(group), kRedacted});
            return;
        }
    }
}

// Every match, also those that begin inside an earlier one: an unclosed quote before a credential
// must not hide the credential's own start from the pattern.
template <class Found>
void eachMatch(const QString& text, const QRegularExpression& expression, Found&& found)
{
    for (qsizetype from = 0; from < text.size();) {
        const QRegularExpressionMatch m =
            expression.match(text, from, QRegularExpression::NormalMatch, kChecked);
        if (!m.hasMatch())
            return;
        found(m);
        from = m.capturedStart() + 1;
    }
}

// How the value after a pattern's name runs. The patterns find only names and separators (short), and
// a value is read here, by hand, in one pass: a pattern that repeats a group per character of a long
// value gives up past some tens of thousands of characters, and what it then kept was the value.
enum class ValueRule {
    // The pattern's own groups hold the value (values that cannot hold the pattern's name).
    groups,
    // A quoted value, else a run up to white space, "&", "#", a quote or a backslash before a quote.
    parameter,
    // A quoted value, else a run up to white space, a quote, "<", ">", ",", ";", "&" or a backslash
    // before a quote.
    field,
    // The rest of an escaped JSON string, up to its closing \".
    escapedJson,
    // The next segment of an address's path that says something (see Segments).
    segment,
    // A closed quoted value, else a run up to white space, "&", "#", a quote, "<" or ">".
    password,
    // A closed quoted value, else a run up to white space, a quote, "<", ">", ",", ";" or "&".
    passwordField,
    // A run up to white space, "&", "#", a quote, "<" or ">".
    run,
    // A header's value, up to the end of its line, a double quote or a backslash.
    header,
    // An option's word: a closed quoted value, else a word that starts with no quote.
    word,
    // The same, but a word of a sentence after a space ("for", "instead.") is no value: a cookie file
    // or a header is never one of these.
    optionWord,
    // A query's run up to white space, "&", "#", a quote, "<" or ">"; a path token's ("~name=") also up
    // to "/", a backslash, "~", "?" or ";". It goes unless it is known to be harmless (see looksSigned).
    signature,
};

struct Pattern
{
    const QRegularExpression* expression;
    ValueRule rule;
};

// A value found after a name: `matched` when a form of value was there at all (an empty quoted value
// counts: it stops the search for another form, as it did for the pattern it replaced).
struct Value
{
    bool matched = false;
    qsizetype start = 0;
    qsizetype end = 0;
};

// White space as the patterns' \s reads it: ASCII only.
bool isBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool isLineEnd(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

// A value in double quotes runs whole to its closing quote (an escaped quote stays inside), one in
// escaped quotes inside escaped JSON to the next escaped quote, one in single quotes to the next; an
// unclosed one to the end of its line.
Value quotedValue(const char16_t* s, qsizetype n, qsizetype at)
{
    if (at < n && s[at] == u'"') {
        qsizetype i = at + 1;
        while (i < n && s[i] != u'"' && !isLineEnd(s[i])) {
            if (s[i] == u'\\') {
                if (i + 1 >= n || isLineEnd(s[i + 1]))
                    break;
                ++i;
            }
            ++i;
        }
        if (i < n && s[i] == u'\\')
            ++i;
        return {true, at + 1, i};
    }
    if (at + 1 < n && s[at] == u'\\' && s[at + 1] == u'"') {
        qsizetype i = at + 2;
        while (i < n && s[i] != u'"' && !isLineEnd(s[i])) {
            if (s[i] == u'\\') {
                if (i + 1 >= n || s[i + 1] == u'"' || isLineEnd(s[i + 1]))
                    break;
                ++i;
            }
            ++i;
        }
        return {true, at + 2, i};
    }
    if (at < n && s[at] == u'\'') {
        qsizetype i = at + 1;
        while (i < n && s[i] != u'\'' && !isLineEnd(s[i]))
            ++i;
        return {true, at + 1, i};
    }
    return {};
}

// A value in double or single quotes with no escapes, which must be closed; none for anything else.
Value closedQuotedValue(const char16_t* s, qsizetype n, qsizetype at)
{
    if (at >= n || (s[at] != u'"' && s[at] != u'\''))
        return {};
    for (qsizetype i = at + 1; i < n; ++i)
        if (s[i] == s[at])
            return {true, at + 1, i};
    return {};
}

// Where the run of characters that are not stops, from `at`, ends. A backslash before a double quote
// ends it too when `backslashQuote`. A run found before and reaching past `at` ends where it ended: a
// text of names each followed by the next ("token=token=…") is read once, not once a name.
struct Runs
{
    qsizetype start = -1;
    qsizetype end = -1;

    qsizetype endOf(const char16_t* s, qsizetype n, qsizetype at, QStringView stops, bool backslashQuote)
    {
        if (at > start && at < end)
            return end;
        qsizetype i = at;
        while (i < n && !isBlank(s[i]) && !stops.contains(QChar(s[i]))) {
            if (backslashQuote && s[i] == u'\\' && i + 1 < n && s[i + 1] == u'"')
                break;
            ++i;
        }
        start = at;
        end = i;
        return i;
    }
};

Value runValue(const char16_t* s, qsizetype n, qsizetype at, Runs& runs, QStringView stops,
               bool backslashQuote = false)
{
    const qsizetype end = runs.endOf(s, n, at, stops, backslashQuote);
    return end > at ? Value{true, at, end} : Value{};
}

// The rest of an escaped JSON string: plain characters, a backslash and one other character, or an
// escaped backslash with what it escapes; it must end in an escaped quote.
Value escapedJsonValue(const char16_t* s, qsizetype n, qsizetype at)
{
    for (qsizetype i = at; i < n;) {
        if (s[i] == u'"')
            return {};
        if (s[i] != u'\\') {
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return {};
        if (s[i + 1] == u'"')
            return {true, at, i};
        if (s[i + 1] != u'\\') {
            i += 2;
            continue;
        }
        if (i + 2 >= n || s[i + 2] == u'"')
            return {};
        if (s[i + 2] != u'\\') {
            i += 3;
            continue;
        }
        if (i + 3 >= n || (s[i + 3] != u'"' && s[i + 3] != u'\\'))
            return {};
        i += 4;
    }
    return {};
}

// A word of a sentence that may follow an option's name where a message tells of the option: one of a
// few words that join a sentence, with the mark that may end it.
bool isProse(const QString& text, const Value& word)
{
    static const QSet<QString> words{
        QStringLiteral("and"),  QStringLiteral("are"),    QStringLiteral("as"), QStringLiteral("for"),
        QStringLiteral("from"), QStringLiteral("if"),     QStringLiteral("in"), QStringLiteral("instead"),
        QStringLiteral("is"),   QStringLiteral("or"),     QStringLiteral("to"), QStringLiteral("when"),
        QStringLiteral("with"), QStringLiteral("option"),
    };
    QStringView view = QStringView(text).mid(word.start, word.end - word.start);
    if (!view.isEmpty() && QStringView(u".,;:!?)").contains(view.back()))
        view.chop(1);
    return words.contains(view.toString());
}

Value valueAt(const QString& text, qsizetype at, ValueRule rule, Runs& runs)
{
    const auto* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    switch (rule) {
    case ValueRule::parameter:
    case ValueRule::field:
        if (const Value quoted = quotedValue(s, n, at); quoted.matched)
            return quoted;
        return runValue(s, n, at, runs, rule == ValueRule::parameter ? u"&#\"'" : u"\"'<>,;&", true);
    case ValueRule::escapedJson:
        return escapedJsonValue(s, n, at);
    case ValueRule::password:
    case ValueRule::passwordField:
        if (at < n && (s[at] == u'"' || s[at] == u'\''))
            return closedQuotedValue(s, n, at);
        return runValue(s, n, at, runs, rule == ValueRule::password ? u"&#\"'<>" : u"\"'<>,;&");
    case ValueRule::run:
        return runValue(s, n, at, runs, u"&#\"'<>");
    case ValueRule::header: {
        if (at >= n || isBlank(s[at]) || s[at] == u'"' || s[at] == u'\\')
            return {};
        // Up to the end of the line, a double quote or a backslash; white space belongs to it.
        qsizetype i = at;
        if (at > runs.start && at < runs.end) {
            i = runs.end;
        } else {
            while (i < n && !isLineEnd(s[i]) && s[i] != u'"' && s[i] != u'\\')
                ++i;
            runs = {at, i};
        }
        return {true, at, i};
    }
    case ValueRule::word:
    case ValueRule::optionWord: {
        if (at < n && (s[at] == u'"' || s[at] == u'\''))
            return closedQuotedValue(s, n, at);
        const Value word = runValue(s, n, at, runs, u"");
        if (rule == ValueRule::optionWord && at > 0 && isBlank(s[at - 1]) && isProse(text, word))
            return {};
        return word;
    }
    case ValueRule::groups:
    case ValueRule::segment:
    case ValueRule::signature:
        break;
    }
    return {};
}

bool isSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

// Where a run of an address ends: white space, a quote, "<" or ">".
bool endsRun(char16_t c)
{
    return isBlank(c) || c == u'"' || c == u'\'' || c == u'<' || c == u'>';
}

bool isAsciiAlphanumeric(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Where the colon of a server's name and port that start a run is ("nas.example:8096/…", "nas:80/…", a
// link typed without its scheme); -1 where the run starts otherwise. The name holds a letter, so a time
// ("10:30/") is none.
qsizetype hostAndPort(const char16_t* s, qsizetype n)
{
    qsizetype i = 0;
    bool letter = false;
    for (; i < n && (isAsciiAlphanumeric(s[i]) || s[i] == u'.' || s[i] == u'-'); ++i)
        letter |= !(s[i] >= u'0' && s[i] <= u'9') && s[i] != u'.' && s[i] != u'-';
    if (!letter || i >= n || s[i] != u':' || !isAsciiAlphanumeric(s[i - 1]))
        return -1;
    qsizetype j = i + 1;
    while (j < n && j - i <= 5 && s[j] >= u'0' && s[j] <= u'9')
        ++j;
    return j > i + 1 && j < n && s[j] == u'/' ? i : -1;
}

// Whether a place in the text lies in an address: a run of the text with a scheme ("https://"), a drive
// ("C:\") or a server's name and port ("nas.example:8096/") before it, in a query, or in a path that a query
// follows ("GET /v1/token/x?a=1"). A local path and a sentence have none of these: there "token/README.md" is
// a folder and a file. Runs are asked about in the order of the text, each one read once.
struct AddressRuns
{
    qsizetype start = -1;
    qsizetype end = -1;
    qsizetype firstMark = -1;
    qsizetype lastQuery = -1;

    bool holds(const char16_t* s, qsizetype n, qsizetype at)
    {
        if (at < start || at >= end)
            read(s, n, at);
        return (firstMark >= 0 && firstMark < at) || lastQuery > at;
    }

    void read(const char16_t* s, qsizetype n, qsizetype at)
    {
        start = at;
        while (start > 0 && !endsRun(s[start - 1]))
            --start;
        end = at;
        while (end < n && !endsRun(s[end]))
            ++end;
        firstMark = -1;
        lastQuery = -1;
        // A query holds a parameter: a question mark in a file's name ("what?.mp4") makes none.
        qsizetype lastEquals = end - 1;
        while (lastEquals >= start && s[lastEquals] != u'=')
            --lastEquals;
        firstMark = hostAndPort(s + start, end - start);
        if (firstMark >= 0)
            firstMark += start;
        for (qsizetype i = start; i < end; ++i) {
            const bool scheme = s[i] == u':' && i > start && isAsciiAlphanumeric(s[i - 1]) && i + 2 < end &&
                                s[i + 1] == u'/' && s[i + 2] == u'/';
            const bool drive = s[i] == u':' && i > start && i + 1 < end && isSeparator(s[i + 1]) &&
                               isAsciiAlphanumeric(s[i - 1]) && !(s[i - 1] >= u'0' && s[i - 1] <= u'9') &&
                               (i - 1 == start || !isAsciiAlphanumeric(s[i - 2]));
            const bool query = s[i] == u'?' && i < lastEquals;
            if (query)
                lastQuery = i;
            if ((scheme || drive || query) && (firstMark < 0 || i < firstMark))
                firstMark = i;
        }
    }
};

// After a credential's name in an address's path, the value is the next segment that says something:
// the name's own parameters (";v=1"), empty segments ("//", as "%2F/" reads), "." and parameters alone
// are passed over, as a server passes over them. A name inside what an earlier name passed over (in its
// parameters or a segment of them) comes to the same value, which is not looked for again: a text of
// names one after another is read once.
struct Segments
{
    qsizetype paramsFrom = -1;
    qsizetype paramsEnd = -1;
    qsizetype passedFrom = -1;
    qsizetype passedTo = -1;
    Value passedValue;

    Value valueAfter(const char16_t* s, qsizetype n, qsizetype at)
    {
        const auto ends = [&](qsizetype i) {
            return i >= n || endsRun(s[i]) || s[i] == u'?' || s[i] == u'#' || isSeparator(s[i]);
        };
        qsizetype i = at;
        if (at > paramsFrom && at < paramsEnd) {
            i = paramsEnd;
        } else {
            while (!ends(i))
                ++i;
            paramsFrom = at;
            paramsEnd = i;
        }
        if (i >= n || !isSeparator(s[i]))
            return {};
        if (i >= passedFrom && i < passedTo)
            return passedValue;
        passedFrom = i;
        for (;;) {
            while (i < n && isSeparator(s[i]))
                ++i;
            qsizetype j = i;
            while (!ends(j))
                ++j;
            const bool saysNothing = (j == i + 1 && s[i] == u'.') || (j > i && s[i] == u';');
            if (!saysNothing || j >= n || !isSeparator(s[j])) {
                passedTo = i;
                passedValue = !saysNothing && j > i ? Value{true, i, j} : Value{};
                return passedValue;
            }
            i = j;
        }
    }
};

// ---- What a value reads as. One reading, asked by every rule that decides whether a value may show: a
// key written whole cannot be taken back, so only what is known to be harmless shows.

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Longer runs of digits than this are ids, not amounts.
constexpr qsizetype kLongestNumber = 15;

// A number: a sign, up to fifteen digits, a fraction.
bool isNumber(QStringView v)
{
    if (v.size() > 2 * kLongestNumber + 2)
        return false;
    qsizetype i = !v.isEmpty() && (v[0] == u'-' || v[0] == u'+') ? 1 : 0;
    qsizetype digits = 0;
    const auto run = [&] {
        const qsizetype from = i;
        while (i < v.size() && isAsciiDigit(v[i].unicode()))
            ++i;
        digits += i - from;
        return i > from;
    };
    if (!run())
        return false;
    if (i < v.size() && v[i] == u'.') {
        ++i;
        if (!run())
            return false;
    }
    return i == v.size() && digits <= kLongestNumber;
}

// A calendar date, alone or with its time: "2024-01-01", "20240101", "2024-01-01T12:30:00Z",
// "20240101T123000+0100".
bool isDate(QStringView v)
{
    static const QRegularExpression expression = compiled(
        QStringLiteral(R"re(^\d{4}(-?)(?:0[1-9]|1[0-2])\1(?:0[1-9]|[12]\d|3[01]))re"
                       R"re((?:[T_ ]\d{2}(?::?\d{2}){0,2}(?:\.\d{1,9})?(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$)re"));
    return v.size() <= 40 && expression.match(v, 0, QRegularExpression::NormalMatch, kChecked).hasMatch();
}

// The words of a name are each at most this long; a longer run of letters is a key's.
constexpr qsizetype kLongestWord = 15;

// A word: up to fifteen ASCII letters in lower case, capitals, or a capital and lower case. A run of
// letters mixing cases inside it, or longer, is what a key written in letters reads as.
bool isWord(QStringView v)
{
    if (v.isEmpty() || v.size() > kLongestWord)
        return false;
    qsizetype lower = 0;
    for (const QChar c : v) {
        if (!isAsciiLetter(c.unicode()))
            return false;
        lower += c.isLower();
    }
    return lower == 0 || lower == v.size() || (lower == v.size() - 1 && v[0].isUpper());
}

// Whether an escape ("%20") starts at `i`: it parts the words of a name as a blank does.
bool percentEscapeAt(QStringView v, qsizetype i)
{
    const auto hex = [&](qsizetype at) {
        const char16_t c = v[at].unicode();
        return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    return v[i] == u'%' && i + 2 < v.size() && hex(i + 1) && hex(i + 2);
}

// Words and numbers parted by anything else ("Summer-Holiday-2024", "IMG_20240101_123456",
// "My%20Videos"): at least one, and each a word or a number.
bool readsAsWords(QStringView v)
{
    qsizetype pieces = 0;
    for (qsizetype i = 0; i < v.size();) {
        if (percentEscapeAt(v, i)) {
            i += 3;
            continue;
        }
        if (!isAsciiLetter(v[i].unicode()) && !isAsciiDigit(v[i].unicode())) {
            ++i;
            continue;
        }
        const qsizetype from = i;
        while (i < v.size() && (isAsciiLetter(v[i].unicode()) || isAsciiDigit(v[i].unicode())))
            ++i;
        const QStringView piece = v.mid(from, i - from);
        if (!isWord(piece) && !isNumber(piece))
            return false;
        ++pieces;
    }
    return pieces > 0;
}

// A file's name: a name, a dot and an extension of up to five letters and digits in one case ("clip.mp4",
// "IMG_20240101_123456.JPG"); no folder or parameter in it.
bool isFileName(QStringView v)
{
    // No file's name is longer; a longer value is read no further, so that values following each other in
    // one run are each looked at briefly.
    constexpr qsizetype kLongestName = 255;
    if (v.size() > kLongestName)
        return false;
    const qsizetype dot = v.lastIndexOf(u'.');
    if (dot <= 0)
        return false;
    const QStringView extension = v.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 5)
        return false;
    bool letter = false;
    for (const QChar c : extension) {
        if (!isAsciiLetter(c.unicode()) && !isAsciiDigit(c.unicode()))
            return false;
        letter |= isAsciiLetter(c.unicode());
    }
    if (!letter || (extension.toString() != extension.toString().toLower() &&
                    extension.toString() != extension.toString().toUpper()))
        return false;
    for (const QChar c : v.first(dot))
        if (c == u'/' || c == u'\\' || c == u'=')
            return false;
    return true;
}

// A value without the marks that may close the sentence or the brackets it stands in ("(…?s=x)",
// "…?s=x, then"): they are no part of it and stay.
QStringView withoutClosingMarks(QStringView v)
{
    while (!v.isEmpty() && QStringView(u"),.;:!?]}").contains(v.back()))
        v.chop(1);
    return v;
}

// Whether a value under a name that says nothing of it may show: only a number, a date or a file's name.
// Words do not: a key written in letters alone cannot be told from one.
bool looksSigned(QStringView value)
{
    return !(isNumber(value) || isDate(value) || isFileName(value));
}

// The names whose values say what a link shows, however long: a video, its start, its list and place, a
// download switch, a width.
bool keepsLinkReadable(QStringView name)
{
    for (const char16_t* readable :
         {u"v", u"t", u"list", u"index", u"start", u"end", u"time_continue", u"dl", u"w", u"width"})
        if (name.compare(QStringView(readable), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Segments of a path shorter than this say too little to be a key (a video's id on a short link).
constexpr qsizetype kShortestKeySegment = 16;

// Whether a segment of an address's path reads as an id or a key: long, and not a date, words and
// numbers, or (the last segment) the file's own name.
bool readsAsKey(QStringView segment, bool last)
{
    if (segment.size() < kShortestKeySegment)
        return false;
    if (last && isFileName(segment))
        return false;
    return !isDate(segment) && !readsAsWords(segment);
}

bool isHost(QStringView host, QStringView domain)
{
    if (host.size() == domain.size())
        return host.compare(domain, Qt::CaseInsensitive) == 0;
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == u'.' &&
           host.right(domain.size()).compare(domain, Qt::CaseInsensitive) == 0;
}

// Where a share link keeps the key to a person's file: in the segment after one of its prefixes
// ("drive.google.com/file/d/<id>", "dropbox.com/s/<key>", "dropbox.com/scl/fi/<id>",
// "lh3.googleusercontent.com/pw/<token>"), or, on "1drv.ms", in every segment after the first.
enum class Share { none, nextSegment, everySegment };

Share shareAfter(QStringView host, QStringView segment, qsizetype index)
{
    const auto is = [&](std::initializer_list<const char16_t*> names) {
        for (const char16_t* name : names)
            if (segment.compare(QStringView(name), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (isHost(host, u"1drv.ms"))
        return index == 0 ? Share::everySegment : Share::none;
    if ((isHost(host, u"drive.google.com") || isHost(host, u"docs.google.com")) && is({u"d", u"folders"}))
        return Share::nextSegment;
    if ((isHost(host, u"dropbox.com") || isHost(host, u"dropboxusercontent.com")) && is({u"s", u"sh", u"fi"}))
        return Share::nextSegment;
    if (isHost(host, u"googleusercontent.com") && is({u"pw"}))
        return Share::nextSegment;
    return Share::none;
}

// The segments of one run of text that reads as an address (see AddressRuns) that read as a key, or hold
// a share link's key; and the items of its query that carry a value without a name. The path starts after
// the host (a scheme's authority, a server's name and port), after a drive, or, in a request's path with a
// query, at the run's start; a host in a run without a scheme is passed over.
void findKeySegmentsOfRun(std::vector<Span>& spans, const char16_t* s, qsizetype start, qsizetype end)
{
    const auto endsSegment = [&](qsizetype i) {
        return i >= end || isSeparator(s[i]) || s[i] == u'?' || s[i] == u'#';
    };
    qsizetype path = -1;
    QStringView host;
    for (qsizetype i = start; i + 2 < end && path < 0; ++i) {
        if (s[i] == u':' && i > start && isAsciiAlphanumeric(s[i - 1]) && s[i + 1] == u'/' &&
            s[i + 2] == u'/') {
            qsizetype a = i + 3;
            while (!endsSegment(a))
                ++a;
            host = QStringView(s + i + 3, a - i - 3);
            path = a;
        }
    }
    if (path < 0) {
        if (const qsizetype colon = hostAndPort(s + start, end - start); colon >= 0) {
            host = QStringView(s + start, colon);
            path = start + colon;
            while (!endsSegment(path))
                ++path;
        }
    }
    if (path < 0) {
        for (qsizetype i = start + 1; i + 1 < end && path < 0; ++i)
            if (s[i] == u':' && isSeparator(s[i + 1]) && isAsciiLetter(s[i - 1]) &&
                (i - 1 == start || !isAsciiAlphanumeric(s[i - 2])))
                path = i + 1;
    }
    bool firstIsHost = false;
    if (path < 0) {
        // A query holds a parameter: a question mark in a file's name makes none.
        qsizetype equals = end - 1;
        while (equals > start && s[equals] != u'=')
            --equals;
        qsizetype question = start;
        while (question < equals && s[question] != u'?')
            ++question;
        if (question >= equals)
            return;
        path = start;
        firstIsHost = !isSeparator(s[start]);
    }
    // A user and password before the host say nothing of where it is.
    if (const qsizetype at = host.lastIndexOf(u'@'); at >= 0)
        host = host.mid(at + 1);
    if (const qsizetype port = host.indexOf(u':'); port >= 0)
        host = host.first(port);

    Share share = Share::none;
    qsizetype index = 0;
    bool authorityNext = false;
    for (qsizetype i = path; i < end;) {
        if (s[i] == u'?') {
            // Items of the query: one without a name is a value as any other, shown only where harmless.
            qsizetype j = i + 1;
            while (j < end && s[j] != u'#') {
                qsizetype k = j;
                bool named = false;
                while (k < end && s[k] != u'&' && s[k] != u'#') {
                    named |= s[k] == u'=';
                    ++k;
                }
                const QStringView item = withoutClosingMarks(QStringView(s + j, k - j));
                if (!named && !item.isEmpty() && looksSigned(item))
                    spans.push_back({j, j + item.size(), kRedacted});
                j = k < end && s[k] == u'&' ? k + 1 : k;
            }
            i = j;
            continue;
        }
        if (endsSegment(i)) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (!endsSegment(j))
            ++j;
        const QStringView segment = QStringView(s + i, j - i);
        const QStringView value = withoutClosingMarks(segment);
        if (std::exchange(authorityNext, false) || std::exchange(firstIsHost, false)) {
            host = segment;
        } else {
            const bool last = j >= end || s[j] == u'?' || s[j] == u'#';
            if (!value.isEmpty() && (share != Share::none || readsAsKey(value, last)))
                spans.push_back({i, i + value.size(), kRedacted});
            if (share == Share::nextSegment)
                share = Share::none;
            if (share == Share::none)
                share = shareAfter(host, segment, index);
            ++index;
        }
        // An address inside the path ("…/https://e.example/…") names a host of its own.
        authorityNext = segment.endsWith(u':') && j + 1 < end && s[j] == u'/' && s[j + 1] == u'/';
        if (authorityNext) {
            index = 0;
            share = Share::none;
        }
        i = j;
    }
}

// Every run of the text that reads as an address, read once, left to right.
void findKeySegments(std::vector<Span>& spans, const QString& text)
{
    const auto* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype at = 0; at < n;) {
        while (at < n && endsRun(s[at]))
            ++at;
        const qsizetype start = at;
        while (at < n && !endsRun(s[at]))
            ++at;
        if (at > start)
            findKeySegmentsOfRun(spans, s, start, at);
    }
}

void findValues(std::vector<Span>& spans, const QString& text, const Pattern& pattern)
{
    if (pattern.rule == ValueRule::signature) {
        const auto* s = reinterpret_cast<const char16_t*>(text.constData());
        const qsizetype n = text.size();
        // A query's run holds further "?x=" (a path's token ends at them): each is read once.
        Runs queryRuns;
        Runs pathRuns;
        eachMatch(text, *pattern.expression, [&](const QRegularExpressionMatch& m) {
            const QStringView name = m.capturedView(u"name");
            if (keepsLinkReadable(name))
                return;
            const bool inPath = s[m.capturedStart() - 1] == u'~';
            // An escaped quote closes it, as it closes the escaped JSON string it stands in.
            const qsizetype end = inPath ? pathRuns.endOf(s, n, m.capturedEnd(), u"&#\"'<>/\\~?;", true)
                                         : queryRuns.endOf(s, n, m.capturedEnd(), u"&#\"'<>", true);
            const QStringView value =
                withoutClosingMarks(QStringView(text).mid(m.capturedEnd(), end - m.capturedEnd()));
            if (!value.isEmpty() && (name.compare(u"hmac", Qt::CaseInsensitive) == 0 || looksSigned(value)))
                spans.push_back({m.capturedEnd(), m.capturedEnd() + value.size(), kRedacted});
        });
        return;
    }
    if (pattern.rule == ValueRule::segment) {
        const auto* s = reinterpret_cast<const char16_t*>(text.constData());
        AddressRuns addresses;
        Segments segments;
        eachMatch(text, *pattern.expression, [&](const QRegularExpressionMatch& m) {
            if (!addresses.holds(s, text.size(), m.capturedStart()))
                return;
            const Value value = segments.valueAfter(s, text.size(), m.capturedEnd());
            if (value.end > value.start)
                spans.push_back({value.start, value.end, kRedacted});
        });
        return;
    }
    if (pattern.rule == ValueRule::groups) {
        eachMatch(text, *pattern.expression,
                  [&](const QRegularExpressionMatch& m) { addValueSpan(spans, m); });
        return;
    }
    Runs runs;
    eachMatch(text, *pattern.expression, [&](const QRegularExpressionMatch& m) {
        const Value value = valueAt(text, m.capturedEnd(), pattern.rule, runs);
        if (value.end > value.start)
            spans.push_back({value.start, value.end, kRedacted});
    });
}

// A JSON member named like a credential: its name, and the whole member up to the end of its value
// (a JSON string or null); none when no such value follows the name.
struct Member
{
    QString name;
    qsizetype start = 0;
    qsizetype valueStart = 0;
    qsizetype end = 0;
    bool isNull = false;
};

const QRegularExpression& jsonCredentialName()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re("(?<name>[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
                 QStringLiteral(R"re()"\s*:\s*)re"));
    return expression;
}

template <class Found> void eachJsonCredential(const QString& text, Found&& found)
{
    const auto* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    eachMatch(text, jsonCredentialName(), [&](const QRegularExpressionMatch& m) {
        const qsizetype at = m.capturedEnd();
        if (at < n && s[at] == u'"') {
            // A JSON string: any character but a quote or a backslash, or a backslash and one character
            // other than a line feed; it must be closed.
            for (qsizetype i = at + 1; i < n; ++i) {
                if (s[i] == u'"') {
                    found(Member{m.captured(u"name"), m.capturedStart(), at, i + 1, false});
                    return;
                }
                if (s[i] == u'\\' && (i + 1 >= n || s[++i] == u'\n'))
                    return;
            }
            return;
        }
        if (QStringView(text).mid(at, 4).compare(u"null", Qt::CaseInsensitive) == 0)
            found(Member{m.captured(u"name"), m.capturedStart(), at, at + 4, true});
    });
}

}

const QRegularExpression& queryCredential()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?<name>(?:api[_-]?key|key|token|secret|access[_-]?token)=)(?<value>[A-Za-z0-9._\-]{8,}))re"));
    return expression;
}

namespace {

// The text as read with its escapes decoded, each character knowing the part of the original
// text it stands for, so that a find in the decoded text scrubs the escapes it came from. The text as
// it came has no map: each character stands for itself.
struct Reading
{
    QString text;
    // Where each character starts in the original, and where the text ends there: a character ends
    // where the next one starts, as decoding consumes the text without gaps.
    std::unique_ptr<qsizetype[]> starts;

    qsizetype from(qsizetype i) const { return starts ? starts[i] : i; }
    qsizetype to(qsizetype i) const { return starts ? starts[i + 1] : i + 1; }
};

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The character an escape at `i` stands for and the escape's length, or a length of 0 where none starts:
// a percent escape ("%26", and "%u0026" as scripts write it), a JSON or script escape ("\u0026",
// "\x26", "\/", "\\") and a numeric character reference ("&#38;", "&#x26;"). A percent escape stands
// for its byte as a Latin-1 character: the names and separators that matter are ASCII. Half of a
// surrogate pair alone is left as written: the patterns read only whole characters.
struct Escape
{
    int length = 0;
    char16_t character = 0;
};

// The named character references that stand for the punctuation a credential's name, separator or
// quotes are written with ("&quot;", "&equals;", "&sol;"), and the letters of none: names spell no
// letter. Case matters, as in HTML; the four old upper-case ones are read too.
constexpr int kLongestReferenceName = 16;

Escape namedReference(const QChar* s, qsizetype size, qsizetype i)
{
    static const QHash<QString, char16_t> references{
        {QStringLiteral("quot"), u'"'},        {QStringLiteral("QUOT"), u'"'},
        {QStringLiteral("amp"), u'&'},         {QStringLiteral("AMP"), u'&'},
        {QStringLiteral("apos"), u'\''},       {QStringLiteral("lt"), u'<'},
        {QStringLiteral("LT"), u'<'},          {QStringLiteral("gt"), u'>'},
        {QStringLiteral("GT"), u'>'},          {QStringLiteral("sol"), u'/'},
        {QStringLiteral("bsol"), u'\\'},       {QStringLiteral("colon"), u':'},
        {QStringLiteral("equals"), u'='},      {QStringLiteral("lowbar"), u'_'},
        {QStringLiteral("UnderBar"), u'_'},    {QStringLiteral("num"), u'#'},
        {QStringLiteral("percnt"), u'%'},      {QStringLiteral("quest"), u'?'},
        {QStringLiteral("period"), u'.'},      {QStringLiteral("comma"), u','},
        {QStringLiteral("semi"), u';'},        {QStringLiteral("excl"), u'!'},
        {QStringLiteral("lpar"), u'('},        {QStringLiteral("rpar"), u')'},
        {QStringLiteral("lsqb"), u'['},        {QStringLiteral("lbrack"), u'['},
        {QStringLiteral("rsqb"), u']'},        {QStringLiteral("rbrack"), u']'},
        {QStringLiteral("lcub"), u'{'},        {QStringLiteral("lbrace"), u'{'},
        {QStringLiteral("rcub"), u'}'},        {QStringLiteral("rbrace"), u'}'},
        {QStringLiteral("ast"), u'*'},         {QStringLiteral("midast"), u'*'},
        {QStringLiteral("plus"), u'+'},        {QStringLiteral("verbar"), u'|'},
        {QStringLiteral("vert"), u'|'},        {QStringLiteral("VerticalLine"), u'|'},
        {QStringLiteral("grave"), u'`'},       {QStringLiteral("DiacriticalGrave"), u'`'},
        {QStringLiteral("Hat"), u'^'},         {QStringLiteral("dollar"), u'$'},
        {QStringLiteral("commat"), u'@'},      {QStringLiteral("Tab"), u'\t'},
        {QStringLiteral("NewLine"), u'\n'},    {QStringLiteral("nbsp"), u'\u00a0'},
        {QStringLiteral("hyphen"), u'\u2010'}, {QStringLiteral("dash"), u'\u2010'},
    };
    qsizetype at = i + 1;
    while (at < size && at - i <= kLongestReferenceName && s[at].unicode() < 128 && s[at].isLetter())
        ++at;
    if (at == i + 1 || at >= size || s[at] != u';')
        return {};
    const auto found = references.constFind(QString(s + i + 1, at - i - 1));
    return found == references.cend() ? Escape{} : Escape{int(at + 1 - i), *found};
}

Escape escapeAt(const QChar* s, qsizetype size, qsizetype i)
{
    const auto hex = [&](qsizetype from, int digits) -> int {
        if (from + digits > size)
            return -1;
        int code = 0;
        for (int k = 0; k < digits; ++k) {
            const int digit = hexValue(s[from + k]);
            if (digit < 0)
                return -1;
            code = code << 4 | digit;
        }
        return code;
    };
    const auto unit = [](int code, int length) {
        return code < 0 || QChar::isSurrogate(char32_t(code)) ? Escape{} : Escape{length, char16_t(code)};
    };
    const char16_t c = s[i].unicode();
    if (i + 1 >= size || (c != u'%' && c != u'\\' && c != u'&'))
        return {};
    const char16_t next = s[i + 1].unicode();
    if (c == u'%') {
        if (next == u'u' || next == u'U')
            if (const Escape wide = unit(hex(i + 2, 4), 6); wide.length > 0)
                return wide;
        return unit(hex(i + 1, 2), 3);
    }
    if (c == u'\\') {
        if (next == u'/' || next == u'\\')
            return {2, next};
        if (next == u'u' || next == u'U')
            return unit(hex(i + 2, 4), 6);
        if (next == u'x' || next == u'X')
            return unit(hex(i + 2, 2), 4);
        return {};
    }
    if (next != u'#')
        return namedReference(s, size, i);
    const bool isHex = i + 2 < size && (s[i + 2] == u'x' || s[i + 2] == u'X');
    qsizetype at = i + (isHex ? 3 : 2);
    const qsizetype digitsFrom = at;
    // Leading zeros say nothing ("&#00000061;" is "="); past them, seven digits reach past every character.
    while (at < size && s[at] == u'0')
        ++at;
    const qsizetype significantFrom = at;
    int code = 0;
    for (; at < size && at - significantFrom < 7; ++at) {
        const char16_t d = s[at].unicode();
        const int digit = isHex ? hexValue(s[at]) : (d >= u'0' && d <= u'9' ? d - u'0' : -1);
        if (digit < 0)
            break;
        code = code * (isHex ? 16 : 10) + digit;
    }
    if (at == digitsFrom || at >= size || s[at] != u';' || code == 0 || code > 0xffff)
        return {};
    return unit(code, int(at + 1 - i));
}

// The text with every escape in it read once (an escape of an escape becomes the escape it hides),
// each character knowing where it came from; none when the text holds no escape.
std::optional<Reading> decoded(const Reading& in)
{
    const QString& text = in.text;
    const qsizetype size = text.size();
    const QChar* in16 = text.constData();
    qsizetype first = 0;
    while (first < size && escapeAt(in16, size, first).length == 0)
        ++first;
    if (first >= size)
        return std::nullopt;
    Reading out;
    out.text.resize(size);
    out.starts = std::make_unique_for_overwrite<qsizetype[]>(size_t(size) + 1);
    QChar* out16 = out.text.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++n) {
        out.starts[n] = in.from(i);
        const Escape escape = i >= first ? escapeAt(in16, size, i) : Escape{};
        out16[n] = escape.length > 0 ? QChar(escape.character) : in16[i];
        i += escape.length > 0 ? escape.length : 1;
    }
    out.starts[n] = in.to(size - 1);
    out.text.truncate(n);
    return out;
}

// The escape that ends where the text ends, if one does.
Escape escapeEndingAt(const QChar* s, qsizetype n)
{
    const auto endsHere = [&](qsizetype from) {
        const Escape escape = from >= 0 ? escapeAt(s, n, from) : Escape{};
        return escape.length == n - from ? escape : Escape{};
    };
    if (n < 2)
        return {};
    if (s[n - 1] != u';') {
        for (const qsizetype length : {6, 4, 3, 2})
            if (const Escape escape = endsHere(n - length); escape.length > 0)
                return escape;
        return {};
    }
    // A character reference: "&name;", "&#digits;" or "&#xdigits;", leading zeros of any number.
    qsizetype from = n - 2;
    while (from >= 0 && n - from <= kLongestReferenceName + 2 && s[from].unicode() < 128 &&
           s[from].isLetter())
        --from;
    if (from >= 0 && s[from] == u'&')
        return endsHere(from);
    from = n - 2;
    while (from >= 0 && hexValue(s[from]) >= 0)
        --from;
    if (from >= 1 && (s[from] == u'x' || s[from] == u'X') && s[from - 1] == u'#')
        --from;
    return from >= 1 && s[from] == u'#' ? endsHere(from - 1) : Escape{};
}

// The text with its escapes undone to any depth in one pass: each escape is undone as its last
// character is read, and the character it stands for may end an escape in turn ("%25" "25" "41" is
// "%2541", then "%41", then "A"). Each undoing shortens the text, so the pass stays linear.
Reading fullyDecoded(const Reading& in)
{
    const QString& text = in.text;
    const qsizetype size = text.size();
    Reading out;
    out.text.resize(size);
    out.starts = std::make_unique_for_overwrite<qsizetype[]>(size_t(size) + 1);
    QChar* out16 = out.text.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        out.starts[n] = in.from(i);
        out16[n++] = text.at(i);
        // The character an escape stands for keeps the start of the escape's first character.
        for (Escape escape = escapeEndingAt(out16, n); escape.length > 0; escape = escapeEndingAt(out16, n)) {
            n -= escape.length;
            out16[n++] = QChar(escape.character);
        }
    }
    out.starts[n] = size > 0 ? in.to(size - 1) : 0;
    out.text.truncate(n);
    return out;
}

// Escapes of escapes ("%25252574oken") are read level by level, each level looked at, up to this
// depth; past it, the rest are undone all at once (fullyDecoded) and the run still holding an escape
// goes whole. Each level reads the whole text once, so the bound keeps scrubbing linear.
constexpr int kDecodings = 16;

const QList<Pattern>& valuePatterns()
{
    static const QList<Pattern> patterns{
        {&queryCredential(), ValueRule::groups},
        {&namedParameter(), ValueRule::parameter},
        {&namedField(), ValueRule::field},
        {&passwordParameter(), ValueRule::password},
        {&passwordField(), ValueRule::passwordField},
        {&encodedPasswordParameter(), ValueRule::run},
        {&addressKeyParameter(), ValueRule::run},
        {&authorizationHeader(), ValueRule::groups},
        {&cookieHeader(), ValueRule::header},
        {&urlPassword(), ValueRule::groups},
        {&passwordOption(), ValueRule::word},
        {&fileOrHeaderOption(), ValueRule::optionWord},
        {&escapedJsonCredential(), ValueRule::escapedJson},
        {&pathSegment(), ValueRule::segment},
        {&signedParameter(), ValueRule::signature},
    };
    return patterns;
}

// The finds in a decoded reading, as spans of the original text. A JSON credential found only once
// decoded has its value scrubbed inside its quotes: its placeholder would not read back the same.
void findDecoded(std::vector<Span>& spans, const Reading& reading)
{
    const auto add = [&](qsizetype start, qsizetype end) {
        if (end > start)
            spans.push_back({reading.from(start), reading.to(end - 1), kRedacted});
    };
    for (const Pattern& pattern : valuePatterns()) {
        std::vector<Span> found;
        findValues(found, reading.text, pattern);
        for (const Span& span : found)
            add(span.start, span.end);
    }
    std::vector<Span> segments;
    findKeySegments(segments, reading.text);
    for (const Span& span : segments)
        add(span.start, span.end);
    eachJsonCredential(reading.text, [&](const Member& member) {
        if (!member.isNull)
            add(member.valueStart + 1, member.end - 1);
    });
}

// Deeper than the bound, what an escape still hides cannot be told: every escape left is one that
// decoding made, and the run of the text holding it goes whole.
void hideUndecoded(std::vector<Span>& spans, const Reading& reading)
{
    const QString& text = reading.text;
    static const QString stops = QStringLiteral("&#\"'<>");
    const auto isStop = [&](qsizetype i) { return text.at(i).isSpace() || stops.contains(text.at(i)); };
    for (qsizetype at = 0; at < text.size(); ++at) {
        const int length = escapeAt(text.constData(), text.size(), at).length;
        if (length == 0)
            continue;
        qsizetype start = at;
        while (start > 0 && !isStop(start - 1))
            --start;
        qsizetype end = at + length;
        while (end < text.size() && !isStop(end))
            ++end;
        spans.push_back({reading.from(start), reading.to(end - 1), kRedacted});
        at = end;
    }
}

QString scrubOnce(const QString& text, bool* found)
{
    // Every pattern looks at the text as it came: replacing one pass's finds before the next pass runs
    // would break the secrets that pass is looking for (a query value eating the scheme of a URL
    // whose password follows), so all spans are found first and replaced together.
    std::vector<Span> spans;
    eachJsonCredential(text, [&](const Member& member) {
        const QStringView value = QStringView(text).mid(member.valueStart, member.end - member.valueStart);
        QString shown;
        if (member.isNull)
            shown = QStringLiteral("null");
        else if (placeholder().match(value).hasMatch())
            shown =
                value.toString(); // already scrubbed (a log file copied into a bundle): keep the true count
        else
            shown = QStringLiteral("\"<set, %1 chars>\"").arg(value.size() - 2);
        spans.push_back({member.start, member.end, QString(u'"' + member.name + u"\": " + shown)});
    });
    for (const Pattern& pattern : valuePatterns())
        findValues(spans, text, pattern);
    findKeySegments(spans, text);

    // Names, separators and headers written with escapes ("token%3D", "Authorization:%20Bearer",
    // "\u0026access_token\u003d", "\/token\/") are found in the decoded text, and escapes of escapes
    // ("%5Cu0026", "%25253D", "\u00253D") read on, level by level, until nothing changes.
    Reading reading{text, {}};
    for (int level = 0;; ++level) {
        std::optional<Reading> next = decoded(reading);
        if (!next)
            break;
        if (level == kDecodings) {
            hideUndecoded(spans, reading);
            findDecoded(spans, fullyDecoded(reading));
            break;
        }
        reading = std::move(*next);
        findDecoded(spans, reading);
    }
    *found = !spans.empty();
    if (spans.empty())
        return text;

    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    // Overlapping finds become one: a span inside another goes with it, and two that only overlap
    // are scrubbed as a whole, so no piece of either survives.
    std::vector<Span> merged;
    for (const Span& span : spans) {
        if (merged.empty() || span.start >= merged.back().end) {
            merged.push_back(span);
            continue;
        }
        Span& last = merged.back();
        if (span.end <= last.end)
            continue;
        if (last.replacement != kRedacted)
            last.replacement += kRedacted;
        last.end = span.end;
    }
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const Span& span : merged) {
        out += QStringView(text).mid(at, span.start - at);
        out += span.replacement;
        at = span.end;
    }
    out += QStringView(text).mid(at);
    return out;
}

}

QString secrets(const QString& input)
{
    if (input.isEmpty())
        return input;
    // The patterns match without checking the subject each time (see kChecked), so a lone surrogate,
    // which the UTF-8 of a log file could not carry anyway, becomes a replacement character first.
    QString text = input;
    if (!QStringView(text).isValidUtf16()) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                text[i] = QChar::ReplacementCharacter;
        }
    }
    // A replacement can join what was around two overlapping finds into a new one (an option's value
    // now reaching over a quote that closed another value): scrub until nothing changes, so that a log
    // line scrubbed again in a bundle comes out the same. Lines without credentials pass once.
    bool found = false;
    QString out = scrubOnce(text, &found);
    for (int round = 0; found && round < 8; ++round) {
        QString again = scrubOnce(out, &found);
        if (again == out)
            break;
        out = std::move(again);
    }
    return out;
}

namespace {

// A member named like a credential, or a header that carries one.
bool namesASecret(const QString& key)
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re(^(?:[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
                 QStringLiteral(R"re(|(?:proxy-)?authorization|(?:set-)?cookie)$)re"));
    return expression.match(key).hasMatch();
}

QJsonValue withheld(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        // A copy scrubbed before (a bundle's own file read again) keeps what it says.
        static const QRegularExpression shown =
            compiled(QStringLiteral(R"re(^(?:<set, \d+ chars>|<redacted>)$)re"));
        return shown.match(text).hasMatch() ? text : QStringLiteral("<set, %1 chars>").arg(text.size());
    }
    if (value.isDouble())
        return kRedacted;
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& element : value.toArray())
            out.append(withheld(element));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(secrets(it.key()), withheld(it.value()));
        return out;
    }
    return value; // null and the booleans tell nothing
}

QJsonValue scrubbed(const QJsonValue& value)
{
    if (value.isString())
        return secrets(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& element : value.toArray())
            out.append(scrubbed(element));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QString key = secrets(it.key());
            // Two names scrubbed alike both stay.
            for (int n = 2; out.contains(key); ++n)
                key = secrets(it.key()) + QStringLiteral(" (%1)").arg(n);
            out.insert(key, namesASecret(it.key()) ? withheld(it.value()) : scrubbed(it.value()));
        }
        return out;
    }
    return value;
}

}

QString jsonDocument(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Jsonc::strip(text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return secrets(text);
    // Read, every string is scrubbed as it reads, escapes decoded, and written back as JSON: a text pass
    // over the escaped form would miss a name spelled with "\u" and could cut an escape in two.
    const QJsonValue clean =
        scrubbed(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
    const Result<QByteArray> written = Json::writePretty(clean);
    if (written.ok())
        return QString::fromUtf8(written.value());
    return QString::fromUtf8(clean.isObject() ? QJsonDocument(clean.toObject()).toJson()
                                              : QJsonDocument(clean.toArray()).toJson());
}

namespace {

// Where an address starts in a path: a scheme's "://" (also in a path made of an address, as a relative
// argument becomes one) or a Windows drive ("C:\"); -1 for a local path.
qsizetype addressStart(const QString& path)
{
    const auto* s = reinterpret_cast<const char16_t*>(path.constData());
    const qsizetype n = path.size();
    if (const qsizetype port = hostAndPort(s, n); port >= 0)
        return port;
    for (qsizetype i = 1; i + 1 < n; ++i) {
        if (s[i] != u':' || !isAsciiAlphanumeric(s[i - 1]))
            continue;
        if (i + 2 < n && s[i + 1] == u'/' && s[i + 2] == u'/')
            return i;
        const bool letter = !(s[i - 1] >= u'0' && s[i - 1] <= u'9');
        if (letter && isSeparator(s[i + 1]) && (i == 1 || !isAsciiAlphanumeric(s[i - 2])))
            return i;
    }
    return -1;
}

// A local file's path: absolute, and no address however its escapes read (no scheme, drive or query).
bool isLocalPath(const QString& path)
{
    if (!path.startsWith(u'/'))
        return false;
    const QString read = fullyDecoded(Reading{path, {}}).text;
    if (addressStart(read) >= 0)
        return false;
    const qsizetype question = read.indexOf(u'?');
    return question < 0 || read.indexOf(u'=', question) < 0;
}

// Where an address's query or fragment starts, from `from` on: the first "?" or "#" that is no part of a
// character reference ("&#47;" is a slash); the text's end when there is none.
qsizetype queryStart(const QString& text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'?')
            return i;
        if (c == u'#' &&
            !(i > 0 && text.at(i - 1) == u'&' && escapeAt(text.constData(), text.size(), i - 1).length > 0))
            return i;
    }
    return text.size();
}
}

QString fileName(const QString& path)
{
    // A local file is named by its own name: what a folder's name holds ("code=7/", "key=…/") is no part
    // of it, however a rule would read on past the folder's end. The name alone is still scrubbed.
    if (isLocalPath(path))
        return secrets(path.mid(path.lastIndexOf(u'/') + 1));
    // The whole is scrubbed before any part of it is taken: a part alone may no longer show what made the
    // whole an address ("#/token/x" without its "https://", "token\/x" without its escaped slashes), and
    // the log would read the part as a local path's words. What is shown is then part of what the whole
    // text shows.
    const QString text = secrets(path);
    const qsizetype address = addressStart(text);
    // A local file's last component as it is (a backslash is a character of its name); an address's
    // last part before its query and fragment, which stay whole after it.
    const qsizetype cut = address < 0 ? text.size() : queryStart(text, address + 1);
    const QString tail = text.mid(cut);
    const QString head = text.left(cut);
    const auto separatorBefore = [&](qsizetype end, bool backslashes) {
        qsizetype at = end - 1;
        while (at >= 0 && head.at(at) != u'/' && !(backslashes && head.at(at) == u'\\'))
            --at;
        return at;
    };
    qsizetype from = separatorBefore(head.size(), address >= 0);
    // A key's value hidden alone could not be told from a file's name: the key's name stays beside it,
    // with what a server passes over between them.
    if (QStringView(head).mid(from + 1) == kRedacted) {
        for (qsizetype end = from; end > 0;) {
            const qsizetype before = separatorBefore(end, true);
            const QStringView segment = QStringView(head).mid(before + 1, end - before - 1);
            from = before;
            if (!(segment.isEmpty() || segment == u"." || segment.startsWith(u';')))
                break;
            end = before;
        }
    }
    return head.mid(from + 1) + tail;
}

QString address(const QString& text)
{
    // One address, blanks included: a blank would end it there and leave the rest to read as a local
    // path's folders ("https://nas.example/My Videos/token/x"). Each blank stands in as a character of
    // the private use area while it is scrubbed.
    constexpr char16_t kStandIn = 0xE000;
    const auto isStandIn = [](QChar c) { return c.unicode() >= kStandIn && c.unicode() <= kStandIn + u' '; };
    QString joined = text;
    const bool join = std::none_of(text.cbegin(), text.cend(), isStandIn);
    if (join)
        for (QChar& c : joined)
            if (isBlank(c.unicode()))
                c = QChar(char16_t(kStandIn + c.unicode()));
    QString scrubbed;
    if (addressStart(joined) >= 0) {
        scrubbed = secrets(joined);
    } else {
        // Read with the scheme it would be fetched with, so that its key's segment hides as the same
        // link's would with its scheme typed.
        const QString scheme = QStringLiteral("https://");
        scrubbed = secrets(scheme + joined);
        if (scrubbed.startsWith(scheme))
            scrubbed.remove(0, scheme.size());
    }
    if (join)
        for (QChar& c : scrubbed)
            if (isStandIn(c))
                c = QChar(char16_t(c.unicode() - kStandIn));
    return scrubbed;
}

}
