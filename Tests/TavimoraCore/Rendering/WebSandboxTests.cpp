/*
 * Checks the rules that confine a web wallpaper: which file a request may reach, how escapes are
 * decoded, which content type an answer gets and which addresses may be opened. The larger tests
 * walk a table of inputs and expected results and print the input when a row fails. Navigation is
 * judged twice, first with the network denied, where the host decides, and then with it granted,
 * where the scheme alone can still refuse an address.
 */
#include "Rendering/WebSandbox.h"

#include <gtest/gtest.h>

using namespace tavimora;

TEST(WebSandbox, ConstantsAreFixed)
{
    // The length and both ends of the policy are fixed, so an edit that makes it longer or shorter
    // fails here until the number is updated with it.
    EXPECT_EQ(qstrlen(WebSandbox::contentSecurityPolicy), 330u);
    EXPECT_TRUE(QString(WebSandbox::contentSecurityPolicy).startsWith("default-src 'self' data: blob:; "));
    EXPECT_TRUE(QString(WebSandbox::contentSecurityPolicy).endsWith("base-uri 'self'; form-action 'none'"));
    const QString host(WebSandbox::mappedHost);
    // The dot is put in front of the domain so that the mapped host has to be a real subdomain,
    // not a name that merely ends in the same letters.
    EXPECT_TRUE(host.endsWith(QString(".") + WebSandbox::sandboxDomain));
    EXPECT_TRUE(QString(WebSandbox::sandboxDomain).endsWith(".local"));
}

TEST(WebSandbox, ResolvesRequestsInsideTheFolderOnly)
{
    struct Case
    {
        const char* root;
        const char* request;
        std::optional<QString> expected;
    };
    // Escapes are decoded before dot segments are settled, so %2e%2e climbs like two plain dots.
    // The result must lie below the root with a slash between: /..%2ffolder2/x leads to
    // /w/folder2/x, which begins with the text /w/folder yet is another folder. A relative or
    // empty root gives no answer, while /w/../folder is reduced to /folder first.
    const Case cases[] = {
        {"/w/folder", "/", QString("/w/folder/index.html")},
        {"/w/folder", "", QString("/w/folder/index.html")},
        {"/w/folder", "///", QString("/w/folder/index.html")},
        {"/w/folder/", "/index.html", QString("/w/folder/index.html")},
        {"/w/folder", "/a/../b.html", QString("/w/folder/b.html")},
        {"/w/folder", "/./a//b/./c.js", QString("/w/folder/a/b/c.js")},
        {"/w/folder", "/img%2Fpic.png", QString("/w/folder/img/pic.png")},
        {"/w/folder", "/caf%C3%A9.png", QString("/w/folder/caf\u00e9.png")},
        {"/w/folder", "/%252e%252e/x", QString("/w/folder/%2e%2e/x")}, // decoded once only
        {"/w/folder", "/a%FFb", QString("/w/folder/a%FFb")},
        {"/w/fol der", "/x", QString("/w/fol der/x")},
        {"/w/folder", "/../secret", std::nullopt},
        {"/w/folder", "/%2e%2e/secret", std::nullopt},
        {"/w/folder", "/%2E%2E/secret", std::nullopt},
        {"/w/folder", "/a/%2e%2e/%2e%2e/x", std::nullopt},
        {"/w/folder", "/a/..", std::nullopt}, // the folder itself is never an answer
        {"/w/folder", "/..%2ffolder2/x", std::nullopt},
        {"/w/folder", "/a%00b", std::nullopt},
        {"w/folder", "/x", std::nullopt},
        {"", "/x", std::nullopt},
        {"/", "/x", QString("/x")},
        {"/w/../folder", "/x", QString("/folder/x")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebSandbox::resolveWithinRoot(QString::fromUtf8(c.root), QString::fromUtf8(c.request)),
                  c.expected)
            << c.root << " + " << c.request;
    }
    // A C string ends at its first zero character, so a root that contains one cannot stand in the
    // table and is built here.
    EXPECT_EQ(WebSandbox::resolveWithinRoot(QString("/w/f") + QChar(0) + "x", "/a"), std::nullopt);
}

TEST(WebSandbox, UnescapeOnceKeepsWhatIsNotValidUtf8)
{
    struct Case
    {
        QByteArray in;
        QByteArray out;
    };
    // Bytes are decoded only where they form valid UTF-8; other escapes stay as written, down to
    // the case of their digits. In %C3%28 the byte 28 cannot continue the character begun by C3,
    // so only 28 is decoded, to a bracket.
    const Case cases[] = {
        {"%2e%2e", ".."},
        {"%252e", "%2e"},
        {"%C3%A9", "\xC3\xA9"},
        {"%FF", "%FF"},
        {"%C3", "%C3"},     // truncated character
        {"%C3%28", "%C3("}, // bad continuation: the lead keeps its escape, the next byte decodes
        {"%E2%82%AC%ff", "\xE2\x82\xAC%ff"},
        {"%C0%AF", "%C0%AF"},       // overlong slash stays escaped
        {"%ED%A0%80", "%ED%A0%80"}, // surrogate
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"a%41%42c", "aABc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebSandbox::unescapeOnce(c.in), c.out) << c.in.constData();
}

TEST(WebSandbox, ContentTypesAndHtmlDocuments)
{
    struct Case
    {
        const char* path;
        const char* type;
    };
    // The extension follows the last dot of the last path segment and is compared without regard
    // to case, so /x.d/file has none. Unknown and empty extensions fall back to the general binary
    // type.
    const Case cases[] = {
        {"/x/index.html", "text/html; charset=utf-8"},
        {"/x/a.HTM", "text/html; charset=utf-8"},
        {"/x/m.mjs", "text/javascript; charset=utf-8"},
        {"/x/Movie.MP4", "video/mp4"},
        {"/x/f.woff2", "font/woff2"},
        {"/x/w.wasm", "application/wasm"},
        {"/x/i.ico", "image/x-icon"},
        {"/x/readme", "application/octet-stream"},
        {"/x/name.", "application/octet-stream"},
        {"/x.d/file", "application/octet-stream"},
        {"a/b.TAR.GZ", "application/octet-stream"},
        {"/x/", "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebSandbox::contentType(c.path), c.type) << c.path;
    EXPECT_EQ(WebSandbox::fileExtension("a/b.TAR.GZ"), ".gz");
    // A leading dot counts like any other, so the whole name is the extension.
    EXPECT_EQ(WebSandbox::fileExtension("/x/.htaccess"), ".htaccess");
    EXPECT_EQ(WebSandbox::fileExtension("/x/name."), "");
    EXPECT_TRUE(WebSandbox::isHtmlDocument("INDEX.HTM"));
    EXPECT_TRUE(WebSandbox::isHtmlDocument("/a/page.html"));
    EXPECT_FALSE(WebSandbox::isHtmlDocument("page.xhtml"));
    EXPECT_FALSE(WebSandbox::isHtmlDocument("page.html.js"));
}

TEST(WebSandbox, NavigationWithoutNetwork)
{
    const QString mapped(WebSandbox::mappedHost);
    struct Case
    {
        QString url;
        bool allowed;
    };
    // With the network denied, a web address passes only if its host is the sandbox domain or lies
    // below it. A mapped name in front of an @ is just the user part, and one followed by another
    // domain is just a prefix. Backslashes count as slashes and blanks around the address are
    // dropped, but a malformed port, an empty label or an underscore in the host refuses it.
    const Case cases[] = {
        {"data:text/html,hi", true},
        {"about:blank", true},
        {"blob:https://x/1", true},
        {"https://" + mapped + "/index.html", true},
        {"https://user:pw@" + mapped + ":8443/x", true},
        {"HTTPS://" + mapped.toUpper() + "/x", true},
        {"  http://" + mapped + "?q#f \n", true},
        {"https:\\\\" + mapped + "\\x", true},
        {"https://" + QString(WebSandbox::sandboxDomain) + "/", true},
        {"https://" + mapped + ":/x", true}, // an empty port is accepted
        {"https://example.com/", false},
        {"https://" + mapped + ".example.com/", false},
        {"https://evil" + QString(WebSandbox::sandboxDomain) + "/", false},
        {"https://" + mapped + "@example.com/", false},
        {"https://" + mapped + ":80x/", false},
        {"wss://" + mapped + "/", false},
        {"ftp://" + mapped + "/", false},
        {"https:/" + mapped + "/", false},
        {"https://[::1]/", false},
        {"https://a_b." + QString(WebSandbox::sandboxDomain) + "/", false},
        {"https://a.." + QString(WebSandbox::sandboxDomain) + "/", false},
        {"no colon here", false},
        {"1http://" + mapped, false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tavimora-wallpaper://" + mapped + "/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebSandbox::isAllowed(c.url, false), c.allowed) << c.url.toStdString();
}

TEST(WebSandbox, NetworkPermissionAllowsAllButFileAndScriptUrls)
{
    // The permission also lets through text without a scheme and the custom scheme, both refused
    // in the table above.
    for (const char* url : {"https://example.com/", "wss://example.com/socket", "ftp://x/", "no colon",
                            "data:,x", "tavimora-wallpaper://x/"})
        EXPECT_TRUE(WebSandbox::isAllowed(url, true)) << url;
    // A browser strips blanks around a URL and tabs or line breaks inside it before reading the scheme.
    for (const char* url : {"file:///etc/passwd", "FILE:///etc/passwd", "javascript:alert(1)",
                            " JavaScript:alert(1)", "java\nscript:alert(1)", "jav\tascript:alert(1)",
                            "\x01javascript:alert(1)", "fi\r\nle:///etc/passwd"})
        EXPECT_FALSE(WebSandbox::isAllowed(url, true)) << url;
}

TEST(WebSandbox, HostOfHierarchicalPart)
{
    EXPECT_EQ(WebSandbox::hostOf("//Example.COM:80/x"), QString("example.com"));
    EXPECT_EQ(WebSandbox::hostOf("//u@a@b.c/x"), QString("b.c"));
    EXPECT_EQ(WebSandbox::hostOf("//a.b#frag"), QString("a.b"));
    EXPECT_EQ(WebSandbox::hostOf("/a.b"), std::nullopt);
    EXPECT_EQ(WebSandbox::hostOf("//"), std::nullopt);
    // A port does not make up for an empty host.
    EXPECT_EQ(WebSandbox::hostOf("//:80"), std::nullopt);
    EXPECT_EQ(WebSandbox::hostOf("//caf\u00e9.local"), std::nullopt);
}
