#pragma once

#include "Support/Result.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace tavimora {

// A version 4 RSA public key read from OpenPGP data, and the check of a detached signature made
// with it. Only the one key decides: expiry, revocation and subpackets play no part.
class OpenPGPKey
{
public:
    static Result<OpenPGPKey> fromArmored(const QString& armored);
    static Result<OpenPGPKey> fromPackets(const QByteArray& data);

    // 40 upper-case hexadecimal digits.
    const QString& fingerprint() const { return m_fingerprint; }
    // DER of the PKCS#1 RSAPublicKey (modulus, exponent).
    const QByteArray& pkcs1() const { return m_pkcs1; }

    // Empty when `signature` (the bytes of a detached, unarmored signature file) is a good v4 RSA
    // signature of `signedBytes` by this key, else the sentence saying why not.
    QString refusal(const QByteArray& signature, const QByteArray& signedBytes) const;

    // yt-dlp's published release signing key, compiled in; its fingerprint is checked on first use
    // and a mismatch stops the program, as the build itself is then broken.
    static const OpenPGPKey& ytDlp();
    static const char* const ytDlpArmored;
    static const char* const ytDlpFingerprint;

    bool operator==(const OpenPGPKey&) const = default;

private:
    struct KeyFree
    {
        void operator()(EVP_PKEY* key) const;
    };
    using KeyHandle = std::unique_ptr<EVP_PKEY, KeyFree>;
    // libcrypto's key, made anew for every use.
    KeyHandle makeKey() const;

    QString m_fingerprint;
    QByteArray m_pkcs1;
};

}
