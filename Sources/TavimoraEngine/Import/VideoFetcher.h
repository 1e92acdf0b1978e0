#pragma once

#include "Import/SignInPlan.h"
#include "Library/VideoFormats.h"
#include "Library/VideoImport.h"
#include "Processes/CancelToken.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

struct VideoDescription
{
    VideoMetadata metadata;
    QList<VideoFormatChoice> formats;
    bool formatListMayBeIncomplete = false;

    bool operator==(const VideoDescription&) const = default;
};

// The engine's side of a link import: yt-dlp describes a linked video and later downloads one format
// of it, with one retry after a refusal (403) and one with a browser's sign-in when the site asks for
// one; a fragmented download is then remuxed into an ordinary MP4. Every call blocks its thread until
// done (run it off the main thread); a cancel through the token stops the running tool's whole tree.
struct VideoFetcher
{
    QString ytDlp;
    std::optional<QString> ffmpeg;
    QString signInSetting; // as stored; normalised each time it is read
    std::function<SignInPlan(const QString& errorOutput)> planSignIn;
    std::optional<QString> jsRuntime;
    std::function<void(const QString&)> log;
    std::optional<QString> scratch; // the temporary folder of every run

    struct Description
    {
        std::optional<VideoDescription> description;
        std::optional<QString> error;
        std::optional<SignIn> usedSignIn;
    };
    // Both absent: cancelled.
    struct Download
    {
        std::optional<QString> file;
        std::optional<QString> error;
    };

    // `signingIn` hears a browser's display name just before the downloader runs again with its sign-in.
    Description describe(const VideoReference& reference,
                         const std::function<void(const QString&)>& signingIn,
                         const std::shared_ptr<CancelToken>& cancel = {}) const;
    // `progress` is called on the runner's thread.
    Download fetch(const VideoReference& reference, const QString& into, int maxHeight,
                   const std::optional<QString>& formatID, const CodecSupport& support, bool withAudio,
                   const std::optional<SignIn>& signIn,
                   const std::function<void(const DownloadProgress&)>& progress,
                   const std::shared_ptr<CancelToken>& cancel = {}) const;

    // A fragmented MP4 remuxed into "playable.mp4" beside it (the download then goes), else the file as
    // it came.
    QString repackageIfNeeded(const QString& file, const QString& ffmpegPath,
                              const std::shared_ptr<CancelToken>& cancel = {}) const;

private:
    void note(const QString& line) const;
    QString signInSettingNow() const;
};

}
