/*
 * Checks the OpenPGP reader against keys and signatures that gpg makes at run time, and against
 * packets built by hand. The fixture makes four keys once for the suite and reads the first RSA
 * key again before each test. The tests take a gpg signature apart, change single fields and
 * compare the text that refusal() returns, where an empty string means accepted. Refusals speak of
 * yt-dlp's key even though a test key is checking. The last two tests use no gpg and cover packet
 * headers, integers and DER.
 */
#include "Gpg.h"
#include "Updates/OpenPGP.h"
#include "Updates/OpenPGPKey.h"

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

// A new-format packet with a five-byte length, whatever form gpg chose.
QByteArray packet(int tag, const QByteArray& body)
{
    // 0xC0 marks the new format and 0xFF announces a four-byte big-endian length: tag 2 with a
    // 300-byte body starts C2 FF 00 00 01 2C.
    QByteArray out;
    out.append(char(0xC0 | tag));
    out.append(char(0xFF));
    const quint32 n = quint32(body.size());
    out.append(char(n >> 24))
        .append(char((n >> 16) & 0xFF))
        .append(char((n >> 8) & 0xFF))
        .append(char(n & 0xFF));
    return out + body;
}

// Gives an empty array both when the data does not parse and when it has no packet of that tag.
QByteArray firstBody(const QByteArray& data, int tag)
{
    const auto packets = OpenPGP::packets(data);
    if (packets) {
        for (const auto& p : *packets) {
            if (p.tag == tag)
                return p.body;
        }
    }
    return {};
}

// Expects a v4 signature body: version, type, key algorithm and hash algorithm in bytes 0 to 3,
// then the length of the hashed part in bytes 4 and 5.
int hashedLength(const QByteArray& body)
{
    return (quint8(body[4]) << 8) | quint8(body[5]);
}
int unhashedLength(const QByteArray& body)
{
    const int h = hashedLength(body);
    // The hashed part starts at byte 6, so the two-byte length of the unhashed part follows at h +
    // 6.
    return (quint8(body[h + 6]) << 8) | quint8(body[h + 7]);
}
int mpiAt(const QByteArray& body)
{
    // The 10 is four fixed bytes, two length fields of two bytes and the two leading hash bytes.
    // With 29 hashed and 10 unhashed bytes the signature's integer starts at 49.
    return hashedLength(body) + unhashedLength(body) + 10;
}

class OpenPGPTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Making keys is slow, so the tests share one set. If gpg is not usable the names stay
        // empty, and SetUp() reports it for each test.
        gpg = new Gpg;
        if (!gpg->ok())
            return;
        rsa = gpg->makeKey(QStringLiteral("rsa2048"), QStringLiteral("Releases"));
        other = gpg->makeKey(QStringLiteral("rsa2048"), QStringLiteral("Someone"));
        dsa = gpg->makeKey(QStringLiteral("dsa2048"), QStringLiteral("Dsa"));
        eddsa = gpg->makeKey(QStringLiteral("ed25519"), QStringLiteral("Edwards"));
    }
    static void TearDownTestSuite()
    {
        delete gpg;
        gpg = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so the tests can use `key`
        // without checking that it is set.
        ASSERT_TRUE(gpg->ok()) << "gpg is needed";
        ASSERT_FALSE(rsa.isEmpty());
        auto read = OpenPGPKey::fromArmored(QString::fromLatin1(gpg->exportKey(rsa)));
        ASSERT_TRUE(read.ok()) << qPrintable(read.error());
        key = *read;
    }

    static inline Gpg* gpg = nullptr;
    static inline QString rsa, other, dsa, eddsa;
    std::optional<OpenPGPKey> key;
    const QByteArray data = "0123abcd  yt-dlp_linux.zip\nfeed  yt-dlp.tar.gz\n";
};

}

TEST_F(OpenPGPTest, KeysReadWithTheFingerprintsGpgShows)
{
    EXPECT_EQ(key->fingerprint(), rsa);
    EXPECT_EQ(OpenPGPKey::fromPackets(gpg->exportKey(rsa, false))->fingerprint(), rsa);
    const auto second = OpenPGPKey::fromArmored(QString::fromLatin1(gpg->exportKey(other)));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->fingerprint(), other);

    // The compiled-in key is yt-dlp's, as gpg and our reader both read its armor. Checked before the first
    // use of ytDlp(), which stops the program on a key that does not read as that fingerprint.
    const QString ytDlpFingerprint = QStringLiteral("AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
    EXPECT_EQ(gpg->fingerprintsOf(OpenPGPKey::ytDlpArmored), QStringList{ytDlpFingerprint});
    const auto builtIn = OpenPGPKey::fromArmored(QString::fromLatin1(OpenPGPKey::ytDlpArmored));
    ASSERT_TRUE(builtIn.ok()) << qPrintable(builtIn.error());
    ASSERT_EQ(builtIn->fingerprint(), ytDlpFingerprint);
    ASSERT_EQ(QLatin1String(OpenPGPKey::ytDlpFingerprint), ytDlpFingerprint);
    EXPECT_EQ(OpenPGPKey::ytDlp().fingerprint(), ytDlpFingerprint);
    EXPECT_EQ(qstrlen(OpenPGPKey::ytDlpArmored), 1675u);

    // gpg makes and exports these keys without trouble; the reader turns them down for their
    // algorithm.
    for (const QString& fpr : {dsa, eddsa}) {
        const auto refused = OpenPGPKey::fromArmored(QString::fromLatin1(gpg->exportKey(fpr)));
        EXPECT_EQ(refused.error(), u"not a v4 RSA key");
    }
}

TEST_F(OpenPGPTest, ReadsArmorAsGpgAndOthersWriteIt)
{
    const QString armored = QString::fromLatin1(gpg->exportKey(rsa));
    QStringList lines = armored.split(u'\n');
    const qsizetype blank = lines.indexOf(QString());
    ASSERT_GT(blank, 0);

    QStringList withComment = lines;
    withComment.insert(1, QStringLiteral("Comment: made for a test"));
    QStringList bare = lines;
    bare.removeAt(blank);
    QStringList openHeader = lines;
    openHeader[0] = QStringLiteral("-----BEGIN PGP PUBLIC KEY BLOCK");
    QStringList badChecksum = lines;
    // The line that starts with '=' is the armor checksum. A wrong one is tolerated, as the
    // expectation below shows.
    for (QString& line : badChecksum) {
        if (line.startsWith(u'='))
            line = QStringLiteral("=AAAA");
    }
    QStringList crlf = lines;
    for (const QStringList& variant : {withComment, bare, openHeader, badChecksum})
        EXPECT_EQ(OpenPGPKey::fromArmored(variant.join(u'\n'))->fingerprint(), rsa)
            << qPrintable(variant.join(u'\n'));
    EXPECT_EQ(OpenPGPKey::fromArmored(QStringLiteral("text before\r\n") + crlf.join(QStringLiteral("\r\n")))
                  ->fingerprint(),
              rsa);

    QStringList spaced = lines;
    // A space at the end of a base64 line is refused, while the carriage returns above are
    // accepted.
    spaced[blank + 1] += u' ';
    EXPECT_EQ(OpenPGPKey::fromArmored(spaced.join(u'\n')).error(), u"its base64 does not decode");
    EXPECT_EQ(OpenPGPKey::fromArmored(QStringLiteral("just text")).error(), u"not an armored public key");
    EXPECT_EQ(
        OpenPGPKey::fromArmored(
            QStringLiteral("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n-----END PGP PUBLIC KEY BLOCK-----"))
            .error(),
        u"no public key packet");
}

TEST_F(OpenPGPTest, AcceptsRsaSignaturesOverSha256AndSha512)
{
    for (const char* digest : {"SHA256", "SHA512"}) {
        const QByteArray signature =
            gpg->sign(rsa, data, {QStringLiteral("--digest-algo"), QString::fromLatin1(digest)});
        ASSERT_FALSE(signature.isEmpty());
        EXPECT_EQ(key->refusal(signature, data), QString()) << digest;
        QByteArray changed = data;
        // One byte of the signed text changes, 0123 to 012X, which is enough to break the
        // signature.
        changed[3] = 'X';
        EXPECT_EQ(key->refusal(signature, changed), u"it is not signed by yt-dlp's key") << digest;
    }
    // Another RSA key of the same size and an accepted hash, so the refusal comes from the
    // signature check itself and not from an earlier test of the format.
    const QByteArray byOther =
        gpg->sign(other, data, {QStringLiteral("--digest-algo"), QStringLiteral("SHA256")});
    EXPECT_EQ(key->refusal(byOther, data), u"it is not signed by yt-dlp's key");
}

TEST_F(OpenPGPTest, RefusesWhatItDoesNotRead)
{
    const QByteArray good = gpg->sign(rsa, data, {QStringLiteral("--digest-algo"), QStringLiteral("SHA256")});
    const QByteArray body = firstBody(good, 2);
    ASSERT_FALSE(body.isEmpty());
    // The first signature packet in an exported key certifies its user ID. It is a sound v4 RSA
    // signature, but of type 0x13 and not over a document.
    const QByteArray certification = packet(2, firstBody(gpg->exportKey(rsa, false), 2));
    ASSERT_EQ(quint8(firstBody(certification, 2)[1]), 0x13);

    QByteArray v3 = body;
    v3[0] = 3;
    // Claims 65535 hashed bytes, far more than the body holds.
    QByteArray hashedBeyond = body;
    hashedBeyond[4] = char(0xFF);
    hashedBeyond[5] = char(0xFF);
    QByteArray zeroBits = body;
    zeroBits[mpiAt(body)] = 0;
    zeroBits[mpiAt(body) + 1] = 0;
    QByteArray longMpi = body.left(mpiAt(body));
    const int bits = ((quint8(body[mpiAt(body)]) << 8) | quint8(body[mpiAt(body) + 1]));
    // One byte more than the real value takes: 2047 bits round up to 256 bytes, so 2056 bits, or
    // 257 bytes, are announced. The extra 0x01 goes in front so that the length and the data still
    // agree.
    const int longer = ((bits + 7) / 8) * 8 + 8;
    longMpi.append(char(longer >> 8)).append(char(longer & 0xFF)).append(char(0x01));
    longMpi.append(body.mid(mpiAt(body) + 2));
    QByteArray partial = packet(2, body);
    // Byte 1 is the first length byte. 0xE0 there means a partial body length, which the reader
    // does not take.
    partial[1] = char(0xE0);
    // 0x8B is an old-format header for tag 2 whose two low bits, 3, say that the body runs to the
    // end of the data.
    const QByteArray indeterminate = QByteArray(1, char(0x8B)) + body;

    struct Case
    {
        const char* what;
        QByteArray signature;
        const char* refusal;
    };
    // "file is damaged" means the outer packet cannot be read, "signature is damaged" that its
    // contents do not add up. Cutting the last byte off `good` gives the first; cutting it off the
    // body and wrapping that again with a correct length gives the second. Armored text fails at
    // its first byte, a '-', which lacks the top bit of a packet header. The numbers in brackets
    // are OpenPGP's hash identifiers.
    const Case cases[] = {
        {"nothing", QByteArray(), "the signature file holds no signature"},
        {"a key, not a signature", packet(6, firstBody(gpg->exportKey(rsa, false), 6)),
         "the signature file holds no signature"},
        {"armored", gpg->sign(rsa, data, {QStringLiteral("--armor")}), "the signature file is damaged"},
        {"partial body length", partial, "the signature file is damaged"},
        {"indeterminate length", indeterminate, "the signature file is damaged"},
        {"cut short", good.left(good.size() - 1), "the signature file is damaged"},
        {"SHA-1", gpg->sign(rsa, data, {QStringLiteral("--digest-algo"), QStringLiteral("SHA1")}),
         "the signature uses a hash this does not accept (2)"},
        {"SHA-384", gpg->sign(rsa, data, {QStringLiteral("--digest-algo"), QStringLiteral("SHA384")}),
         "the signature uses a hash this does not accept (9)"},
        {"DSA", gpg->sign(dsa, data), "the signature is not a v4 RSA signature of a document"},
        {"EdDSA", gpg->sign(eddsa, data), "the signature is not a v4 RSA signature of a document"},
        {"version 3", packet(2, v3), "the signature is not a v4 RSA signature of a document"},
        {"certification", certification, "the signature is not a v4 RSA signature of a document"},
        {"hashed part beyond the body", packet(2, hashedBeyond), "the signature is damaged"},
        {"MPI of no bits", packet(2, zeroBits), "the signature is damaged"},
        {"MPI past the end", packet(2, body.left(body.size() - 1)), "the signature is damaged"},
        {"MPI longer than the modulus", packet(2, longMpi), "the signature is not this key's size"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key->refusal(c.signature, data), QString::fromLatin1(c.refusal)) << c.what;
}

TEST_F(OpenPGPTest, OnlyTheSignedPartsCount)
{
    const QByteArray good = gpg->sign(rsa, data, {QStringLiteral("--digest-algo"), QStringLiteral("SHA512")});
    const QByteArray body = firstBody(good, 2);
    const int h = hashedLength(body);
    const int u = unhashedLength(body);

    // Swaps the unhashed part for three bytes, 02 10 01: a subpacket of length 2, made of a type
    // and one data byte. The hashed part before it and the hash bytes and integer after it stay as
    // they were.
    QByteArray otherUnhashed = body.left(h + 6);
    otherUnhashed.append(char(0)).append(char(3)).append("\x02\x10\x01");
    otherUnhashed.append(body.mid(h + 8 + u));
    QByteArray left16 = body;
    // The first of the two leading hash bytes, which lie outside the signed data. Inverting it
    // must not matter.
    left16[h + u + 8] = char(~quint8(left16[h + u + 8]));
    EXPECT_EQ(key->refusal(packet(2, otherUnhashed), data), QString());
    EXPECT_EQ(key->refusal(packet(2, left16), data), QString());
    // Later packets are not looked at, good or bad.
    EXPECT_EQ(key->refusal(good + packet(2, QByteArray(3, 'x')), data), QString());

    QByteArray hashed = body;
    // The third byte of the hashed part, past the length and type of a first subpacket with a
    // one-byte length, so the structure still reads but the hash comes out different.
    hashed[6 + 2] = char(quint8(hashed[6 + 2]) ^ 0x01);
    QByteArray value = body;
    value[value.size() - 1] = char(quint8(value[value.size() - 1]) ^ 0x01);
    EXPECT_EQ(key->refusal(packet(2, hashed), data), u"it is not signed by yt-dlp's key");
    EXPECT_EQ(key->refusal(packet(2, value), data), u"it is not signed by yt-dlp's key");
    const QByteArray byOther = gpg->sign(other, data);
    // The first signature decides: a good one behind a stranger's does not rescue the file.
    EXPECT_EQ(key->refusal(byOther + good, data), u"it is not signed by yt-dlp's key");
}

TEST_F(OpenPGPTest, TextSignaturesAreCheckedOverTheBytesAsTheyAre)
{
    const QByteArray lf = "one\ntwo\n";
    const QByteArray crlf = "one\r\ntwo\r\n";
    // In text mode gpg hashes the lines with CRLF endings. The reader hashes the bytes it is
    // given, so the LF text that was signed is refused and its CRLF form accepted.
    const QByteArray signature = gpg->sign(rsa, lf, {QStringLiteral("--textmode")});
    ASSERT_EQ(quint8(firstBody(signature, 2)[1]), 0x01);
    EXPECT_EQ(key->refusal(signature, lf), u"it is not signed by yt-dlp's key");
    EXPECT_EQ(key->refusal(signature, crlf), QString());
}

TEST(OpenPGP, ReadsEveryPacketHeaderForm)
{
    const QByteArray body(300, 'b');
    struct Case
    {
        const char* what;
        QByteArray data;
        std::optional<qsizetype> length; // none: damaged
    };
    // The sizes are spelled out because some of these strings hold zero bytes. In the old format
    // the two low bits of the first byte choose the length form. The new two-byte form counts from
    // 192: C0 6C is (0xC0 - 192) * 256 + 0x6C + 192 = 300.
    const Case cases[] = {
        {"old, one byte", QByteArray("\x88\x03", 2) + "abc", 3},
        {"old, two bytes", QByteArray("\x89\x01\x2C", 3) + body, 300},
        {"old, four bytes", QByteArray("\x8A\x00\x00\x01\x2C", 5) + body, 300},
        {"old, indeterminate", QByteArray("\x8B", 1) + "abc", std::nullopt},
        {"new, one byte", QByteArray("\xC2\x00", 2), 0},
        {"new, two bytes", QByteArray("\xC2\xC0\x6C", 3) + body, 300},
        {"new, five bytes", QByteArray("\xC2\xFF\x00\x00\x01\x2C", 6) + body, 300},
        {"new, partial", QByteArray("\xC2\xE0", 2) + "a", std::nullopt},
        {"not a packet", QByteArray("\x42\x01", 2) + "a", std::nullopt},
        {"body cut short", QByteArray("\x88\x04", 2) + "abc", std::nullopt},
        {"length cut short", QByteArray("\x89\x01", 2), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto packets = OpenPGP::packets(c.data);
        ASSERT_EQ(packets.has_value(), c.length.has_value()) << c.what;
        if (packets) {
            ASSERT_EQ(packets->size(), 1) << c.what;
            EXPECT_EQ(packets->first().tag, 2) << c.what;
            EXPECT_EQ(packets->first().body.size(), *c.length) << c.what;
        }
    }
    // Empty input is a valid list of no packets, unlike the damaged cases above, which give no
    // list.
    EXPECT_EQ(OpenPGP::packets(QByteArray())->size(), 0);
    EXPECT_EQ(OpenPGP::packets(QByteArray("\x88\x01x\xC6\x01y", 6))->size(), 2);
}

TEST(OpenPGP, ReadsIntegersAndWritesDer)
{
    qsizetype at = 0;
    // The length counts bits: 9 bits take two bytes, so the position moves over 2 + 2 bytes.
    EXPECT_EQ(OpenPGP::mpi(QByteArray("\x00\x09\x01\xFF", 4), at), QByteArray("\x01\xFF", 2));
    EXPECT_EQ(at, 4);
    at = 0;
    // No bits, fewer bytes than announced and a cut length field all fail, and the position stays
    // where it was.
    EXPECT_FALSE(OpenPGP::mpi(QByteArray("\x00\x00", 2), at));
    EXPECT_FALSE(OpenPGP::mpi(QByteArray("\x00\x10\x01", 3), at));
    EXPECT_FALSE(OpenPGP::mpi(QByteArray("\x00", 1), at));
    EXPECT_EQ(at, 0);

    // DER integers are signed, so a value whose top bit is set gets a zero byte in front to stay
    // positive; 7F needs none.
    EXPECT_EQ(OpenPGP::derInteger(QByteArray("\x80\x01", 2)), QByteArray("\x02\x03\x00\x80\x01", 5));
    EXPECT_EQ(OpenPGP::derInteger(QByteArray("\x7F", 1)), QByteArray("\x02\x01\x7F", 3));
    EXPECT_EQ(OpenPGP::derInteger(QByteArray()), QByteArray("\x02\x00", 2));
    // Lengths from 128 up take a count byte first: 200 is 81 C8 and 300 is 82 01 2C.
    EXPECT_EQ(OpenPGP::der(0x30, QByteArray(200, 'x')).left(3), QByteArray("\x30\x81\xC8", 3));
    EXPECT_EQ(OpenPGP::der(0x30, QByteArray(300, 'x')).left(4), QByteArray("\x30\x82\x01\x2C", 4));
}
