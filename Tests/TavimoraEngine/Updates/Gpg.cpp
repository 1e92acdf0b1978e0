/*
 * Drives the gpg command line to make keys, export them, read their fingerprints and sign data,
 * all inside a home directory of its own, so the user's keyring is not touched. Every operation
 * goes through run(), which blocks until gpg ends. Input and signatures pass through numbered
 * files in that directory, and failures come back as empty results.
 */
#include "Gpg.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

Gpg::Gpg()
{
    m_ok = m_home.isValid() && !QStandardPaths::findExecutable(QStringLiteral("gpg")).isEmpty();
}

Gpg::~Gpg()
{
    // gpg can leave an agent running for this home. It is stopped here, while m_home still exists,
    // since members are destroyed only after this body.
    QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), m_home.path(),
                                                  QStringLiteral("--kill"), QStringLiteral("all")});
}

QByteArray Gpg::run(const QStringList& arguments, bool* success)
{
    QProcess gpg;
    gpg.setProcessChannelMode(QProcess::SeparateChannels);
    // These options come before the caller's and keep gpg from stopping to ask for a confirmation
    // or a passphrase.
    gpg.start(QStringLiteral("gpg"),
              QStringList{QStringLiteral("--homedir"), m_home.path(), QStringLiteral("--batch"),
                          QStringLiteral("--yes"), QStringLiteral("--pinentry-mode"),
                          QStringLiteral("loopback"), QStringLiteral("--passphrase"), QString()} +
                  arguments);
    // With its input closed, gpg reads an end of file instead of waiting for data.
    gpg.closeWriteChannel();
    const bool finished = gpg.waitForFinished(120000);
    const bool good = finished && gpg.exitStatus() == QProcess::NormalExit && gpg.exitCode() == 0;
    if (success)
        *success = good;
    if (!good)
        qWarning("gpg %s: %s", qPrintable(arguments.join(u' ')), gpg.readAllStandardError().constData());
    // Output is returned even after a failure, so a caller that must know passes success.
    return gpg.readAllStandardOutput();
}

QString Gpg::makeKey(const QString& algorithm, const QString& name)
{
    bool good = false;
    const QString uid = name + QStringLiteral(" <") + name.toLower() + QStringLiteral("@example.org>");
    run({QStringLiteral("--quick-gen-key"), uid, algorithm, QStringLiteral("sign"), QStringLiteral("never")},
        &good);
    if (!good)
        return {};
    const QByteArray listing = run({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), uid});
    for (const QByteArray& line : listing.split('\n')) {
        // The first fingerprint in the listing is the primary key's; it sits in field 9, counted
        // from 0.
        if (line.startsWith("fpr:"))
            return QString::fromLatin1(line.split(':').value(9));
    }
    return {};
}

QByteArray Gpg::exportKey(const QString& fingerprint, bool armored)
{
    QStringList args;
    if (armored)
        args << QStringLiteral("--armor");
    return run(args << QStringLiteral("--export") << fingerprint);
}

QStringList Gpg::fingerprintsOf(const QByteArray& key)
{
    // The counter is shared with sign() and gives every call a new file name.
    const QString path = m_home.filePath(QStringLiteral("key-%1").arg(++m_count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(key) != key.size())
        return {};
    // Closing flushes the data before gpg opens the file.
    file.close();
    QStringList fingerprints;
    const QByteArray listing = run({QStringLiteral("--with-colons"), QStringLiteral("--show-keys"), path});
    // Only the primary key's fingerprint: the one after its "pub" line.
    bool primary = false;
    // For the lines pub, fpr, sub, fpr only the first fpr is kept, and a further pub switches
    // collecting on again, so several keys give one entry each.
    for (const QByteArray& line : listing.split('\n')) {
        if (line.startsWith("pub:"))
            primary = true;
        else if (line.startsWith("sub:"))
            primary = false;
        else if (line.startsWith("fpr:") && primary)
            fingerprints.append(QString::fromLatin1(line.split(':').value(9)));
    }
    return fingerprints;
}

QByteArray Gpg::sign(const QString& fingerprint, const QByteArray& data, const QStringList& options)
{
    const QString input = m_home.filePath(QStringLiteral("data-%1").arg(++m_count));
    const QString output = input + QStringLiteral(".sig");
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    file.close();
    bool good = false;
    // The caller's options go ahead of the --detach-sign command and its input file.
    run(QStringList{QStringLiteral("--local-user"), fingerprint} + options +
            QStringList{QStringLiteral("--output"), output, QStringLiteral("--detach-sign"), input},
        &good);
    QFile signature(output);
    if (!good || !signature.open(QIODevice::ReadOnly))
        return {};
    return signature.readAll();
}
