#pragma once

#include "Support/Result.h"
#include "Updates/OpenPGPKey.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tavimora {

// Keeps an updated copy of yt-dlp in an update folder of its own: asks the releases page for the
// newest release, holds a new one back for two days, accepts its checksum list only when yt-dlp's key
// signed it, its archive only when the digest matches, unpacks and tries it, and only then swaps it in.
// The signed list, its signature and the archive stay beside the copy so that verify() can prove it
// again at every start.
//
// run() and verify() block their thread for the whole download and the child processes: call them off
// the main thread. They keep no state between calls but the folder's contents.
class ToolUpdater
{
public:
    struct Outcome
    {
        enum class Kind { installed, current, waiting, failed };
        Kind kind = Kind::failed;
        QString text; // the version, or the failure's sentence
        QDateTime until;
        // A swap failed and the previous copy could not be put back either: whatever was verified
        // before is gone, and the shipped downloader must run.
        bool lostPrevious = false;

        static Outcome installed(QString version) { return {Kind::installed, std::move(version), {}}; }
        static Outcome current(QString version) { return {Kind::current, std::move(version), {}}; }
        static Outcome waiting(QString version, QDateTime until)
        {
            return {Kind::waiting, std::move(version), until};
        }
        static Outcome failed(QString reason) { return {Kind::failed, std::move(reason), {}}; }
        bool operator==(const Outcome&) const = default;
    };

    struct ProcessResult
    {
        int exitCode = -1;
        QString output;
        QString error;
        bool cancelled = false; // stopped at its time limit, with its process tree
    };
    using ProcessRun =
        std::function<ProcessResult(const QString& program, const QStringList& arguments, int limitMs)>;

    // The steps of the swap, for tests that make one of them fail.
    enum class SwapStep { moveAside, moveIn, writeVersion, moveArchive, writeSums, writeSignature, putBack };

    ToolUpdater(QString directory, QUrl releases, std::optional<QString> bundledVersion,
                OpenPGPKey signingKey, std::function<void(const QString&)> log);

    static QUrl defaultReleases();
    static QString assetName();      // "yt-dlp_linux.zip" ("yt-dlp_linux_aarch64.zip" on arm64)
    static QString executableName(); // the program at the archive's top
    static constexpr auto sumsName = "SHA2-256SUMS";
    static constexpr auto signatureName = "SHA2-256SUMS.sig";

    Outcome run(const std::optional<QString>& verifiedVersion) const;
    // The installed copy's version as it prints it, or why the copy is not what yt-dlp signed.
    Result<QString> verify() const;
    // Removes the check folders that runs of verify() left behind (a quit under way) and no check holds
    // now; answers how many there were.
    int sweepLeftovers() const;

    // The updated executable with its version when it is preferred over the shipped one, else `bundled`
    // with the shipped version.
    std::pair<QString, std::optional<QString>> executable(const QString& bundled) const;
    std::optional<QString> installedVersion() const;
    std::optional<QDateTime> lastCheck() const;

    const QString& directory() const { return m_directory; }
    const QUrl& releases() const { return m_releases; }
    const std::optional<QString>& bundledVersion() const { return m_bundledVersion; }
    const OpenPGPKey& signingKey() const { return m_signingKey; }
    // Where the updater's lines go; any thread may call it.
    const std::function<void(const QString&)>& logger() const { return m_log; }
    QString installedFolder() const;
    QString installedExecutable() const;
    QString versionFile() const;
    QString stampFile() const;
    QString pendingFile() const;
    QString keptZip() const;
    QString keptSums() const;
    QString keptSignature() const;

    // 64 lower-case hexadecimal digits, read in 1 MiB chunks; none when the file cannot be opened.
    static std::optional<QString> sha256(const QString& path);
    // The trial run: "--version", stopped with its process tree at the time limit (exit code -1 then).
    std::pair<int, QString> version(const QString& executable) const;
    // The first difference between the installed folder and a fresh unpacking, or none.
    static std::optional<QString> difference(const QString& installed, const QString& check);

    // Seams. The trial run's limit (60 s), how long a download may go without a byte (60 s), how
    // programs are run (the engine's one runner unless replaced), and a step of the swap that fails with
    // the returned text.
    void setTrialLimit(int ms) { m_trialLimitMs = ms; }
    void setStallTimeout(int ms) { m_stallMs = ms; }
    void setProcessRun(ProcessRun run) { m_processRun = std::move(run); }
    void setSwapFault(std::function<QString(SwapStep)> fault) { m_swapFault = std::move(fault); }

private:
    QString path(const QString& name) const;
    QString swap(const QString& version, const QByteArray& sums, const QByteArray& signature,
                 bool& lostPrevious) const;
    ProcessResult runProcess(const QString& program, const QStringList& arguments, int limitMs) const;

    QString m_directory;
    QUrl m_releases;
    std::optional<QString> m_bundledVersion;
    OpenPGPKey m_signingKey;
    std::function<void(const QString&)> m_log;
    int m_trialLimitMs = 60000;
    int m_stallMs = 60000;
    ProcessRun m_processRun;
    std::function<QString(SwapStep)> m_swapFault;
};

}
