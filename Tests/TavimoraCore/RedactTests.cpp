#include "Diagnostics/Redact.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

using namespace tavimora;

namespace {

struct Case
{
    const char* what;
    QString input;
    QString expected;
};

void expectAll(const QList<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Redact::secrets(c.input).toStdString(), c.expected.toStdString());
    }
}

}

TEST(Redact, JsonCredentials)
{
    expectAll({
        {"a key named Password", R"({"Password": "abc"})", R"({"Password": "<set, 3 chars>"})"},
        {"white space around the colon is normalised", R"({"API_TOKEN"  :"abc"})",
         R"({"API_TOKEN": "<set, 3 chars>"})"},
        {"an empty value counts 0", R"({"apiKey":""})", R"({"apiKey": "<set, 0 chars>"})"},
        {"null stays null", R"({"authToken" : null})", R"({"authToken": null})"},
        {"NULL comes out lower case", R"({"authToken":NULL})", R"({"authToken": null})"},
        {"the key must end in a credential word", R"({"tokenCount": "12"})", R"({"tokenCount": "12"})"},
        {"a prefix before the word is fine", R"({"mytoken": "x"})", R"({"mytoken": "<set, 1 chars>"})"},
        {"refreshToken, client_secret, dbPassword",
         R"({"refreshToken":"ab","client_secret":"abc","dbPassword":"abcd"})",
         R"({"refreshToken": "<set, 2 chars>","client_secret": "<set, 3 chars>","dbPassword": "<set, 4 chars>"})"},
        {"numbers and booleans are not credentials", R"({"token": 12345, "secret": true})",
         R"({"token": 12345, "secret": true})"},
        {"an escape's backslash counts", R"({"secret": "a\"b\\c"})", R"({"secret": "<set, 7 chars>"})"},
        {"length in UTF-16 code units", QString::fromUtf8(R"({"password": "pässwörd😀"})"),
         R"({"password": "<set, 10 chars>"})"},
        {"a key with a non-ASCII letter is no credential key", QString::fromUtf8(R"({"clétoken": "abc"})"),
         QString::fromUtf8(R"({"clétoken": "abc"})")},
    });
}

TEST(Redact, QueryCredentials)
{
    expectAll({
        {"seven characters go too", "GET /v1?token=abcdefg&x=1", "GET /v1?token=<redacted>&x=1"},
        {"eight characters go, what follows stays", "GET /v1?token=abcdefgh&x=1",
         "GET /v1?token=<redacted>&x=1"},
        {"the whole run goes", "?key=abc.DEF_12-3456789&next=2", "?key=<redacted>&next=2"},
        {"a plus sign does not end the value", "token=abcde+fghijklm", "token=<redacted>"},
        {"nor does a slash", "token=abcde/fghijklm x", "token=<redacted> x"},
        {"no word boundary in front", "monkey=abcdefgh12", "monkey=<redacted>"},
        {"the name keeps its case", "Token=ABCDEFGH1 ACCESS-TOKEN=12345678",
         "Token=<redacted> ACCESS-TOKEN=<redacted>"},
        {"api key spellings", "apikey=12345678 api_key=12345678 api-key=12345678",
         "apikey=<redacted> api_key=<redacted> api-key=<redacted>"},
        {"access token spellings", "accesstoken=12345678&access_token=12345678",
         "accesstoken=<redacted>&access_token=<redacted>"},
        {"secret", "--secret=0123456789abcdef", "--secret=<redacted>"},
    });
}

TEST(Redact, TextWithoutCredentialsIsUntouched)
{
    expectAll({
        {"empty", "", ""},
        {"an ordinary line",
         QString::fromUtf8("library: imported 3 item(s) from /home/ké €/clip.mp4 (keyframes=12)"),
         QString::fromUtf8("library: imported 3 item(s) from /home/ké €/clip.mp4 (keyframes=12)")},
        {"a URL with a port and an at sign in its path", "https://example.com:8080/a@b?x=1",
         "https://example.com:8080/a@b?x=1"},
        {"a URL with a user and no password", "ssh://bob@example.com/x", "ssh://bob@example.com/x"},
        {"a bearer mentioned without a header", "the Bearer token expired", "the Bearer token expired"},
    });
}

TEST(Redact, SeveralCredentialsOnOneLineDoNotShiftEachOther)
{
    expectAll({
        {"JSON and query together",
         R"({"apiKey": "abcd", "clientSecret": "xy"} url?api_key=AAAAAAAAAAAA&secret=BBBBBBBBBB done)",
         R"({"apiKey": "<set, 4 chars>", "clientSecret": "<set, 2 chars>"} url?api_key=<redacted>&secret=<redacted> done)"},
        {"a placeholder is not touched by the query pass", R"({"token": "key=abcdefghijk"})",
         R"({"token": "<set, 15 chars>"})"},
    });
}

TEST(Redact, PasswordsBearerTokensAndUrlPasswords)
{
    expectAll({
        {"password parameter of any length", "GET /login?user=7&password=hunter2&next=1",
         "GET /login?user=7&password=<redacted>&next=1"},
        {"passwd and pwd", "passwd=x PWD=abc", "passwd=<redacted> PWD=<redacted>"},
        {"a command-line option", "--password=s3cr3t! --verbose", "--password=<redacted> --verbose"},
        {"an Authorization header",
         "Authorization: Bearer eyJhbGciOi.J9-x_y==", "Authorization: Bearer <redacted>"},
        {"any case, any spacing", "authorization:bearer   abc def", "authorization:bearer   <redacted> def"},
        {"a header map logged as JSON", R"({"Accept": "*/*", "Authorization": "Bearer abc.def"})",
         R"({"Accept": "*/*", "Authorization": "Bearer <redacted>"})"},
        {"the same map escaped inside a JSON string", R"("{\"Authorization\":\"Bearer abc.def\"}")",
         R"("{\"Authorization\":\"Bearer <redacted>\"}")"},
        {"user:password@ in a URL", "fetching https://bob:hunter2@example.com/x.mp4",
         "fetching https://bob:<redacted>@example.com/x.mp4"},
        {"a password holding a colon", "ftp://bob:a:b@host/", "ftp://bob:<redacted>@host/"},
        {"an empty password", "https://bob:@example.com/", "https://bob:@example.com/"},
    });
}

TEST(Redact, ScrubbingTwiceChangesNothing)
{
    // Log files are scrubbed again when they go into a diagnostics bundle.
    const QStringList lines{
        R"({"password": "abc", "token": null} ?token=abcdefghij)",
        "https://bob:hunter2@example.com/?password=x Authorization: Bearer abc",
    };
    for (const QString& line : lines) {
        const QString once = Redact::secrets(line);
        EXPECT_EQ(Redact::secrets(once), once) << once.toStdString();
    }
}

TEST(Redact, SecretsANewUserWouldLog)
{
    expectAll({
        {"a password holding an unencoded at sign", "https://bob:p@ss@host/", "https://bob:<redacted>@host/"},
        {"a connection string behind a secret parameter",
         "connection_secret=postgresql://admin:hunter22@db/x", "connection_secret=<redacted>"},
        {"a password parameter running into an Authorization header", "pwd=[Authorization: Bearer S",
         "pwd=<redacted> Bearer <redacted>"},
        {"double-quoted password", R"(login password="x" ok)", R"(login password="<redacted>" ok)"},
        {"single-quoted password", "login password='two words' ok", "login password='<redacted>' ok"},
        {"basic authorization", "Authorization: Basic Ym9iOmh1bnRlcjI=", "Authorization: Basic <redacted>"},
        {"a password inside escaped JSON", R"(body "{\"user\":\"bob\",\"password\":\"hunter2\"}")",
         R"(body "{\"user\":\"bob\",\"password\":\"<redacted>\"}")"},
        {"an escaped quote inside escaped JSON", R"("{\"apiKey\":\"a\\\"b\"}")",
         R"("{\"apiKey\":\"<redacted>\"}")"},
        {"the word after --password", "yt-dlp --username bob --password hunter2 URL",
         "yt-dlp --username bob --password <redacted> URL"},
        {"a quoted word after --video-password", R"(yt-dlp --video-password "a b" URL)",
         R"(yt-dlp --video-password "<redacted>" URL)"},
        {"the cookie file after --cookies", "yt-dlp --cookies /tmp/x/cookies.txt URL",
         "yt-dlp --cookies <redacted> URL"},
        {"--cookies-from-browser names a browser, not a secret", "yt-dlp --cookies-from-browser firefox URL",
         "yt-dlp --cookies-from-browser firefox URL"},
        {"a header after --add-header", R"(yt-dlp --add-header "Cookie: sid=1" --add-header Referer:x URL)",
         R"(yt-dlp --add-header "<redacted>" --add-header <redacted> URL)"},
        {"a Cookie header", "Cookie: sid=abc; theme=dark\nnext line", "Cookie: <redacted>\nnext line"},
        {"a Set-Cookie header in a JSON map", R"({"Set-Cookie": "sid=abc; Path=/", "Age": "1"})",
         R"({"Set-Cookie": "<redacted>", "Age": "1"})"},
    });
}

TEST(Redact, CommonSpellingsOfPasswordsAndAddressKeys)
{
    expectAll({
        {"a password field", "login failed for bob, password: hunter2",
         "login failed for bob, password: <redacted>"},
        {"a field without a space, any case", "PASSWORD:x next", "PASSWORD:<redacted> next"},
        {"a quoted field", R"(Password: "two words" ok)", R"(Password: "<redacted>" ok)"},
        {"a YAML line", "db:\n  passwd: s3cr3t\n  host: x", "db:\n  passwd: <redacted>\n  host: x"},
        {"an encoded equals sign", "next=%2Flogin%3Fuser%3D7%26password%3Dhunter2&x=1",
         "next=%2Flogin%3Fuser%3D7%26password%3D<redacted>&x=1"},
        {"an encoded equals sign, upper and lower case", "pwd%3dabc PASSWD%3Dabc",
         "pwd%3d<redacted> PASSWD%3D<redacted>"},
        {"a JSON passwd", R"({"user": "bob", "passwd": "hunter2"})",
         R"({"user": "bob", "passwd": "<set, 7 chars>"})"},
        {"a JSON pwd with a prefix", R"({"dbPwd":"abc","pwd": null})",
         R"({"dbPwd": "<set, 3 chars>","pwd": null})"},
        {"an escaped JSON pwd", R"("{\"pwd\":\"abc\"}")", R"("{\"pwd\":\"<redacted>\"}")"},
        {"a short api_key in an address", "GET https://api.example.com/v1/items?api_key=abc&page=2",
         "GET https://api.example.com/v1/items?api_key=<redacted>&page=2"},
        {"an api key holding escapes", "https://x.example/?q=1&apikey=ab%2Fcd#top",
         "https://x.example/?q=1&apikey=<redacted>#top"},
        {"a short api-key in an address", "https://x.example/feed?api-key=x1",
         "https://x.example/feed?api-key=<redacted>"},
        {"a parameter only ending in key stays", "https://x.example/?monkey=12&keyboard=1",
         "https://x.example/?monkey=12&keyboard=1"},
    });
}

// Tokens hold slashes, plus signs and percent escapes, and short ones are still tokens.
TEST(Redact, ANamedParameterLosesItsWholeValue)
{
    expectAll({
        {"an escaped slash", "https://e.invalid/v?x=1&token=Ab%2FcdEFGHijklmnop",
         "https://e.invalid/v?x=1&token=<redacted>"},
        {"a plus sign and a slash", "?secret=Zk9+/abcdEFGH&next=1", "?secret=<redacted>&next=1"},
        {"an access token with a slash", "access_token=ya29/a0AfB_xyz123 done",
         "access_token=<redacted> done"},
        {"a refresh token", "refresh_token=1//0gAbC-dEf_ghI", "refresh_token=<redacted>"},
        {"an authorisation code", "cb?code=4/0AY0e-g7xyz&state=1", "cb?code=<redacted>&state=1"},
        {"a signature up to the fragment", "v.mp4?sig=abc%2Bdef%3D#t=5", "v.mp4?sig=<redacted>#t=5"},
        {"a short value", "?token=abc", "?token=<redacted>"},
        {"every usual name",
         "id_token=a client_secret=b password=c key=d api_key=e apikey=f signature=g session=h "
         "session_id=i auth=j authorization=k",
         "id_token=<redacted> client_secret=<redacted> password=<redacted> key=<redacted> api_key=<redacted> "
         "apikey=<redacted> signature=<redacted> session=<redacted> session_id=<redacted> auth=<redacted> "
         "authorization=<redacted>"},
        {"any case", "SIG=x Code=y", "SIG=<redacted> Code=<redacted>"},
        {"a double quote ends it", R"("https://x/?token=a/b" next)", R"("https://x/?token=<redacted>" next)"},
        {"a single quote ends it", "'https://x/?sig=a+b' next", "'https://x/?sig=<redacted>' next"},
        {"a tab ends it", "code=a/b\tnext", "code=<redacted>\tnext"},
        {"an escaped quote ends it inside escaped JSON", R"("{\"url\":\"x?token=a/b\"}")",
         R"("{\"url\":\"x?token=<redacted>\"}")"},
        {"a name after an underscore or a hyphen", "oauth_token=a/b x-amz-signature=c+d",
         "oauth_token=<redacted> x-amz-signature=<redacted>"},
    });
}

TEST(Redact, NamesAndHeadersAreAlsoFoundPercentDecoded)
{
    expectAll({
        {"a bearer header in an address", "h=Authorization:%20Bearer%20ya29.a0/AfB",
         "h=Authorization:%20Bearer%20<redacted>"},
        {"the colon escaped too", "Authorization%3A%20Bearer%20abc%2Fdef&x=1",
         "Authorization%3A%20Bearer%20<redacted>&x=1"},
        {"a nested address", "next=%2Fcb%3Faccess_token%3Dya29%2Fabc%26x%3D1",
         "next=%2Fcb%3Faccess_token%3D<redacted>%26x%3D1"},
        {"an escaped underscore in the name", "access%5Ftoken=abc", "access%5Ftoken=<redacted>"},
        {"escaped twice", "u=%253Ftoken%253Dabc%252Fdef&v=2", "u=%253Ftoken%253D<redacted>&v=2"},
        {"escaped JSON in an address", "d=%7B%22password%22%3A%22hunter2%22%7D",
         "d=%7B%22password%22%3A%22<redacted>%22%7D"},
    });
}

TEST(Redact, WordsThatOnlyContainANameStay)
{
    expectAll({
        {"a longer word ending in a name", "keyframes=12 zipcode=12345 errcode=5 barsig=1",
         "keyframes=12 zipcode=12345 errcode=5 barsig=1"},
        {"a name without an equals sign", "exit code 1, session ended", "exit code 1, session ended"},
        {"escapes without a name", "file:///home/a/My%20Clip%2B1.mp4", "file:///home/a/My%20Clip%2B1.mp4"},
        {"an empty value", "?token=&x=1", "?token=&x=1"},
    });
}

TEST(Redact, QuotedValuesFieldsAndDeepEscapesOfTheNames)
{
    QString lone = QStringLiteral("a");
    lone += QChar(0xd800);
    lone += QStringLiteral(" token=abc");
    QString loneOut = QStringLiteral("a");
    loneOut += QChar::ReplacementCharacter;
    loneOut += QStringLiteral(" token=<redacted>");
    expectAll({
        {"a double-quoted value goes whole", R"(x token="Dq Tok=77" password='Sq Pw' y)",
         R"(x token="<redacted>" password='<redacted>' y)"},
        {"a single-quoted one too", "?secret='a b&c'&x=1", "?secret='<redacted>'&x=1"},
        {"an escaped quote stays inside it", R"(token="a\"b c" next)", R"(token="<redacted>" next)"},
        {"an unclosed quote takes its line", "token=\"a b c\nnext line", "token=\"<redacted>\nnext line"},
        {"a quoted value inside escaped JSON", R"("{\"cmd\":\"login token=\"a b\" x\"}")",
         R"("{\"cmd\":\"login token=\"<redacted>\" x\"}")"},
        {"key members spelled with an underscore or a hyphen",
         R"({"api_key":"abc","api-key":"abcd","access_key":"a","private_key":"ab","x-api-key":"xyz"})",
         R"({"api_key": "<set, 3 chars>","api-key": "<set, 4 chars>","access_key": "<set, 1 chars>",)"
         R"("private_key": "<set, 2 chars>","x-api-key": "<set, 3 chars>"})"},
        {"the same members escaped", R"("{\"api_key\":\"abc\"}")", R"("{\"api_key\":\"<redacted>\"}")"},
        {"a name encoded four times", "u=%25252574oken=abc&v=2", "u=%25252574oken=<redacted>&v=2"},
        {"an equals sign encoded four times", "token%2525253Dabc", "token%2525253D<redacted>"},
        {"fields", "token: abc, x-Api-Key: def; refreshToken = ghi secret =jkl secret= mno",
         "token: <redacted>, x-Api-Key: <redacted>; refreshToken = <redacted> secret =<redacted> "
         "secret= <redacted>"},
        {"a quoted field", R"(token: "a b" next)", R"(token: "<redacted>" next)"},
        {"a lone surrogate does not stop the scrub", lone, loneOut},
        {"fields that are not credentials stay",
         "exit code: 1, session: ended, key: Escape, tokens: 3, sig: ok",
         "exit code: 1, session: ended, key: Escape, tokens: 3, sig: ok"},
        {"members that are not credentials stay", R"({"keyframes": "12", "monkey": "x", "tokenCount": "2"})",
         R"({"keyframes": "12", "monkey": "x", "tokenCount": "2"})"},
        {"escapes of ordinary text stay", "file:///a/%2525Clip%2520One.mp4 keyframes=1",
         "file:///a/%2525Clip%2520One.mp4 keyframes=1"},
    });
    // Beyond any sensible depth the encoded run goes whole rather than being read.
    QString deep = QStringLiteral("%74oken=abc");
    for (int i = 0; i < 20; ++i)
        deep.replace(u'%', QStringLiteral("%25"));
    EXPECT_EQ(Redact::secrets("a " + deep + " b"), "a <redacted> b");
}

// The settings copy of a diagnostics bundle is scrubbed as JSON: each string read, scrubbed and written
// back, so escapes neither hide a name nor get cut in two.
TEST(Redact, AJsonDocumentIsScrubbedAsJson)
{
    const QString document = R"({
    // a comment
    "lastWallpaper": {"path": "https:\/\/e.invalid\/v?x=1\u0026token=Ab\/cd"},
    "note": "pwd=x\"y and \u0074oken=EscTok1",
    "\u0074oken": "KeyTok2",
    "tools": {"api_key": "ApiKey3", "refreshToken": null, "secret": 12345, "useToken": true},
    "headers": {"Authorization": "Digest Hdr4", "Cookie": "sid=Ck5"},
    "privateKey": {"kty": "EC", "d": "Deep6"},
    "list": ["token=\"Dq 7\"", 2],
    "https://e.invalid/?token=K1": 1,
    "https://e.invalid/?token=K2": 2,
    "fit": "fill",
})";
    const QString out = Redact::jsonDocument(document);
    QJsonParseError error{};
    const QJsonDocument read = QJsonDocument::fromJson(out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
    for (const char* secret : {"Ab/cd", "Ab\\/cd", "EscTok1", "KeyTok2", "ApiKey3", "12345", "Hdr4", "Ck5",
                               "Deep6", "Dq 7", "K1", "K2"})
        EXPECT_FALSE(out.contains(secret)) << secret << " in\n" << out.toStdString();
    const QJsonObject root = read.object();
    EXPECT_EQ(root["lastWallpaper"]["path"].toString(), "https://e.invalid/v?x=1&token=<redacted>");
    EXPECT_EQ(root["note"].toString(), R"(pwd=<redacted>"y and token=<redacted>)");
    EXPECT_EQ(root["token"].toString(), "<set, 7 chars>");
    EXPECT_EQ(root["tools"]["api_key"].toString(), "<set, 7 chars>");
    EXPECT_TRUE(root["tools"]["refreshToken"].isNull());
    EXPECT_EQ(root["tools"]["secret"].toString(), "<redacted>");
    EXPECT_EQ(root["tools"]["useToken"].toBool(), true);
    EXPECT_EQ(root["privateKey"]["kty"].toString(), "<set, 2 chars>");
    EXPECT_EQ(root["list"][1].toInt(), 2);
    EXPECT_EQ(root["fit"].toString(), "fill");
    EXPECT_EQ(root.keys().filter("https://e.invalid/").size(), 2) << "names scrubbed alike both stay";
    EXPECT_EQ(Redact::jsonDocument(out), out) << "scrubbing the copy again changes nothing";

    EXPECT_EQ(Redact::jsonDocument("not json, token=a/b"), "not json, token=<redacted>");
}

TEST(Redact, PlantedSecretsNeverSurviveRandomText)
{
    // Random surroundings, including the characters the patterns stop at, must neither hide a secret
    // from the patterns nor let one pass undo another; scrubbing twice changes nothing.
    const QString alphabet = QStringLiteral("abcXYZ019 _-.:;=&?/@\"'\\{}[]<>#+%\n\t,é");
    const QString secretChars = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
    const QStringList templates{
        R"({"password": "%1"})",
        R"({"clientSecret":"%1"})",
        "?token=%1&x=1",
        "api_key=%1",
        "password=%1",
        R"(password="%1")",
        "pwd='%1'",
        "Authorization: Bearer %1",
        "Authorization: Basic %1",
        "https://bob:%1@host/x",
        "https://bob:p@%1@host/x",
        "postgresql://admin:%1@db/x",
        "--password %1",
        R"(--add-header "Cookie: %1")",
        "Cookie: %1",
        R"({\"dbPassword\":\"%1\"})",
        "Set-Cookie: sid=%1; Path=/",
        "--cookies %1",
        "password: %1",
        R"(passwd: "%1")",
        "password%3D%1",
        R"({"passwd": "%1"})",
        R"({"pwd":"%1"})",
        "https://h/x?api_key=%1",
        "https://e/v?x=1&token=Ab%2F%1",
        "refresh_token=1//%1",
        "?code=4/%1&state=x",
        "sig=+%1",
        "Authorization:%20Bearer%20%1",
        "next=%2Fcb%3Faccess_token%3D%1%26x%3D1",
        "client_secret=%1/+",
        R"(token="%1")",
        R"(token="two %1")",
        "sig='%1 x'",
        R"({"api_key":"%1"})",
        R"({"private-key": "%1"})",
        R"({\"access_key\":\"%1\"})",
        "%25252574oken=%1",
        "token: %1",
        "token = %1",
        "X-Api-Key: %1",
        R"(token=\"%1\")",
        "cb?v=1%5Cu0026access_token%5Cu003d%1%5Cu0026b=2",
        "u=tok%65n%5Cu003d%1",
        "r?next=%5C%2Ftoken%5C%2F%1",
        "https://e/v/%61pi_key//%1",
        "https://e/v/token;v=1/./%1",
        R"(C:\Users\u\api%5Fkey\%1)",
        "&quot;password&quot;:&quot;%1&quot;",
        "token&#00000061;%1",
    };
    quint32 seed = 12345;
    const auto next = [&seed](int bound) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(bound));
    };
    const auto randomText = [&](const QString& chars, int minLength, int maxLength) {
        QString out;
        const int length = minLength + next(maxLength - minLength + 1);
        for (int i = 0; i < length; ++i)
            out += chars.at(next(chars.size()));
        return out;
    };
    // An unclosed credential string in front must not swallow the start of the next credential.
    const QString afterOpenQuote = Redact::secrets(R"({"token":" {"password": "hunter2"}})");
    EXPECT_FALSE(afterOpenQuote.contains("hunter2")) << afterOpenQuote.toStdString();
    EXPECT_EQ(Redact::secrets(afterOpenQuote), afterOpenQuote);

    // Overlapping finds whose joined replacement meets a quote that closed one of them.
    const QString overlapping = Redact::secrets(QString::fromUtf8(
        "GET } --password xfghij&password=\"p\x01vAuthorization: Basic abc== Cookie: an=pa\"} --password x"));
    EXPECT_EQ(Redact::secrets(overlapping), overlapping) << overlapping.toStdString();

    const QStringList separators{" ", "\n", "\t", ", ", " | "};
    for (int round = 0; round < 3000; ++round) {
        const QString secret = randomText(secretChars, 12, 24);
        const QString planted = templates.at(next(templates.size())).arg(secret);
        const QString line = randomText(alphabet, 0, 30) + separators.at(next(separators.size())) + planted +
                             separators.at(next(separators.size())) + randomText(alphabet, 0, 30);
        const QString once = Redact::secrets(line);
        ASSERT_FALSE(once.contains(secret)) << line.toStdString() << "\n -> " << once.toStdString();
        ASSERT_EQ(Redact::secrets(once), once) << line.toStdString();
    }
}

// The start, middle and end of a value: none may be left.
QString pieceLeft(const QString& text, const QString& value)
{
    for (const QString& piece : {value.left(24), value.mid(value.size() / 2, 24), value.right(24)})
        if (text.contains(piece))
            return piece;
    return {};
}

// The forms a value of a credential comes in, whatever its length: a pattern that gives up on a long
// value must not leave it.
const QStringList& longValueForms()
{
    static const QStringList forms{
        "https://e.invalid/v?x=1&token=%1",
        "https://e.invalid/v?x=1&token=%1&y=2",
        "GET /cb?access_token=\"%1\" ok",
        "Cookie: sid=%1; theme=dark",
        "Authorization: Bearer %1",
        R"({"Authorization": "Bearer %1"})",
        R"({"password": "%1", "x": 1})",
        R"(body "{\"secret\":\"%1\"}")",
        "token: %1",
        "token=%1",
        "password=%1",
        "pwd: '%1'",
        "--password %1",
        "--add-header \"Cookie: %1\"",
        "https://bob:%1@e.invalid/x",
        "https://e.invalid/token/%1/x",
        "https://e.invalid/api_key/%1",
        "https://e.invalid/v1/access_token/%1?x=1",
        R"({"u": "https://e.invalid/cb?v=1\u0026access_token\u003d%1\u0026b=2"})",
        R"({"u": "https:\/\/e.invalid\/token\/%1\/x"})",
        "next=%2Fcb%3Faccess_token%3D%1%26x%3D1",
        "u=%25252574oken=%1",
        "GET https://e.invalid/v?api_key=%1",
    };
    return forms;
}

TEST(Redact, AValueOfAnyLengthGoesWhole)
{
    for (const qsizetype length : {20'000, 100'000, 1'000'000}) {
        for (const QString& form : longValueForms()) {
            SCOPED_TRACE(form.toStdString() + " with " + std::to_string(length) + " characters");
            const QString value = test::longToken(length, quint32(length + form.size()));
            const QString line = "before " + QString(form).replace("%1", value) + " after";
            const QString once = Redact::secrets(line);
            EXPECT_EQ(pieceLeft(once, value), QString()) << once.left(200).toStdString();
            EXPECT_TRUE(once.startsWith("before ")) << once.left(200).toStdString();
            EXPECT_LT(once.size(), 400) << once.left(400).toStdString();
            EXPECT_EQ(Redact::secrets(once), once);
        }
    }
}

TEST(Redact, PathSegmentsAndSeparatorsWrittenAsJsonEscapes)
{
    expectAll({
        {"the segment after token", "https://e.invalid/token/Ab12Cd/clip.mp4",
         "https://e.invalid/token/<redacted>/clip.mp4"},
        {"after api_key, to the end", "https://e.invalid/api_key/Ab12Cd",
         "https://e.invalid/api_key/<redacted>"},
        {"after access_token, up to the query", "GET /v1/Access_Token/Ab12Cd?x=1#y",
         "GET /v1/Access_Token/<redacted>?x=1#y"},
        {"other token and key names",
         "https://e/refresh-token/a https://e/id_token/b https://e/apikey/c https://e/private_key/d "
         "https://e/client_secret/e",
         "https://e/refresh-token/<redacted> https://e/id_token/<redacted> https://e/apikey/<redacted> "
         "https://e/private_key/<redacted> https://e/client_secret/<redacted>"},
        {"ordinary folders stay", "/home/a/code/session/secret/keys/tokens/clip.mp4",
         "/home/a/code/session/secret/keys/tokens/clip.mp4"},
        {"a name that is not a whole segment stays", "/mytoken/x /token-list/y", "/mytoken/x /token-list/y"},
        {"JSON escapes for the separators", R"("cb?v=1\u0026access_token\u003dAb12Cd\u0026b=2")",
         R"("cb?v=1\u0026access_token\u003d<redacted>\u0026b=2")"},
        {"escaped slashes", R"("https:\/\/e.invalid\/token\/Ab12Cd\/x")",
         R"("https:\/\/e.invalid\/token\/<redacted>\/x")"},
        {"an escaped name", R"(\u0074oken=Ab12Cd x)", R"(\u0074oken=<redacted> x)"},
        {"a percent escape behind a JSON escape", R"(next=%2Fcb%3Faccess_token\u00253DAb12Cd)",
         R"(next=%2Fcb%3Faccess_token\u00253D<redacted>)"},
        {"escapes of ordinary text stay", R"("caf\u00e9 \/ \ud83d\ude00 keyframes\u003d1")",
         R"("caf\u00e9 \/ \ud83d\ude00 keyframes\u003d1")"},
    });
}

// However the key's segment is written, the segment that says something after it is its value: the
// name read through its escapes, with empty segments, "." and parameters passed over as a server passes
// over them. Each form goes in the lines that carry an address: a refused navigation, the settings, the
// --wallpaper road's launch line (a relative argument made absolute) and its lines naming the file.
TEST(Redact, AKeysSegmentIsFoundHoweverItIsWritten)
{
    const QStringList forms =
        test::keySegmentForms() + QStringList{
                                      R"(C:\Users\u\token\%1)",
                                      "https://e.invalid/v1/API_KEY/%1",
                                      "https://e.invalid/v1/token/;x=1/.//%1.mp4",
                                      "https://e.invalid/v1/%2561pi%255Fkey%252F%252E/%1",
                                      "https://e.invalid/v1/access_token%3Bv%3D1%2F%2E%2F%1",
                                      R"(https://e.invalid\v1\client_secret\%1)",
                                      "file:///C:/Users/u/token/%1",
                                      // Named by a part that alone would read as a local path: a fragment,
                                      // escaped separators, an escaped name whose reference holds a "#".
                                      "https://a.invalid/#/token/%1",
                                      R"(https:\/\/a.invalid\/token\/%1)",
                                      "https://a.invalid&#47;token&#47;%1",
                                      "https://a.invalid/api&#95;key/%1",
                                  };
    const QString value = QStringLiteral("Qm9vT2xhVal");
    for (const QString& form : forms) {
        const QString address = QString(form).replace("%1", value);
        SCOPED_TRACE(address.toStdString());
        const QString name = Redact::fileName(address);
        EXPECT_FALSE(name.contains(value)) << name.toStdString();
        EXPECT_TRUE(name.contains("<redacted>")) << name.toStdString();
        for (const QString& line : QStringList{
                 address,
                 "web: navigation refused to " + address + "?x=1",
                 R"(settings: {"lastWallpaper": {"path": ")" + QString(address).replace("\\", "\\\\") +
                     R"("}})",
                 "launched. screens=2 content=/home/u/" + address + " version=1 build=1 at /usr/bin/tavimora",
                 "could not read " + Redact::fileName("/home/u/" + address) + ": No such file or directory",
                 "screen DP-1 -> " + Redact::fileName(address) + " fit=fill",
             }) {
            const QString once = Redact::secrets(line);
            EXPECT_FALSE(once.contains(value)) << line.toStdString() << "\n -> " << once.toStdString();
            EXPECT_EQ(Redact::secrets(once).toStdString(), once.toStdString());
        }
    }
}

// Escapes of any depth are undone; character references are read by name and with any number of leading
// zeros. Ordinary text that merely holds such forms comes through as written.
TEST(Redact, DeepNamedAndZeroPaddedEscapes)
{
    const QString value = QStringLiteral("Qm9vT2xhVal");
    for (const int levels : {15, 16, 17, 18, 40, 100'000}) {
        SCOPED_TRACE(levels);
        const QString line =
            u'%' + QStringLiteral("25").repeated(levels) + "U0041uthorization: Bearer " + value;
        const QString once = Redact::secrets(line);
        EXPECT_FALSE(once.contains(value)) << once.left(300).toStdString();
        EXPECT_TRUE(once.contains(" Bearer ")) << once.left(300).toStdString();
        EXPECT_EQ(Redact::secrets(once), once);
    }
    // A header whose every letter is an escape nested past the levels looked at one by one.
    QString spelled;
    for (const QChar c : QStringLiteral("token="))
        spelled += u'%' + QStringLiteral("25").repeated(20) + QString::number(c.unicode(), 16);
    EXPECT_EQ(Redact::secrets("a " + spelled + value + " b").toStdString(), "a <redacted> b");
    expectAll({
        {"named references", "&quot;password&quot;:&quot;Qm9vT2xhVal&quot;",
         "&quot;password&quot;:&quot;<redacted>&quot;"},
        {"named separators", "u=api&lowbar;key&equals;Qm9vT2xhVal&amp;x=1",
         "u=api&lowbar;key&equals;<redacted>&amp;x=1"},
        {"an address's slashes by name", "https:&sol;&sol;e&sol;token&sol;Qm9vT2xhVal x",
         "https:&sol;&sol;e&sol;token&sol;<redacted> x"},
        {"eight digits", "token&#00000061;Qm9vT2xhVal", "token&#00000061;<redacted>"},
        {"thirty hex digits", "token&#x00000000000000000000000000003D;Qm9vT2xhVal x",
         "token&#x00000000000000000000000000003D;<redacted> x"},
        {"ordinary text", "Tom&#39;s &amp; Jerry &quot;quoted&quot; &#00000065; &notaname; 100% done",
         "Tom&#39;s &amp; Jerry &quot;quoted&quot; &#00000065; &notaname; 100% done"},
        {"a number too large for a character", "token&#000099999999;Qm9vT2xhVal",
         "token&#000099999999;Qm9vT2xhVal"},
    });
}

// A text made of one name after another is read once, not once a name.
TEST(Redact, NamesFollowingEachOtherAreAllCovered)
{
    expectAll({
        {"parameters", "token=token=token=abc", "token=<redacted>"},
        {"fields", "token:token:abc d", "token:<redacted> d"},
        {"passwords", "password=password=abc", "password=<redacted>"},
        {"options", "--password=--password=abc x", "--password=<redacted> x"},
        {"headers", "Cookie: Cookie: a", "Cookie: <redacted>"},
    });
}

TEST(Redact, AFilesNameKeepsAnAddressesQueryWithItsNames)
{
    const struct
    {
        const char* what;
        QString path;
        QString name;
    } cases[] = {
        {"a file", "/home/a/clips/sea.mp4", "sea.mp4"},
        {"a file with a question mark", "/home/a/what?/sea?.mp4", "sea?.mp4"},
        {"an address", "https://e.invalid/v/clip.mp4", "clip.mp4"},
        {"a query holding slashes, scrubbed as the whole is",
         "https://e.invalid/v?x=1&access_token=ya29/a0AfB", "v?x=1&access_token=<redacted>"},
        {"a path made of an address", "/home/a/https://e.invalid/v?t=1/2#f/g", "v?t=1/2#f/g"},
        {"a fragment holding slashes", "https://e.invalid/p#token=a/b", "p#token=<redacted>"},
        {"a fragment holding a key's segment", "/home/a/https://a.invalid/#/token/Ab12",
         "#/token/<redacted>"},
        {"escaped slashes", R"(/home/a/https:\/\/a.invalid\/token\/Ab12)", R"(token\/<redacted>)"},
        {"slashes as references, whose \"#\" starts no fragment", "https://a.invalid&#47;token&#47;Ab12",
         "a.invalid&#47;token&#47;<redacted>"},
        {"every slash a reference", "https:&#47;&#47;a.invalid&#47;token&#47;Ab12",
         "https:&#47;&#47;a.invalid&#47;token&#47;<redacted>"},
        {"a reference in the key's name is no fragment", "https://a.invalid/api&#95;key/Ab12",
         "api&#95;key/<redacted>"},
        {"nor in a file's name", "https://a.invalid/v/a&#95;b.mp4", "a&#95;b.mp4"},
        {"a token as the last segment keeps its name, not its value", "https://e.invalid/v/token/Ab12",
         "token/<redacted>"},
        {"also before a query", "https://e.invalid/api_key/Ab12?x=1", "api_key/<redacted>?x=1"},
        {"with what a server passes over between them", "https://e.invalid/api_key%2F/./;x/Ab12",
         "api_key%2F/./;x/<redacted>"},
        {"a Windows path", R"(/home/a/C:\Users\a\token;v=1\Ab12)", R"(token;v=1\<redacted>)"},
        {"an ordinary folder does not", "/home/a/code/sea.mp4", "sea.mp4"},
        {"nor does a local folder named like a key", "/home/u/Pictures/token/sunset.jpg", "sunset.jpg"},
        {"whatever its form", "/home/u/my token;v=1/api_key//./sunset.jpg", "sunset.jpg"},
        // A local file is named by its own name: a value in a folder's name never reaches it.
        {"a folder named with a value", "/home/u/Pictures/code=7/sunset.jpg", "sunset.jpg"},
        {"whatever the names and values", "/home/u/key=Ab12Cd34Ef/session=Zx9/Qw8 Er7/sunset.jpg",
         "sunset.jpg"},
        {"a file's own name still hides a value", "/home/u/dl/token=Ab12Cd34Ef.jpg", "token=<redacted>"},
        {"also written escaped", R"(/home/u/dl/clip token\u003dAb12Cd34Ef.mp4)",
         R"(clip token\u003d<redacted>)"},
        {"a query makes it no local path", "/home/u/x?code=7/sunset.jpg", "x?code=<redacted>"},
        {"a server's name and port start an address", "nas.home.example:8096/token/Ab12/clip.mp4",
         "clip.mp4"},
        {"its key's segment last", "nas.home.example:8096/v/token/Ab12", "token/<redacted>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Redact::fileName(c.path), c.name);
    }
}

// A browser writes a page's backslash as "%5C", so a JSON escape may itself be percent-encoded, and any
// escape may hide inside another: each is read through, in whatever order, until nothing changes.
TEST(Redact, EscapesOfEveryKindInAnyOrderAndDepth)
{
    expectAll({
        {"a JSON escape percent-encoded", "cb?v=1%5Cu0026access_token%5Cu003dQm9vT2xh%5Cu0026b=2",
         "cb?v=1%5Cu0026access_token%5Cu003d<redacted>%5Cu0026b=2"},
        {"the same encoded twice", "cb?v=1%255Cu0026token%255Cu003dQm9vT2xh",
         "cb?v=1%255Cu0026token%255Cu003d<redacted>"},
        {"a name's letter as an encoded JSON escape", "u=%5Cu0074oken=Qm9vT2xh&v=2",
         "u=%5Cu0074oken=<redacted>&v=2"},
        {"a percent escape in the name, an encoded JSON escape after it", "u=tok%65n%5Cu003dQm9vT2xh",
         "u=tok%65n%5Cu003d<redacted>"},
        {"escaped slashes percent-encoded", "r?v=%5C%2Ftoken%5C%2FQm9vT2xh",
         "r?v=%5C%2Ftoken%5C%2F<redacted>"},
        {"script escapes", R"(cb?v=1\x26access_token\x3dQm9vT2xh\x26b=2)",
         R"(cb?v=1\x26access_token\x3d<redacted>\x26b=2)"},
        {"script escapes percent-encoded", "cb?v=1%5Cx26token%5Cx3DQm9vT2xh",
         "cb?v=1%5Cx26token%5Cx3D<redacted>"},
        {"a percent escape inside a JSON escape, encoded again", R"(token\u0025253DQm9vT2xh)",
         R"(token\u0025253D<redacted>)"},
        {"JSON inside a JSON string", R"({\"u\":\"cb?v=1\\u0026token\\u003dQm9vT2xh\"})",
         R"({\"u\":\"cb?v=1\\u0026token\\u003d<redacted>\"})"},
        {"a script's own percent form", "a=1%u0026token%u003dQm9vT2xh", "a=1%u0026token%u003d<redacted>"},
        {"character references", "a=1&#38;token&#x3D;Qm9vT2xh x", "a=1&#38;token&#x3D;<redacted> x"},
        {"every form in one name", "%255Cx26access%255Fto%5Cu006Ben%25253DQm9vT2xh",
         "%255Cx26access%255Fto%5Cu006Ben%25253D<redacted>"},
        {"a value spanning forms goes whole", "token%5Cu003dQm9v%5Cu0054%252Dxh next",
         "token%5Cu003d<redacted> next"},
        {"escapes of ordinary text stay",
         R"(file:///a/My%5CClip%20%u00e9.mp4 caf&#233; \x41 \\n keyframes%5Cu003d1 50%)",
         R"(file:///a/My%5CClip%20%u00e9.mp4 caf&#233; \x41 \\n keyframes%5Cu003d1 50%)"},
    });
    // Beyond any sensible depth the encoded run goes whole rather than being read, whatever the escape.
    QString deep = QStringLiteral(R"(\u0074oken=abc)");
    for (int i = 0; i < 20; ++i)
        deep = QString(deep).replace(u'\\', QStringLiteral("%5C")).replace(u'%', QStringLiteral("\\u0025"));
    EXPECT_EQ(Redact::secrets("a " + deep + " b"), "a <redacted> b");
}

// The segment after a key's name is a value only in an address. In a local path it is a file in a
// folder named like a key, and in a sentence a word: both come through as written.
TEST(Redact, ALocalPathOrASentenceKeepsTheWordAfterAKeysName)
{
    const QStringList unchanged{
        "screen DP-1 -> sunset.jpg fit=fill",
        "launched. screens=2 content=/home/u/Pictures/token/sunset.jpg version=1 build=1 at "
        "/usr/bin/tavimora",
        "launched. screens=1 content=/home/u/my token/sunset.jpg version=1 build=1",
        "could not read token/README.md",
        "could not read token/README.md: No such file or directory",
        "the token/cookie pair was refused",
        "settings: NOT saved (remembered client_secret/notes.txt): disk full",
        "remembered that 'secret_key/blink.gif' flashes",
        "library: imported /home/u/api_key//./token;v=1/C/token/sea.mp4",
        "launched. screens=1 content=/home/u/token/what?.mp4 version=1",
        R"(settings: {"path": "/home/u/access_token/sea.mp4"})",
        "tokens/a mytoken/b my.token/c token-list/d code/e session/f secret/g",
        "100% done, Tom&#39;s &amp; Jerry, ?page=2&sort=2",
    };
    for (const QString& line : unchanged)
        EXPECT_EQ(Redact::secrets(line).toStdString(), line.toStdString());
    // The same words in an address, or in a path with a query, are a key and its value.
    expectAll({
        {"an address after the prose", "the token/cookie pair was refused by https://e/token/Qm9vT2xh",
         "the token/cookie pair was refused by https://e/token/<redacted>"},
        {"a request's path with a query", "GET /v1/token/Qm9vT2xh?x=1", "GET /v1/token/<redacted>?x=1"},
        {"a path in a query", "cb?v=/api_key/Qm9vT2xh&x=1", "cb?v=/api_key/<redacted>"},
    });
}

// The downloader's advice names the cookie option in a sentence; a cookie file or a header still goes.
TEST(Redact, AWordOfASentenceAfterAnOptionStays)
{
    expectAll({
        {"the downloader's advice",
         "ERROR: [youtube] x: Sign in to confirm you're not a bot. Use --cookies-from-browser or --cookies "
         "for the authentication. See the FAQ",
         "ERROR: [youtube] x: Sign in to confirm you're not a bot. Use --cookies-from-browser or --cookies "
         "for the authentication. See the FAQ"},
        {"a word ending its sentence", "Use --cookies instead.", "Use --cookies instead."},
        {"a cookie file named like a word after an equals sign", "--cookies=for", "--cookies=<redacted>"},
        {"a header", "--add-header for:x", "--add-header <redacted>"},
        {"a password may be any word", "--password for", "--password <redacted>"},
    });
}

// Links copied from ordinary sites sign themselves under names of their own, or under any name with a
// value no word looks like; what says what a link shows stays readable, however long.
TEST(Redact, SignaturesOfPastedLinksGoAndWhatALinkShowsStays)
{
    expectAll({
        {"a chat attachment's hm",
         "https://cdn.discordapp.com/attachments/111/222/clip.mp4?ex=65f1a2b3&is=65dfe0b3"
         "&hm=3b1c9f0e2d4a6b8c0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f&",
         "https://cdn.discordapp.com/attachments/111/222/"
         "clip.mp4?ex=<redacted>&is=<redacted>&hm=<redacted>&"},
        {"a video's oh and _nc_ohc",
         "https://video.xx.fbcdn.net/v/t42.1790-2/10000000_n.mp4?_nc_cat=1&ccb=1-7&_nc_sid=55d0d3"
         "&_nc_ohc=Xk3pQ7vL2mNAX9rT&_nc_ht=video.xx&oh=00_AfBcD3fGh1JkLmN0pQrS2tUvWxYz4Ab6Cd8Ef&oe=65F1A2B3",
         "https://video.xx.fbcdn.net/v/t42.1790-2/10000000_n.mp4?_nc_cat=1&ccb=<redacted>&_nc_sid=<redacted>"
         "&_nc_ohc=<redacted>&_nc_ht=video.xx&oh=<redacted>&oe=<redacted>"},
        {"a shared file's authkey",
         "https://onedrive.live.com/download?cid=ABCDEF0123456789&resid=ABCDEF0123456789%21123"
         "&authkey=!AGk3pQ7vL2mNx9s",
         "https://onedrive.live.com/download?cid=<redacted>&resid=<redacted>&authkey=<redacted>"},
        {"a video server's lsig beside its sig",
         "https://rr3---sn-a.googlevideo.com/videoplayback?expire=1712345678&itag=22"
         "&sparams=expire%2Cei%2Citag&sig=AJfQdSswRQIhAKx&lsparams=mh%2Cmm"
         "&lsig=AHlkHjAwRQIgVxZ3pQ7vL2mN-x9sT4kB8cD1fE6gH0jK2lM5nP7qR9sUCIQD",
         "https://rr3---sn-a.googlevideo.com/videoplayback?expire=1712345678&itag=22"
         "&sparams=<redacted>&sig=<redacted>&lsparams=<redacted>&lsig=<redacted>"},
        {"an hmac in a path, the path after it kept",
         "https://vod-adaptive-ak.vimeocdn.com/exp=1712345678~acl=%2F123456%2F%2A"
         "~hmac=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c/123456/video/clip.mp4",
         "https://vod-adaptive-ak.vimeocdn.com/<redacted>/123456/video/clip.mp4"},
        // A value under a name that says nothing of it shows only as a number, a date or a file's name:
        // words, lists and addresses go with the rest.
        {"words", "https://e.example/watch?utm_campaign=Spring-Sale-2024-Final-Cut-Edition&page=2",
         "https://e.example/watch?utm_campaign=<redacted>&page=2"},
        {"a list", "https://e.example/feed?since=2024-04-01T12:30:00Z&ids=1712345678,1712345679",
         "https://e.example/feed?since=2024-04-01T12:30:00Z&ids=<redacted>"},
        {"an address", "https://e.example/go?redirect=https%3A%2F%2Fwww.example.com%2Fpath%2Fto%2Fpage2",
         "https://e.example/go?redirect=<redacted>"},
        {"a path token", "https://vod.example/exp=1712345678~acl=%2F123456%2F%2A/clip.mp4",
         "https://vod.example/exp=1712345678~acl=<redacted>/clip.mp4"},
        {"letters alone", "https://e.example/v?title=TheQuickBrownFoxJumpsOverTheLazyDog",
         "https://e.example/v?title=<redacted>"},
        {"a signature under any other name",
         "https://cdn.example/v.mp4?X-Edge-Auth2=kQ7vL2mNx9sT4kB8cD1fE6gH&w=1",
         "https://cdn.example/v.mp4?X-Edge-Auth2=<redacted>&w=1"},
        {"percent-encoded", "https://cdn.example/v.mp4?e=1&st=kQ7vL2mN%2Bx9sT4kB8cD1fE6gH0jK2%3D",
         "https://cdn.example/v.mp4?e=1&st=<redacted>"},
        {"a digest in hex", "https://cdn.example/v.mp4?h=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b",
         "https://cdn.example/v.mp4?h=<redacted>"},
    });
    // What looks like a signature but says what a link shows, or reads as dates and numbers, stays as it
    // came; so does a line that holds no address.
    const QStringList readable{
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLrAXtmErZgOeiKm4sgNOknGvNjby9efdf&index=3&t=42s",
        "https://youtu.be/dQw4w9WgXcQ?t=42&start=90",
        "https://e.example/feed?since=2024-04-01T12:30:00Z&page=2",
        "https://rr3.googlevideo.com/videoplayback?expire=1712345678&itag=22&dur=212.345",
        "library: item 0f1e2d3c4b5a hash=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b",
    };
    for (const QString& line : readable)
        EXPECT_EQ(Redact::secrets(line).toStdString(), line.toStdString());
}

// A server's name and port start an address as a scheme does, so a link typed without its scheme keeps
// no key's segment; a time before a slash is no port. Text given as an address is read as one.
TEST(Redact, AServersNameAndPortStartAnAddress)
{
    expectAll({
        {"a home server typed without its scheme",
         "action: link nas.home.example:8096/token/Ab12Cd34/clip.mp4",
         "action: link nas.home.example:8096/token/<redacted>/clip.mp4"},
        {"a bare name", "nas:8096/api_key/Ab12Cd34", "nas:8096/api_key/<redacted>"},
        {"a time is no port", "at 10:30/token/notes.txt", "at 10:30/token/notes.txt"},
        {"nor a colon without one", "see notes:/token/notes.txt", "see notes:/token/notes.txt"},
    });
    EXPECT_EQ(Redact::address("localhost/token/Ab12Cd34/clip.mp4"), "localhost/token/<redacted>/clip.mp4");
    EXPECT_EQ(Redact::address("cdn.example/api_key/Ab12Cd34"), "cdn.example/api_key/<redacted>");
    EXPECT_EQ(Redact::address("https://cdn.example/token/Ab12Cd34"), "https://cdn.example/token/<redacted>");
    EXPECT_EQ(Redact::address("not a link at all"), "not a link at all");
}

// A share link keeps the key to a person's file in its path: the segment after the share's prefix goes,
// however it reads, and the same key given as a parameter goes too.
TEST(Redact, AShareLinksKeyGoesWhereverItIsWritten)
{
    expectAll({
        {"a Drive file", "https://drive.google.com/file/d/1AbCdEfGhIjKlMnOpQrStUvWxYz012345/view?usp=sharing",
         "https://drive.google.com/file/d/<redacted>/view?usp=<redacted>"},
        {"the same id as a parameter", "https://drive.google.com/open?id=1AbCdEfGhIjKlMnOpQrStUvWxYz012345",
         "https://drive.google.com/open?id=<redacted>"},
        {"a download by id",
         "https://drive.google.com/uc?export=download&id=1AbCdEfGhIjKlMnOpQrStUvWxYz012345",
         "https://drive.google.com/uc?export=<redacted>&id=<redacted>"},
        {"a Dropbox link", "https://www.dropbox.com/s/a1b2c3d4e5f6g7h/clip.mp4?dl=1",
         "https://www.dropbox.com/s/<redacted>/clip.mp4?dl=1"},
        {"its download host", "https://dl.dropboxusercontent.com/s/a1b2c3d4e5f6g7h/clip.mp4",
         "https://dl.dropboxusercontent.com/s/<redacted>/clip.mp4"},
        {"a key that reads as a word", "https://www.dropbox.com/s/holiday/clip.mp4?dl=1",
         "https://www.dropbox.com/s/<redacted>/clip.mp4?dl=1"},
        {"a OneDrive link", "https://1drv.ms/v/s!AkLmNoPqRsTuVwXyZ0123456789",
         "https://1drv.ms/v/<redacted>"},
        {"a Google Photos link", "https://lh3.googleusercontent.com/pw/AP1GczNkLmNoPqRsTuVw0123=w1920-h1080",
         "https://lh3.googleusercontent.com/pw/<redacted>"},
        {"an image service's signature",
         "https://assets.imgix.net/photo.jpg?w=3840&s=f52184e87289c5394937221933577669",
         "https://assets.imgix.net/photo.jpg?w=3840&s=<redacted>"},
        {"a signature in parentheses", "(https://cdn.example/v.mp4?st=kQ7vL2mNx9sT4kB8cD1fE6gH0jK2lM5n)",
         "(https://cdn.example/v.mp4?st=<redacted>)"},
        {"a signature before a comma", "https://cdn.example/v.mp4?st=kQ7vL2mNx9sT4kB8cD1fE6gH0jK2lM5n, then",
         "https://cdn.example/v.mp4?st=<redacted>, then"},
    });
}

// Under a name that says nothing of it, or as a segment of an address's path, a value drawn at random
// from any alphabet a key is written in goes, whatever follows it.
TEST(Redact, RandomKeysUnderAnyNameOrInAnAddressesPathGo)
{
    const QStringList forms{
        "https://e.invalid/v?q=%1",      "https://e.invalid/v?q=%1&w=1",
        "(https://e.invalid/v?q=%1)",    "see https://e.invalid/v?x=1&q=%1, then",
        "https://e.invalid/clip.mp4?%1", "https://e.invalid/x/%1/clip.mp4",
        "https://e.invalid/x/%1",        "(https://e.invalid/x/%1)",
        "https://e.invalid/x/%1?t=5",    "https://e.invalid/x#/share/%1",
        "cdn.example:8080/%1/clip.mp4",  "GET /v1/%1?x=1",
    };
    for (const QString& key : test::randomKeys(100, 20261218)) {
        for (const QString& form : forms) {
            const QString line = QString(form).replace("%1", key);
            const QString out = Redact::secrets(line);
            ASSERT_FALSE(out.contains(key.left(12)) || out.contains(key.right(12)))
                << line.toStdString() << "\n -> " << out.toStdString();
        }
        const QString typed = Redact::address("nas.example/My Videos/" + key + "/clip.mp4");
        ASSERT_FALSE(typed.contains(key.left(12))) << typed.toStdString();
    }
}

// What a link shows (a video, its list, its place and start, a width), a phone's file name, dates and words
// in a path stay readable.
TEST(Redact, WhatALinkShowsStaysReadable)
{
    const QStringList unchanged{
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLrAXtmErZgOeiKm4sgNOknGvNjby9efdf&index=3&t=42s",
        "https://youtu.be/dQw4w9WgXcQ?t=42&start=90&end=120",
        "https://photos.example/2024/01/01/IMG_20240101_123456.jpg",
        "https://e.example/feed?since=2024-04-01T12:30:00Z&page=2&name=IMG_20240101_123456.jpg",
        "https://e.example/albums/Summer-Holiday-2024/Beach_Day/IMG_20240101_123456.jpg",
        "https://e.example/Summer%20Holiday%202024/day-one/clip.mp4",
        "https://e.example/2024-04-01T12:30:00Z/attachments/videoplayback",
        "https://assets.imgix.net/photo.jpg?w=3840&dl=1",
        "https://e.example/v/IMG_20240101_123456",
        "https://cdn.example/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b.mp4",
        "screen DP-1 -> IMG_20240101_123456.jpg fit=fill",
    };
    for (const QString& line : unchanged)
        EXPECT_EQ(Redact::secrets(line).toStdString(), line.toStdString());
}

// Text given as an address is one address, blanks included: a blank does not end it and make the rest
// read as a local path's folders.
TEST(Redact, AnAddressGivenAsTextIsOneAddressBlanksIncluded)
{
    const struct
    {
        QString typed;
        QString shown;
    } cases[] = {
        {"https://nas.example/My Videos/token/Ab12Cd34/clip.mp4",
         "https://nas.example/My Videos/token/<redacted>/clip.mp4"},
        {"nas.example/My Videos/token/Ab12Cd34/clip.mp4", "nas.example/My Videos/token/<redacted>/clip.mp4"},
        {"https://nas.example/My\tVideos /api_key/ Ab12Cd34/clip.mp4",
         "https://nas.example/My\tVideos /api_key/<redacted>/clip.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Redact::address(c.typed).toStdString(), c.shown.toStdString());
}
