#include "Diagnostics/Redact.h"
#include "FuzzSupport.h"

#include <QJsonDocument>
#include <QStringList>

using namespace tavimora;

// The first byte picks a place for a secret, the second whether it is 12 or 36,000 characters long, the
// rest is the text around it: the secret never survives, not in the name a line gives the text or a file
// in a folder named with it either, and scrubbing twice gives the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QStringList templates{
        QStringLiteral(R"({"password": "%1"})"),
        QStringLiteral("?token=%1&x=1"),
        QStringLiteral("api_key=%1"),
        QStringLiteral("password=%1"),
        QStringLiteral(R"(password="%1")"),
        QStringLiteral("pwd='%1'"),
        QStringLiteral("Authorization: Bearer %1"),
        QStringLiteral("Authorization: Basic %1"),
        QStringLiteral("https://bob:%1@host/x"),
        QStringLiteral("https://bob:p@%1@host/x"),
        QStringLiteral("--password %1"),
        QStringLiteral(R"(--add-header "Cookie: %1")"),
        QStringLiteral("Cookie: %1"),
        QStringLiteral(R"({\"dbPassword\":\"%1\"})"),
        QStringLiteral("--cookies %1"),
        QStringLiteral("connection_secret=postgresql://a:%1@db/x"),
        QStringLiteral("password: %1"),
        QStringLiteral("password%3D%1"),
        QStringLiteral(R"({"passwd": "%1"})"),
        QStringLiteral(R"({"pwd":"%1"})"),
        QStringLiteral("https://h/x?api_key=%1&y=2"),
        QStringLiteral("https://e/v?x=1&token=Ab%2F%1"),
        QStringLiteral("secret=Zk9+/%1"),
        QStringLiteral("refresh_token=1//%1"),
        QStringLiteral("?code=4/%1&state=x"),
        QStringLiteral("sig=%1%3D#t"),
        QStringLiteral("Authorization:%20Bearer%20%1"),
        QStringLiteral("next=%2Fcb%3Faccess_token%3D%1%26x%3D1"),
        QStringLiteral("session_id=%1/+"),
        QStringLiteral(R"(token="%1")"),
        QStringLiteral(R"(token="two %1")"),
        QStringLiteral("sig='%1 x'"),
        QStringLiteral(R"(token=\"%1\")"),
        QStringLiteral(R"({"api_key":"%1"})"),
        QStringLiteral(R"({"private-key": "%1"})"),
        QStringLiteral(R"({\"access_key\":\"%1\"})"),
        QStringLiteral("%25252574oken=%1"),
        QStringLiteral("token: %1"),
        QStringLiteral("token = %1"),
        QStringLiteral("X-Api-Key: %1"),
        QStringLiteral("https://e/token/%1/x"),
        QStringLiteral("https://e/api_key/%1"),
        QStringLiteral("/v1/access_token/%1?x=1"),
        QStringLiteral(R"(cb?a=1\u0026access_token\u003d%1\u0026b=2)"),
        QStringLiteral(R"(https:\/\/e\/token\/%1\/x)"),
        QStringLiteral("Cookie: sid=%1; theme=dark"),
        QStringLiteral(R"({"Authorization": "Bearer %1"})"),
        QStringLiteral("cb?a=1%5Cu0026access_token%5Cu003d%1%5Cu0026b=2"),
        QStringLiteral("u=%255Cu0026token%255Cu003d%1"),
        QStringLiteral("u=tok%65n%5Cu003d%1"),
        QStringLiteral("r?next=%5C%2Ftoken%5C%2F%1"),
        QStringLiteral(R"(cb?a=1\x26token\x3d%1)"),
        QStringLiteral("https://e/v/%61pi_key//%1"),
        QStringLiteral("https://e/v/api_key%2F/./%1"),
        QStringLiteral("https://e/v/token;v=1/;x/%1"),
        QStringLiteral(R"(C:\Users\u\token\%1)"),
        QStringLiteral("&quot;password&quot;:&quot;%1&quot;"),
        QStringLiteral("token&#00000061;%1"),
        QStringLiteral("%25252525252525252525252525252525252525U0041uthorization: Bearer %1"),
        QStringLiteral("https://a/#/token/%1"),
        QStringLiteral("https://a&#47;token&#47;%1"),
        QStringLiteral("https://a/api&#95;key/%1"),
    };
    static const QString secret = QStringLiteral("Zq7Wx3Kp9Vb2");
    // A long secret too: a pattern that repeats a group per character gives up on a long value.
    static const QString longSecret = secret.repeated(3000);
    if (size < 2)
        return 0;
    const bool isLong = data[1] & 1;
    const QString planted = templates.at(data[0] % templates.size()).arg(isLong ? longSecret : secret);
    const QString around = QString::fromUtf8(fuzz::bytes(data + 2, size - 2));
    const qsizetype cut = around.size() / 2;
    // The surroundings are kept apart from the planted secret by a space: text glued onto a value
    // is part of that value, and what a secret is then becomes a matter of taste.
    const QString line = around.left(cut) + u' ' + planted + u' ' + around.mid(cut);
    const QString once = Redact::secrets(line);
    fuzz::require(!once.contains(secret), "no planted secret survives",
                  line + QStringLiteral("\n -> ") + once);
    fuzz::require(Redact::secrets(once) == once, "scrubbing twice changes nothing", line);
    // A line naming the text by its last part hides what the whole hides. A text starting with "/" may
    // read as a local file's path, whose own last part is its name: here the text never does.
    const QString named = Redact::secrets(QStringLiteral("could not read ") + Redact::fileName(u' ' + line));
    fuzz::require(!named.contains(secret), "a file's name shows no planted secret",
                  line + QStringLiteral("\n -> ") + named);
    // A local file in a folder named with the planted text is named by its own name, which no value in
    // the folder's name reaches.
    const QString inFolder = QStringLiteral("/home/u/") + planted + QStringLiteral("/clip.mp4");
    const QString local = Redact::secrets(QStringLiteral("could not read ") + Redact::fileName(inFolder));
    fuzz::require(!local.contains(secret), "a folder's value reaches no file's name",
                  inFolder + QStringLiteral("\n -> ") + local);
    // A document that reads as JSON is copied as JSON.
    if (const QJsonDocument read = QJsonDocument::fromJson(around.toUtf8()); !read.isNull()) {
        QJsonParseError error{};
        QJsonDocument::fromJson(Redact::jsonDocument(around).toUtf8(), &error);
        fuzz::require(error.error == QJsonParseError::NoError, "a JSON document stays JSON", around);
    }
    const QString whole = Redact::secrets(around);
    fuzz::require(Redact::secrets(whole) == whole, "scrubbing any text twice changes nothing", around);
    return 0;
}
