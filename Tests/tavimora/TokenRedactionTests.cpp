// Tokens as sites really hand them out (slashes, plus signs, percent escapes, short ones), in the lines
// the application writes about a wallpaper address, a pasted link, a download and a web page, and in
// the settings a diagnostics bundle carries: none leaves the process whole.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "DiagnosticLog.h"
#include "DiagnosticsBundle.h"

#include "Diagnostics/Redact.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// One address with a credential in it. The secrets are often pieces of a single value:
// "Zk9+/abcdEFGH" is listed as "Zk9" and "abcdEFGH", so a redaction that stops at the plus sign or
// the slash is caught by the second piece.
struct Planted
{
    // Names the case in a failure message, next to the address.
    const char* what;
    QString address;
    QStringList secrets;
};

// The names a path segment holding a credential goes by, in their spellings.
const QStringList kSegmentNames{"token",      "access_token", "access-token", "accesstoken",  "refresh_token",
                                "id_token",   "auth_token",   "api_key",      "apikey",       "api-key",
                                "access_key", "private_key",  "secret_key",   "client_secret"};

// Credentials given away by the name in front of them or by their own look, in plain and in
// escaped spellings. A new way of writing a token belongs here, and both tests that walk the lists
// then cover it.
const QList<Planted>& plantedTokens()
{
    // Some names appear only after several rounds of decoding. "%25252574oken" becomes
    // "%252574oken", "%2574oken", "%74oken" and at last "token". The case with every form mixes
    // percent, JSON and script escapes and reads "&access_token=" once they are all undone.
    // Matching on the raw text, or after a single decoding, would miss both.
    static const QList<Planted> planted{
        {"an escaped slash",
         "https://e.invalid/v?x=1&token=Ab%2FcdEFGHijklmnop",
         {"Ab%2FcdEFGHijklmnop", "cdEFGH"}},
        {"a plus sign and a slash", "https://e.invalid/v?secret=Zk9+/abcdEFGH&y=2", {"Zk9", "abcdEFGH"}},
        {"an access token with a slash",
         "https://e.invalid/v?access_token=ya29/a0AfB_xyz123",
         {"ya29", "a0AfB_xyz123"}},
        {"a refresh token", "https://e.invalid/cb?refresh_token=1//0gQwErTy-uIoP", {"0gQwErTy-uIoP"}},
        {"a code", "https://e.invalid/cb?code=4/0AY0eQzg7&state=1", {"0AY0eQzg7"}},
        {"a signature", "https://e.invalid/v.mp4?sig=Xy%2Bz9Qv%3D#t=1", {"Xy%2Bz9Qv", "z9Qv"}},
        {"an encoded bearer header",
         "https://e.invalid/v?h=Authorization:%20Bearer%20ya29.Zq8WvKl",
         {"Zq8WvKl"}},
        {"an encoded nested address",
         "https://e.invalid/login?next=%2Fcb%3Faccess_token%3DQm9vT2xh%26x%3D1",
         {"Qm9vT2xh"}},
        {"a long plain token", "https://e.invalid/v?token=abcdefghijkl", {"abcdefghijkl"}},
        {"a plain api key", "https://e.invalid/v?api_key=k3yV4lu3Zx", {"k3yV4lu3Zx"}},
        {"a password", "https://e.invalid/v?password=hunter2", {"hunter2"}},
        {"quoted values, double beside single",
         "https://e.invalid/v?x=1&token=\"DqTok Value77\"&password='SqPw Value88'",
         {"DqTok", "Value77", "SqPw", "Value88"}},
        {"key members",
         R"(https://e.invalid/v?q={"api_key":"JsKeyValue99","api-key":"HyKeyValue1")"
         R"(,"access_key":"AcKeyValue2","private_key":"PrKeyValue3"})",
         {"JsKeyValue99", "HyKeyValue1", "AcKeyValue2", "PrKeyValue3"}},
        {"a name encoded four times", "https://e.invalid/v?u=%25252574oken=Enc4Value55", {"Enc4Value55"}},
        {"fields",
         "https://e.invalid/v#token: FieldTok11 token = SpacedTok22 X-Api-Key: HeaderKey33",
         {"FieldTok11", "SpacedTok22", "HeaderKey33"}},
        // A sandboxed page's JSON escapes reach the log with the backslash written as "%5C".
        {"a JSON escape percent-encoded",
         "https://e.invalid/cb?a=1%5Cu0026access_token%5Cu003dPcJson01%5Cu0026b=2",
         {"PcJson01"}},
        {"a JSON escape encoded twice",
         "https://e.invalid/cb?a=1%255Cu0026token%255Cu003dPcTwice02",
         {"PcTwice02"}},
        {"a name's letter as an encoded JSON escape",
         "https://e.invalid/v?u=%5Cu0074oken=PcLetter03",
         {"PcLetter03"}},
        {"a percent escape and an encoded JSON escape in one name",
         "https://e.invalid/v?u=tok%65n%5Cu003dPcMixed04",
         {"PcMixed04"}},
        {"escaped slashes percent-encoded",
         "https://e.invalid/r?next=%5C%2Ftoken%5C%2FPcSlash05",
         {"PcSlash05"}},
        {"script escapes",
         R"(https://e.invalid/cb?a=1\x26access_token\x3dPcScript06\x26b=2)",
         {"PcScript06"}},
        {"script escapes percent-encoded",
         "https://e.invalid/cb?a=1%5Cx26token%5Cx3DPcScript07",
         {"PcScript07"}},
        {"every form in one name",
         "https://e.invalid/v?u=%255Cx26access%255Fto%5Cu006Ben%25253DPcEvery08",
         {"PcEvery08"}},
        {"a value spanning forms",
         "https://e.invalid/v?u=token%5Cu003dPcSpan%5Cu0054%252DxhQ09",
         {"PcSpan", "u0054%252DxhQ09", "xhQ09"}},
        // Links copied from ordinary sites, each with the signature it carries under a name of its own.
        {"a chat attachment's signature",
         "https://cdn.discordapp.com/attachments/1/2/clip.mp4?ex=65f1a2b3&is=65dfe0b3"
         "&hm=3b1c9f0e2d4a6b8c0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f&",
         {"3b1c9f0e2d4a6b8c0e1f", "8091a2b3c4d5e6f70819"}},
        {"a video's signatures",
         "https://video.xx.fbcdn.net/v/t42.1790-2/1_n.mp4?_nc_cat=1&_nc_ohc=Xk3pQ7vL2mNAX9rT"
         "&oh=00_AfBcD3fGh1JkLmN0pQrS2tUvWxYz4Ab6Cd8Ef&oe=65F1A2B3",
         {"Xk3pQ7vL2mNAX9rT", "AfBcD3fGh1JkLmN0pQrS"}},
        {"a shared file's key",
         "https://onedrive.live.com/download?cid=ABCDEF0123456789&authkey=!AGk3pQ7vL2mNx9s",
         {"AGk3pQ7vL2mNx9s"}},
        {"a video server's signature",
         "https://rr3---sn-a.googlevideo.com/videoplayback?expire=1712345678"
         "&lsig=AHlkHjAwRQIgVxZ3pQ7vL2mN-x9sT4kB8cD1fE6gH0jK2lM5nP7qR9sUCIQD&itag=22",
         {"AHlkHjAwRQIgVxZ3pQ7vL2mN", "x9sT4kB8cD1fE6gH0jK2"}},
        {"a signature in a path",
         "https://vod-adaptive-ak.vimeocdn.com/exp=1712345678~acl=%2F1%2F%2A"
         "~hmac=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c/1/video/clip.mp4",
         {"0f1e2d3c4b5a69788796"}},
    };
    return planted;
}

// Share links, which keep the key to a person's file in the path, and signatures the look of a value once
// let through.
const QList<Planted>& shareLinks()
{
    // Here the names give little away: the key is a path segment, or sits under a name as short as
    // "id" or "s". What can be recognised is the site, the shape of the address or the value
    // itself.
    static const QList<Planted> planted{
        {"a Drive file",
         "https://drive.google.com/file/d/1AbCdEfGhIjKlMnOpQrStUvWxYz012345/view?usp=sharing",
         {"1AbCdEfGhIjKlMnOpQrStUvWxYz012345"}},
        {"a Drive download",
         "https://drive.google.com/uc?export=download&id=1ZyXwVuTsRqPoNmLkJiHgFeDcBa987654",
         {"1ZyXwVuTsRqPoNmLkJiHgFeDcBa987654"}},
        {"a Dropbox link", "https://www.dropbox.com/s/a1b2c3d4e5f6g7h/clip.mp4?dl=1", {"a1b2c3d4e5f6g7h"}},
        {"a Dropbox download",
         "https://dl.dropboxusercontent.com/s/q9w8e7r6t5y4u3i/clip.mp4",
         {"q9w8e7r6t5y4u3i"}},
        {"a OneDrive link",
         "https://1drv.ms/v/s!AkLmNoPqRsTuVwXyZ0123456789",
         {"AkLmNoPqRsTuVwXyZ0123456789"}},
        {"a Google Photos link",
         "https://lh3.googleusercontent.com/pw/AP1GczNkLmNoPqRsTuVw0123=w1920-h1080",
         {"AP1GczNkLmNoPqRsTuVw0123"}},
        {"an image service's signature",
         "https://assets.imgix.net/photo.jpg?w=3840&s=f52184e87289c5394937221933577669",
         {"f52184e87289c5394937221933577669"}},
    };
    return planted;
}

// Keys drawn at random from each alphabet, under names that say nothing of them and as path segments,
// four to an address.
QList<Planted> randomKeys()
{
    // The qualifier picks the generator among the test helpers and not this function, which has
    // the same name.
    const QStringList keys = test::randomKeys(10, 96);
    QList<Planted> planted;
    // Takes whole groups of four and drops a remainder: ten keys would make two addresses and
    // leave two keys unused. The four values go into one arg() call, so a key that happened to
    // contain a "%" and a digit would not be filled in a second time.
    for (qsizetype i = 0; i + 3 < keys.size(); i += 4)
        planted.append({"random keys",
                        QStringLiteral("https://e.invalid/a/%1/b/%2?q=%3&w=3840&r=%4),")
                            .arg(keys[i], keys[i + 1], keys[i + 2], keys[i + 3]),
                        {keys[i], keys[i + 1], keys[i + 2], keys[i + 3]}});
    return planted;
}

// An address whose last segment is a key's value, for each name the redaction knows a segment by.
QList<Planted> segmentTokens()
{
    QList<Planted> planted;
    int n = 0;
    for (const QString& name : kSegmentNames) {
        // The number is padded to two digits, giving "SegValue01x" for the first name and
        // "SegValue14x" for the last. With equal lengths no value is part of another, so a leak
        // points to its own case.
        const QString value = QStringLiteral("SegValue%1x").arg(++n, 2, 10, QChar(u'0'));
        planted.append(
            {"a key's value as the last segment", "https://e.invalid/v1/" + name + "/" + value, {value}});
    }
    return planted;
}

// A key's segment however it is written: escapes in its name, an encoded or doubled slash after it,
// "." and parameters between it and the value, and a Windows path.
QList<Planted> segmentForms()
{
    // "%1" marks the value's place in each form. "%2561pi%255Fkey%252F" takes two decodings to
    // become "api_key/", and "&#47;" and "&#95;" are the HTML spellings of a slash and an
    // underscore.
    const QStringList forms = test::keySegmentForms() + QStringList{
                                                            R"(C:\Users\u\token\%1)",
                                                            "https://e.invalid/v1/token/;x=1/.//%1.mp4",
                                                            "https://e.invalid/v1/%2561pi%255Fkey%252F/%1",
                                                            "https://a.invalid/#/token/%1",
                                                            R"(https:\/\/a.invalid\/token\/%1)",
                                                            "https://a.invalid&#47;token&#47;%1",
                                                            "https://a.invalid/api&#95;key/%1",
                                                        };
    QList<Planted> planted;
    int n = 0;
    for (const QString& form : forms) {
        const QString value = QStringLiteral("FormValue%1x").arg(++n, 2, 10, QChar(u'0'));
        // Filled in with replace() because the forms hold percent escapes, which arg() could take
        // for numbered places of its own.
        planted.append({"a key's segment written otherwise", QString(form).replace("%1", value), {value}});
    }
    return planted;
}

// The lines the roads write with an address in them.
QStringList linesAbout(const QString& address)
{
    // Only the "could not read" line goes through fileName() first. The others carry the address
    // whole, so taking the secret out is left to log().
    const QString file = Redact::fileName(address);
    return {
        "launched. screens=2 content=" + address + " version=1 build=1 at /usr/bin/tavimora",
        "could not read " + file,
        "screen DP-1 -> " + address + " fit=fill",
        "settings: remembered " + address,
        "action: link " + address,
        "link: describing " + address,
        "yt-dlp download failed (1): ERROR: [generic] Unable to download webpage: HTTP Error 302: redirect "
        "to " +
            address,
        "web: navigation refused to " + address,
        "web: refused a new window for " + address,
    };
}

// The start, middle and end of each value.
QStringList piecesOf(const QStringList& values)
{
    // For long values a search for the whole text proves little, since cutting one character would
    // hide it. Twenty-four characters from each of three places show whether a large part came
    // through; a value shorter than that is simply taken whole.
    QStringList pieces;
    for (const QString& value : values)
        pieces << value.left(24) << value.mid(value.size() / 2, 24) << value.right(24);
    return pieces;
}

// Returns the first secret found instead of a bool, so a failed comparison prints what leaked. An
// empty result means none was found.
QString leaked(const QString& text, const QStringList& secrets)
{
    for (const QString& secret : secrets)
        if (text.contains(secret))
            return secret;
    return {};
}

// Gives each test its own runtime directory, log folder and transcript, so what is read back was
// written by that test, and puts the shared settings back afterwards.
class TokenRedaction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The environment and the log's directory belong to the whole process, so the old values
        // are kept for TearDown().
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        QDir().mkpath(m_folder.file("runtime"));
        // The XDG rules ask for a runtime directory that only its owner can use, and Qt's own
        // lookup of that directory checks for it.
        QFile::setPermissions(m_folder.file("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_folder.file("runtime").toUtf8());
        m_savedDirectory = DiagnosticLog::directory();
        // The old directory has been read by now; after this call it could not be asked for again.
        // The new run is started once the new folder is set.
        DiagnosticLog::setDirectory(m_folder.file("logs"));
        DiagnosticLog::startNewRun();
        // Clears what an earlier run may have left before writing is turned on, so the checks read
        // only this test's lines.
        QFile::remove(AppLog::transcriptPath());
        AppLog::setWritesTranscript(true);
    }
    void TearDown() override
    {
        // Removed while XDG_RUNTIME_DIR still has the value it had in SetUp(), so transcriptPath()
        // is asked under the same conditions. The environment is put back last for that reason.
        QFile::remove(AppLog::transcriptPath());
        DiagnosticLog::setDirectory(m_savedDirectory);
        DiagnosticLog::startNewRun();
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    // Saves a bundle of the folder's logs and settings; its path, empty when none came in time.
    QString saveBundle(int waitMs)
    {
        DiagnosticsBundle bundle;
        QString zipPath;
        bool finished = false;
        // Connected before save() is called, so the signal cannot be missed however early it
        // comes.
        QObject::connect(&bundle, &DiagnosticsBundle::finished, [&](const QString& zip) {
            finished = true;
            zipPath = zip;
        });
        DiagnosticsSnapshot snapshot;
        // These paths have to agree with the names the tests write to: "logs/" and
        // "config/settings.json" under the test's folder.
        snapshot.logFolder = m_folder.file("logs");
        snapshot.settingsPath = m_folder.file("config/settings.json");
        snapshot.crashReportsFrom = m_folder.file("crashes");
        snapshot.diagnosticsTo = m_folder.file("out");
        bundle.save(snapshot, QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5)));
        // An EXPECT and not an ASSERT, because an ASSERT cannot be used in a function that returns
        // a value. Callers must therefore check for an empty path themselves.
        EXPECT_TRUE(waitUntil([&] { return finished; }, waitMs));
        return zipPath;
    }

    TempFolder m_folder;

private:
    QString m_savedDirectory;
    QByteArray m_savedRuntime;
};

}

// Sends every planted address through log() in each kind of line, then reads the three places the
// text ends up: the captured output, the daily log and the transcript.
TEST_F(TokenRedaction, NoSinkOfTheLogGetsATokenWhole)
{
    for (const Planted& p :
         plantedTokens() + shareLinks() + randomKeys() + segmentTokens() + segmentForms()) {
        SCOPED_TRACE(p.what + QString(u' ' + p.address).toStdString());
        const QStringList out = capturedOutput([&] {
            for (const QString& line : linesAbout(p.address))
                log(line);
        });
        // As many lines out as in: an address must neither make its line vanish nor break it in
        // two.
        EXPECT_EQ(out.size(), linesAbout(p.address).size());
        EXPECT_EQ(leaked(out.join(u'\n'), p.secrets), QString()) << out.join(u'\n').toStdString();
        const QString daily = QString::fromUtf8(test::readAll(DiagnosticLog::current().value_or(QString())));
        // A log that stayed empty would pass the leak checks, so the start of the address has to
        // be there. For most cases twelve characters reach just past the scheme, well before any
        // secret.
        EXPECT_TRUE(daily.contains("settings: remembered " + p.address.left(12))) << daily.toStdString();
        EXPECT_EQ(leaked(daily, p.secrets), QString()) << daily.toStdString();
        const QString transcript = QString::fromUtf8(test::readAll(AppLog::transcriptPath()));
        EXPECT_EQ(leaked(transcript, p.secrets), QString()) << transcript.toStdString();
    }
}

// The same addresses, planted in three sources of a bundle: the settings file, an older log and
// the list of screens. Every file in the finished zip is then searched.
TEST_F(TokenRedaction, TheDiagnosticsBundleCarriesNoTokenWhole)
{
    // One bundle object serves all the cases, so its finished signal is connected once and the two
    // variables it sets are used again for each save.
    DiagnosticsBundle bundle;
    bool finished = false;
    QString zipPath;
    QObject::connect(&bundle, &DiagnosticsBundle::finished, [&](const QString& zip) {
        finished = true;
        zipPath = zip;
    });
    QDateTime now(QDate(2026, 12, 14), QTime(9, 30, 5));
    for (const Planted& p :
         plantedTokens() + shareLinks() + randomKeys() + segmentTokens() + segmentForms()) {
        SCOPED_TRACE(p.what + QString(u' ' + p.address).toStdString());
        // The settings as the application writes them, and a day's log from before redaction got better.
        QJsonObject last{{"kind", "video"}, {"path", p.address}};
        // Written with Qt's JSON writer, so quotes and backslashes in an address are escaped as
        // JSON requires.
        m_folder.write("config/settings.json", QJsonDocument(QJsonObject{{"lastWallpaper", last}}).toJson());
        // Written straight to disk, past log(), so the address is there in full. Only redaction
        // during the copy into the bundle can remove it.
        m_folder.write("logs/tavimora-app-20261213.log",
                       ("[09:00:00.000] action: link " + p.address).toUtf8());

        DiagnosticsSnapshot snapshot;
        snapshot.logFolder = m_folder.file("logs");
        snapshot.settingsPath = m_folder.file("config/settings.json");
        snapshot.libraryRoot = m_folder.file("library");
        snapshot.crashReportsFrom = m_folder.file("crashes");
        snapshot.diagnosticsTo = m_folder.file("out");
        // Plants the address as a screen's content too, a road into the bundle that passes through
        // neither a log nor the settings.
        snapshot.screens.append({"Screen 1", "DP-1", 1, p.address, std::nullopt});
        // Moves the clock on by a second so that no two saves carry the same time; the first is at
        // 09:30:06.
        now = now.addSecs(1);
        // Must be reset before the save. Left true from the case before, it would end the wait at
        // once and the old zip would be read again.
        finished = false;
        bundle.save(snapshot, now);
        ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));
        ASSERT_FALSE(zipPath.isEmpty());

        const QMap<QString, QByteArray> zip = readZip(zipPath);
        // Entries in the zip sit under a folder with the zip's own name, less its ".zip".
        const QString top = QFileInfo(zipPath).completeBaseName() + u'/';
        // value() gives empty bytes for an entry that is not there, so the next check also catches
        // a missing file and prints the names that were found.
        const QString settings = QString::fromUtf8(zip.value(top + "settings.redacted.json"));
        ASSERT_FALSE(settings.isEmpty()) << zip.keys().join(u' ').toStdString();
        EXPECT_TRUE(settings.contains("\"path\": \"" + p.address.left(10).replace("\\", "\\\\")))
            << settings.toStdString();
        EXPECT_EQ(leaked(settings, p.secrets), QString()) << settings.toStdString();
        for (auto it = zip.begin(); it != zip.end(); ++it)
            EXPECT_EQ(leaked(QString::fromUtf8(it.value()), p.secrets), QString())
                << it.key().toStdString() << ":\n"
                << it.value().toStdString();
    }
}

// The settings copy is read as JSON and written back as JSON: escapes neither hide a name nor are cut.
TEST_F(TokenRedaction, TheBundlesSettingsCopyStaysJsonWithNoNamedValueLeft)
{
    m_folder.write("config/settings.json", R"({
    // written by hand
    "lastWallpaper": {"kind": "web", "path": "https:\/\/e.invalid\/v?pwd=x\"y\u0026\u0074oken=EscTok1"},
    "\u0074oken": "KeyTok2",
    "tools": {"api_key": "ApiKey3", "private-key": {"d": "Deep4"}, "secret": 55555},
    "fit": "fill",
})");
    const QString zipPath = saveBundle(15000);
    ASSERT_FALSE(zipPath.isEmpty());

    const QMap<QString, QByteArray> zip = readZip(zipPath);
    const QByteArray copy = zip.value(QFileInfo(zipPath).completeBaseName() + "/settings.redacted.json");
    // The copy is parsed with Qt's strict parser, so a comment left in it, or an escape cut in two
    // by redaction, would show up as an error.
    QJsonParseError error{};
    const QJsonObject settings = QJsonDocument::fromJson(copy, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << copy.toStdString();
    // Covers a string in an address, plain members, one nested in an object under a key's name,
    // and a number: a secret need not be a string.
    EXPECT_EQ(leaked(QString::fromUtf8(copy), {"EscTok1", "KeyTok2", "ApiKey3", "Deep4", "55555"}), QString())
        << copy.toStdString();
    // The escapes are gone because the value was decoded and written anew. The escaped quote did
    // not end the string early, so the token behind it was still found and replaced.
    EXPECT_EQ(settings["lastWallpaper"]["path"].toString(),
              R"(https://e.invalid/v?pwd=<redacted>"y&token=<redacted>)");
    // The member comes back under its plain name, and the value is replaced by its length:
    // "KeyTok2" has seven characters.
    EXPECT_EQ(settings["token"].toString(), "<set, 7 chars>");
    EXPECT_EQ(settings["tools"]["api_key"].toString(), "<set, 7 chars>");
    // A setting with an ordinary name keeps its value, so the copy stays useful for finding a
    // fault.
    EXPECT_EQ(settings["fit"].toString(), "fill");
}

// A pattern that gave up on long text kept the value whole: values of 20 KB, 100 KB and 1 MB, in the
// forms that gave up and the last ones added, through every sink of the log, a log copied into a bundle
// and the bundle's settings.
TEST_F(TokenRedaction, AValueOfAnyLengthGoesWholeThroughTheLogAndTheBundle)
{
    // "%1" marks the value's place. The forms cover a query, a cookie, a header, JSON inside a
    // quoted string, plain JSON, a field, three kinds of path segment and an escaped address.
    const QStringList forms{
        "launched. screens=1 content=https://e.invalid/v?x=1&token=%1 version=1",
        "link: headers {\"Cookie\": \"sid=%1\"}",
        "link: Authorization: Bearer %1",
        R"(link: body "{\"secret\":\"%1\"}")",
        R"(settings: {"password": "%1"})",
        "link: token: %1",
        "action: link https://e.invalid/token/%1/clip.mp4",
        "action: link https://e.invalid/api_key/%1",
        "action: link https://e.invalid/v1/access_token/%1?x=1",
        R"(link: {"url": "https://e.invalid/cb?a=1\u0026access_token\u003d%1\u0026b=2"})",
    };
    // Every value is kept until the end, as the bundle is searched for pieces of all of them.
    QStringList values;
    QByteArray earlierLog;
    // Three lengths by ten forms make thirty values, a little over 11 MB of text in all.
    for (const qsizetype length : {20'000, 100'000, 1'000'000}) {
        for (const QString& form : forms) {
            SCOPED_TRACE(form.toStdString() + " with " + std::to_string(length) + " characters");
            // The second argument grows with the list, from 1 to 30, so each value is asked for
            // with a number of its own.
            values << test::longToken(length, quint32(values.size() + 1));
            const QString line = QString(form).replace("%1", values.last());
            const QStringList pieces = piecesOf({values.last()});
            const QStringList out = capturedOutput([&] { log(line); });
            ASSERT_EQ(out.size(), 1);
            // Only the first 300 characters are printed on failure, as the line may be a megabyte
            // long. The checks on the daily log and the transcript print no text for the same
            // reason.
            EXPECT_EQ(leaked(out.first(), pieces), QString()) << out.first().left(300).toStdString();
            const QString daily =
                QString::fromUtf8(test::readAll(DiagnosticLog::current().value_or(QString())));
            EXPECT_EQ(leaked(daily, pieces), QString());
            EXPECT_EQ(leaked(QString::fromUtf8(test::readAll(AppLog::transcriptPath())), pieces), QString());
            // The same line in a log written before it was scrubbed.
            earlierLog += "[09:00:00.000] " + line.toUtf8() + "\n";
        }
    }
    // Holds the thirty lines in full under an earlier day's name. Nothing has redacted them yet,
    // so the copy into the bundle has to.
    m_folder.write("logs/tavimora-app-20261213.log", earlierLog);
    // The last value is one of the million-character ones, so the settings copy is tried at the
    // greatest length.
    const QJsonObject last{{"kind", "video"},
                           {"path", QString("https://e.invalid/v?x=1&token=" + values.last())}};
    m_folder.write("config/settings.json", QJsonDocument(QJsonObject{{"lastWallpaper", last}}).toJson());

    // A minute instead of the fifteen seconds used elsewhere, because this bundle has megabytes of
    // text to go through.
    const QString zipPath = saveBundle(60000);
    ASSERT_FALSE(zipPath.isEmpty());
    const QMap<QString, QByteArray> zip = readZip(zipPath);
    const QString top = QFileInfo(zipPath).completeBaseName() + u'/';
    ASSERT_TRUE(zip.contains(top + "logs/tavimora-app-20261213.log")) << zip.keys().join(u' ').toStdString();
    // The file must not be emptied or its lines dropped to get rid of the values: the harmless
    // start of a link's line has to remain.
    EXPECT_TRUE(
        zip.value(top + "logs/tavimora-app-20261213.log").contains("action: link https://e.invalid/"));
    // Three pieces from each of the thirty values, ninety in all, looked for in every file of the
    // zip.
    const QStringList pieces = piecesOf(values);
    for (auto it = zip.begin(); it != zip.end(); ++it)
        EXPECT_EQ(leaked(QString::fromUtf8(it.value()), pieces), QString()) << it.key().toStdString();
}

// A local file in a folder named like a key, and a sentence holding a key's name, are no address: the
// log, its copy in a bundle and the bundle's summary show them as written.
TEST_F(TokenRedaction, ALocalFilesNameAndProseComeThroughAsWritten)
{
    // The folder is called "token", so a rule that looked only at path segments would take
    // "sunset.jpg" for the credential.
    const QString picture = "/home/u/Pictures/token/sunset.jpg";
    // The opposite of the tests above: nothing here may be changed. The lines hold names,
    // identifiers and dates that come close to what the redaction looks for, so a rule made
    // stricter for the other tests may fail this one.
    const QStringList lines{
        "launched. screens=2 content=" + picture + " version=1 build=1 at /usr/bin/tavimora",
        "launched. screens=1 content=/home/u/my token/sunset.jpg version=1 build=1 at /usr/bin/tavimora",
        "screen DP-1 -> " + Redact::fileName(picture) + " fit=fill",
        "settings: remembered " + Redact::fileName("/home/u/my token/sunset.jpg"),
        "could not read token/README.md",
        "link: the token/cookie pair was refused",
        // What a link shows, a phone's file name, dates and words.
        "action: link https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLrAXtmErZgOeiKm4sgNOknGvNjby9efdf"
        "&index=3&t=42s",
        "action: link https://photos.example/2024-01-01/Summer-Holiday/IMG_20240101_123456.jpg?w=1920",
        "library: imported " + Redact::fileName("/home/u/DCIM/Camera/IMG_20240101_123456.jpg"),
    };
    const QStringList out = capturedOutput([&] {
        for (const QString& line : lines)
            log(line);
    });
    ASSERT_EQ(out.size(), lines.size());
    // Checked against fixed text because the input line was itself made with fileName(). Comparing
    // the two alone would not show that the folders were dropped and the name kept.
    EXPECT_EQ(out[2], "screen DP-1 -> sunset.jpg fit=fill");
    EXPECT_EQ(out[3], "settings: remembered sunset.jpg");
    const QString daily = QString::fromUtf8(test::readAll(DiagnosticLog::current().value_or(QString())));
    const QString transcript = QString::fromUtf8(test::readAll(AppLog::transcriptPath()));
    // Each line is looked for in all three places, since a change in any one of them would spoil
    // the log for its reader.
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_TRUE(out[i].endsWith(lines[i])) << out[i].toStdString();
        // A search within the text, since the log file holds the other lines as well.
        EXPECT_TRUE(daily.contains(lines[i])) << daily.toStdString();
        EXPECT_TRUE(transcript.contains(lines[i])) << transcript.toStdString();
    }

    m_folder.write("config/settings.json",
                   QJsonDocument(QJsonObject{{"lastWallpaper", QJsonObject{{"path", picture}}}}).toJson());
    const QString zipPath = saveBundle(15000);
    ASSERT_FALSE(zipPath.isEmpty());
    const QMap<QString, QByteArray> zip = readZip(zipPath);
    const QString top = QFileInfo(zipPath).completeBaseName() + u'/';
    // The bundle's log files are joined into one text, so the check does not depend on which of
    // them holds a line.
    QString logs;
    for (auto it = zip.begin(); it != zip.end(); ++it)
        if (it.key().startsWith(top + "logs/"))
            logs += QString::fromUtf8(it.value());
    for (const QString& line : lines)
        EXPECT_TRUE(logs.contains(line)) << line.toStdString() << " in\n" << logs.toStdString();
    const QString settings = QString::fromUtf8(zip.value(top + "settings.redacted.json"));
    // The path has no quote or backslash, so it stands in the JSON just as it was written and can
    // be searched for directly.
    EXPECT_TRUE(settings.contains("\"path\": \"" + picture + "\"")) << settings.toStdString();
}
