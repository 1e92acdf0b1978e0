#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// gpg in a home folder of its own, for making real keys and signatures at test time. Its agent is
// stopped when the home goes.
class Gpg
{
public:
    Gpg();
    ~Gpg();
    bool ok() const { return m_ok; }

    // A new signing key of the given algorithm ("rsa2048", "dsa2048", "ed25519"); its fingerprint as gpg
    // prints it, empty when gpg failed.
    QString makeKey(const QString& algorithm, const QString& name);
    QByteArray exportKey(const QString& fingerprint, bool armored = true);
    // The fingerprints gpg reads in a key file (armored or not), without importing it; empty when it reads
    // none.
    QStringList fingerprintsOf(const QByteArray& key);
    // A detached signature of `data`; `options` such as "--digest-algo", "SHA512", "--textmode", "--armor".
    QByteArray sign(const QString& fingerprint, const QByteArray& data, const QStringList& options = {});

private:
    QByteArray run(const QStringList& arguments, bool* success = nullptr);

    QTemporaryDir m_home;
    bool m_ok = false;
    int m_count = 0;
};
