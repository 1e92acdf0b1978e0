/*
 * Checks how the handler for the wallpaper scheme turns an address into an answer: the status, the
 * content type, the body, whether the policy is put in, and what it reports to the WebWallpaper
 * set as its owner. All but the policy-placement test build a Folder on disk, make a SchemeHandler
 * for its wallpaper directory, pass it an address and inspect the Answer directly, with no page
 * loaded. The handler's second argument is the network permission; with true a page goes out
 * without the policy. The pipe test needs a second thread, because a wrong answer there would
 * block instead of failing.
 */
#include "Web/SchemeHandler.h"
#include "TestSupport.h"
#include "Web/WebWallpaper.h"

#include "Rendering/WebSandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimora;
using Status = SchemeHandler::Status;

namespace {

// `encodedPath` must already be percent-encoded: strict mode accepts only a valid address and
// repairs nothing. An empty path gives an address that ends at the host, which is how the table
// below asks for the root without a slash.
QUrl request(const QString& encodedPath, const QString& host = QString::fromLatin1(WebSandbox::mappedHost))
{
    return QUrl(QStringLiteral("tavimora-wallpaper://") + host + encodedPath, QUrl::StrictMode);
}

// Reads from the body's current position to its end, so a second call on the same answer gives
// nothing. An answer without a body gives an empty array too; check the status where that
// difference matters.
QByteArray readBody(SchemeHandler::Answer& answer)
{
    return answer.body ? answer.body->readAll() : QByteArray();
}

// A wallpaper folder beside a secret file, with links that stay inside and links that lead out.
struct Folder
{
    test::TempFolder outer;
    QString root;

    Folder()
    {
        root = outer.file("wallpaper");
        outer.write("secret.txt", "secret");
        outer.write("wallpaper/index.html", "<!DOCTYPE html><title>x</title>");
        outer.write("wallpaper/style.css", "body{}");
        outer.write("wallpaper/readme", "plain");
        outer.write("wallpaper/img/pic.png", "png");
        outer.write("wallpaper/sub/page.htm", "<p>sub</p>");
        // `out.txt` links to a file outside. `outdir` links to the parent directory, so
        // `outdir/secret.txt` leaves the folder half way along its path. `in.css` points back
        // inside and must still be served.
        QFile::link(outer.file("secret.txt"), outer.file("wallpaper/out.txt"));
        QFile::link(outer.path(), outer.file("wallpaper/outdir"));
        QFile::link(outer.file("wallpaper/style.css"), outer.file("wallpaper/in.css"));
    }
};

}

TEST(WebScheme, AnswersByPathHostAndLinks)
{
    struct Case
    {
        const char* path;
        Status status;
        const char* contentType;
        bool withPolicy;
        // Null means the mapped host, so rows that only test a path can leave it out.
        const char* host = nullptr;
    };
    // The rows pin where the lines are drawn. An empty path and `/` both give index.html, an
    // escaped slash separates directories as a plain one does, and a directory is not found.
    // Leaving the folder is forbidden rather than not found, by dots or by link. The host must
    // match as a whole: its parent domain is refused like a foreign one.
    const Case cases[] = {
        {"/index.html", Status::ok, "text/html; charset=utf-8", true},
        {"/", Status::ok, "text/html; charset=utf-8", true},
        {"", Status::ok, "text/html; charset=utf-8", true},
        {"/style.css", Status::ok, "text/css; charset=utf-8", false},
        {"/readme", Status::ok, "application/octet-stream", false},
        {"/img%2Fpic.png", Status::ok, "image/png", false},
        {"/sub/page.htm", Status::ok, "text/html; charset=utf-8", true},
        {"/in.css", Status::ok, "text/css; charset=utf-8", false},
        {"/missing.html", Status::notFound, "text/plain", false},
        {"/sub", Status::notFound, "text/plain", false},
        {"/../secret.txt", Status::forbidden, "text/plain", false},
        {"/%2e%2e/secret.txt", Status::forbidden, "text/plain", false},
        {"/out.txt", Status::forbidden, "text/plain", false},
        {"/outdir/secret.txt", Status::forbidden, "text/plain", false},
        {"/index.html", Status::forbidden, "text/plain", false, "elsewhere.example"},
        {"/index.html", Status::forbidden, "text/plain", false, "sandbox.tavimora.local"},
    };
    Folder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " at " + (c.host ? c.host : "the mapped host"));
        // No owner is set here, so answer() has to work with nobody to count for.
        SchemeHandler handler(folder.root, false);
        SchemeHandler::Answer a =
            handler.answer(c.host ? request(c.path, QString::fromLatin1(c.host)) : request(c.path));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.contentType, QByteArray(c.contentType));
        EXPECT_EQ(a.withPolicy, c.withPolicy);
        // A body exists exactly when the status is ok; the refusals carry a content type but no
        // body.
        EXPECT_EQ(a.body != nullptr, c.status == Status::ok);
    }
}

TEST(WebScheme, CountsOnItsOwnerAndNotesOnlyRefusals)
{
    Folder folder;
    WebWallpaper page(folder.root + "/index.html", false);
    QStringList notes;
    page.onNote = [&](const QString& line) { notes << line; };
    SchemeHandler handler(folder.root, false);
    // `page` is never loaded in this test. It only receives the counts and notes that the handler
    // reports.
    handler.setOwner(&page);

    handler.answer(request("/index.html"));
    EXPECT_EQ(page.requestsSeen(), 1);
    EXPECT_EQ(page.cspDocumentsServed(), 1);

    // The document count rises only for answers that carry the policy, so a style sheet raises the
    // request count alone. So does a missing file, which is neither blocked nor noted.
    handler.answer(request("/style.css"));
    handler.answer(request("/missing.js"));
    EXPECT_EQ(page.requestsSeen(), 3);
    EXPECT_EQ(page.cspDocumentsServed(), 1);
    EXPECT_EQ(page.blockedRequests(), 0);
    EXPECT_TRUE(notes.isEmpty());

    // The first pair of dots takes back `a` and stands at the root; the second leaves it.
    handler.answer(request("/a/%2e%2e/%2e%2e/secret.txt"));
    handler.answer(request("/out.txt"));
    EXPECT_EQ(page.requestsSeen(), 5);
    EXPECT_EQ(page.blockedRequests(), 2);
    // The URL itself turns escaped dots into dots; they are refused either way.
    EXPECT_EQ(notes.join('|').toStdString(), "web: blocked /a/../../secret.txt|web: blocked /out.txt");

    // With network permission the page carries no policy.
    SchemeHandler open(folder.root, true);
    // The second handler reports to the same page, so a document count that stays at 1 shows that
    // this answer added nothing to it.
    open.setOwner(&page);
    SchemeHandler::Answer a = open.answer(request("/index.html"));
    EXPECT_FALSE(a.withPolicy);
    EXPECT_EQ(readBody(a), QByteArray("<!DOCTYPE html><title>x</title>"));
    EXPECT_EQ(page.cspDocumentsServed(), 1);
}

TEST(WebScheme, PutsThePolicyFirstWithoutLosingTheDoctype)
{
    const QByteArray meta = SchemeHandler::policyElement();
    EXPECT_EQ(meta, QByteArray("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                        WebSandbox::contentSecurityPolicy + "\">");

    struct Case
    {
        QByteArray head;
        // Byte offset in `head` at which the policy element goes in.
        qsizetype at;
    };
    // `<!DOCTYPE html>` is 15 bytes, so the element goes in at 15. A three-byte UTF-8 mark in
    // front makes that 18, and so do two blanks and a newline. A mark alone gives 3 or, for
    // UTF-16, 2. An unfinished doctype counts as none. The doctype must stay in front, since a
    // parser that meets an element first falls into quirks mode.
    const Case cases[] = {
        {"", 0},
        {"<html><head>", 0},
        {"<!DOCTYPE html><html>", 15},
        {"<!doctype html>\n<p>", 15},
        {"\xEF\xBB\xBF<!DOCTYPE html><p>", 18},
        {"\xEF\xBB\xBF<p>", 3},
        {"  \n<!DOCTYPE html><p>", 18},
        {"\xFF\xFE<\0p\0>\0", 2},
        // A comment may end where the parser says, not where we would look: nothing comes before the policy.
        {"  <!-- made by hand -->\n<!DOCTYPE html><p>", 0},
        {"<!--><script>document.write('<plaintext>')</script>-->", 0},
        {"<!---><script>x()</script>--><!DOCTYPE html>", 0},
        {"<!-- never closed <!DOCTYPE html>", 0},
        {"<!DOCTYPE html", 0},
        {"<!-- a comment --><p>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.toStdString());
        EXPECT_EQ(SchemeHandler::policyInsertionPoint(c.head), c.at);
    }

    // A byte-order mark of UTF-16 makes the document UTF-16 whatever we say: the element is written so.
    EXPECT_EQ(SchemeHandler::policyElementFor("<!DOCTYPE html>"), meta);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(
                                     SchemeHandler::policyElementFor("\xFF\xFE<\0").constData()),
                                 meta.size()),
              QString::fromLatin1(meta));
    // In big-endian order the zero byte comes first, so `<` becomes 00 3C. The size is asserted
    // before the bytes are indexed.
    const QByteArray big = SchemeHandler::policyElementFor("\xFE\xFF\0<");
    ASSERT_EQ(big.size(), meta.size() * 2);
    EXPECT_EQ(big[0], '\0');
    EXPECT_EQ(big[1], '<');
}

TEST(WebScheme, StreamsLargeDocumentsWholeAndOtherFilesUntouched)
{
    Folder folder;
    // Larger than the head that is read to place the policy, with bytes that show any shift.
    QByteArray page = "<!DOCTYPE html>\n<html><body>";
    for (int i = 0; page.size() < 300000; ++i)
        page += QByteArray::number(i) + ' ';
    page += "</body></html>";
    QFile file(folder.root + "/big.html");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(page);
    file.close();

    SchemeHandler handler(folder.root, false);
    SchemeHandler::Answer a = handler.answer(request("/big.html"));
    ASSERT_EQ(a.status, Status::ok);
    // The 15 bytes of the doctype stay in front; mid(15) starts at the newline after it.
    const QByteArray expected = "<!DOCTYPE html>" + SchemeHandler::policyElement() + page.mid(15);
    EXPECT_EQ(a.body->size(), expected.size());
    // Read in odd pieces, as the engine does, then once more from the middle.
    QByteArray body;
    while (!a.body->atEnd()) {
        const QByteArray piece = a.body->read(777);
        // An empty piece before the end would keep this loop running for ever, so it ends the
        // test.
        ASSERT_FALSE(piece.isEmpty());
        body += piece;
    }
    EXPECT_EQ(body, expected);
    // Seeks back from the end. The offset counts in the document as served, with the element in
    // it.
    ASSERT_TRUE(a.body->seek(5000));
    EXPECT_EQ(a.body->read(100), expected.mid(5000, 100));

    // Everything else goes out as the file itself, opened once.
    SchemeHandler::Answer css = handler.answer(request("/style.css"));
    // A plain QFile shows that nothing is wrapped around a file that gets no policy.
    EXPECT_NE(qobject_cast<QFile*>(css.body.get()), nullptr);
    EXPECT_EQ(readBody(css), QByteArray("body{}"));
}

TEST(WebScheme, NamedPipeInTheFolderIsNotFoundWithoutWaitingForAWriter)
{
    Folder folder;
    // Named as a page and linked as a style sheet, so that the kind that gets the policy and the
    // kind that does not both meet the pipe.
    const QByteArray pipe = QFile::encodeName(folder.root + "/stream.html");
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder.root + "/stream.html", folder.root + "/via-link.css"));

    // Should the handler block on the pipe, this writer frees it after a while so that the test ends.
    std::atomic<bool> answered{false};
    std::atomic<bool> hadToFree{false};
    std::thread guard([&] {
        for (int i = 0; !answered; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // A hundred rounds of 50 ms leave the handler about five seconds. `answered` is read
            // again after the sleep, so a handler that finished meanwhile is left alone.
            if (i < 100 || answered)
                continue;
            // Succeeds only while a reader waits in open().
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                hadToFree = true;
                ::close(fd);
            }
        }
    });
    // No ASSERT may stand between the thread's start and its join: returning with the thread still
    // joinable would end the whole program.
    SchemeHandler handler(folder.root, false);
    SchemeHandler::Answer direct = handler.answer(request("/stream.html"));
    SchemeHandler::Answer linked = handler.answer(request("/via-link.css"));
    answered = true;
    guard.join();
    EXPECT_FALSE(hadToFree) << "the answer waited for a writer";
    EXPECT_EQ(direct.status, Status::notFound);
    EXPECT_EQ(linked.status, Status::notFound);
    EXPECT_EQ(direct.body, nullptr);
}
