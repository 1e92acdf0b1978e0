#pragma once

#include "App/MonitorAssignment.h"
#include "App/TavimoraSettings.h"
#include "CodecSupport.h"
#include "Library/LibraryItem.h"
#include "Library/VideoFormats.h"
#include "Library/Playlist.h"
#include "Playback/AccessibilitySettings.h"
#include "Playback/PowerSettings.h"
#include "Rendering/VideoFit.h"
#include "Screensaver/ScreensaverSettings.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavimora {

class AppActions;
class YouTubeBrowser;

// The main window's pages.
enum class Page { library, browse, playlists, screens, settings };
QString toString(Page page);
std::optional<Page> pageFromString(const QString& text);

// Which yt-dlp runs: the copy shipped with Tavimora, the system's own program, or a verified update.
enum class DownloaderCopy { shipped, system, updated };

// Whether the screen-saver module is installed, and how the system uses it.
struct SaverStatus
{
    enum class Installed { no, current, older, newer };
    Installed installed = Installed::no;
    bool chosen = false;
    std::optional<qint64> startAfterMinutes;

    bool operator==(const SaverStatus&) const = default;
};

// The application-update state the settings page shows.
struct AppUpdateStatus
{
    bool running = false;
    bool automatic = false;
    std::optional<QDateTime> lastCheck;
    std::optional<QString> waiting;
    std::optional<QString> problem;
    std::optional<QString> failure;

    bool operator==(const AppUpdateStatus&) const = default;
};

// Declares one observed field: a getter, a setter that tells observers only of a real change, an in-place
// edit that always tells them, and the change signal.
#define TAVIMORA_OBSERVED(Type, name, Setter, Editor, initial)                                               \
public:                                                                                                      \
    const Type& name() const                                                                                 \
    {                                                                                                        \
        return m_##name;                                                                                     \
    }                                                                                                        \
    void Setter(const Type& value)                                                                           \
    {                                                                                                        \
        if (m_##name == value) {                                                                             \
            m_##name = value;                                                                                \
            return;                                                                                          \
        }                                                                                                    \
        m_##name = value;                                                                                    \
        Q_EMIT name##Changed();                                                                              \
    }                                                                                                        \
    void Editor(const std::function<void(Type&)>& edit)                                                      \
    {                                                                                                        \
        edit(m_##name);                                                                                      \
        Q_EMIT name##Changed();                                                                              \
    }                                                                                                        \
    Q_SIGNAL void name##Changed();                                                                           \
                                                                                                             \
private:                                                                                                     \
    Type m_##name = initial;

// The one observable state of the running application. The delegate writes it; the pages read it, watch
// the change signals and act only through `actions()`. Main thread only; nothing in it is saved.
class AppModel : public QObject
{
    Q_OBJECT
public:
    // A sentence for the main window's banner; every notice made is a new one.
    struct Notice
    {
        QUuid id = QUuid::createUuid();
        QString text;
        bool isProblem = false;

        static Notice info(const QString& text) { return Notice{QUuid::createUuid(), text, false}; }
        static Notice problem(const QString& text) { return Notice{QUuid::createUuid(), text, true}; }
        bool operator==(const Notice&) const = default;
    };

    struct PageRequest
    {
        Page page = Page::library;
        // One more than the request it replaces, so asking twice for one page still differs.
        qint64 serial = 1;
        bool operator==(const PageRequest&) const = default;
    };

    struct ScreenInfo
    {
        QString stableID;
        QString name;
        qint64 width = 0;
        qint64 height = 0;
        bool isMain = false;
        double x = 0;
        double y = 0;
        // What the screen really has: its frame times its device pixel ratio; 0 when not known, where the
        // frame's size stands in.
        qint64 pixelWidth = 0;
        qint64 pixelHeight = 0;
        bool operator==(const ScreenInfo&) const = default;
    };

    struct FlashWarning
    {
        QString key;
        QString title;
        bool stillPlaying = false;
        bool dismissed = false;
        bool operator==(const FlashWarning&) const = default;
    };

    struct LongVideo
    {
        QString title;
        QString duration; // as shown
        bool operator==(const LongVideo&) const = default;
    };

    // One resolution offered in the picker; rows are told apart by their option's height.
    struct PickerRow
    {
        ResolutionOption option;
        QString headline;
        QString advice;
        QString size;
        QString warning; // empty for none
        bool operator==(const PickerRow&) const = default;
    };

    // The resolution sheet's content.
    struct Picker
    {
        QString videoTitle;
        QString subtitle;
        QList<PickerRow> rows;
        std::optional<qint64> preselectedHeight;
        bool mayBeIncomplete = false;
        bool operator==(const Picker&) const = default;
    };

    struct LinkImport
    {
        enum class Phase { idle, looking, choosing, confirmingLong, fetching, added, failed, cancelled };
        Phase phase = Phase::idle;
        QString status;
        qint64 downloaded = 0;
        std::optional<qint64> total;
        std::optional<QString> note;
        std::optional<Picker> picker;       // present while choosing
        std::optional<LongVideo> longVideo; // present while confirming a long video
        // An import is under way: looking, choosing, confirming a long video or fetching.
        bool busy() const
        {
            return phase == Phase::looking || phase == Phase::choosing || phase == Phase::confirmingLong ||
                   phase == Phase::fetching;
        }
        bool operator==(const LinkImport&) const = default;
    };

    struct PingPongJob
    {
        QString itemID;
        double progress = 0;
        QString note;
        bool operator==(const PingPongJob&) const = default;
    };

    struct UpscaleOffer
    {
        bool available = false;
        bool needsRebuild = false;
        QString note;
        bool operator==(const UpscaleOffer&) const = default;
    };

    using StringMap = QMap<QString, QString>;
    using ScreenInfoList = QList<ScreenInfo>;
    using PlaylistList = QList<Playlist>;
    using OptionalText = std::optional<QString>;
    using OptionalDate = std::optional<QDateTime>;
    using OptionalPageRequest = std::optional<PageRequest>;
    using OptionalFlashWarning = std::optional<FlashWarning>;
    using OptionalCodecSupport = std::optional<CodecSupport>;
    using OptionalJob = std::optional<PingPongJob>;
    using OptionalNotice = std::optional<Notice>;

    explicit AppModel(QObject* parent = nullptr);
    ~AppModel() override;

    // ---- The library's items: not observed themselves; every assignment raises `libraryRevision`, even
    // of an equal list, so pages that show them always refresh.
    const QList<LibraryItem>& items() const { return m_storedItems; }
    void setItems(const QList<LibraryItem>& items);

    TAVIMORA_OBSERVED(OptionalPageRequest, pageRequest, setPageRequest, editPageRequest, std::nullopt)
    TAVIMORA_OBSERVED(qint64, libraryRevision, setLibraryRevision, editLibraryRevision, 0)
    TAVIMORA_OBSERVED(qint64, thumbnailGeneration, setThumbnailGeneration, editThumbnailGeneration, 0)
    TAVIMORA_OBSERVED(QString, libraryRoot, setLibraryRoot, editLibraryRoot, defaultLibraryRoot())
    TAVIMORA_OBSERVED(OptionalText, libraryProblem, setLibraryProblem, editLibraryProblem, std::nullopt)
    TAVIMORA_OBSERVED(OptionalText, showingItemID, setShowingItemID, editShowingItemID, std::nullopt)
    TAVIMORA_OBSERVED(OptionalText, showingPath, setShowingPath, editShowingPath, std::nullopt)
    TAVIMORA_OBSERVED(StringMap, showingByScreen, setShowingByScreen, editShowingByScreen, {})
    // The stable IDs of the screens that show no wallpaper: none was for them, or theirs could not be shown.
    TAVIMORA_OBSERVED(QList<QString>, blankScreens, setBlankScreens, editBlankScreens, {})
    TAVIMORA_OBSERVED(ScreenInfoList, screens, setScreens, editScreens, {})
    TAVIMORA_OBSERVED(bool, playlistRunning, setPlaylistRunning, editPlaylistRunning, false)
    TAVIMORA_OBSERVED(PowerSettings, power, setPower, editPower, {})
    TAVIMORA_OBSERVED(AccessibilitySettings, accessibility, setAccessibility, editAccessibility, {})
    TAVIMORA_OBSERVED(MonitorAssignmentMap, assignments, setAssignments, editAssignments, {})
    TAVIMORA_OBSERVED(PlaylistList, playlists, setPlaylists, editPlaylists, {})
    TAVIMORA_OBSERVED(FitMode, fit, setFit, editFit, FitMode::fill)
    TAVIMORA_OBSERVED(bool, manuallyPaused, setManuallyPaused, editManuallyPaused, false)
    TAVIMORA_OBSERVED(bool, screenShareSafe, setScreenShareSafe, editScreenShareSafe, false)
    TAVIMORA_OBSERVED(OptionalText, stoppedBecause, setStoppedBecause, editStoppedBecause, std::nullopt)
    // The stable IDs of the screens a rule of the policy pauses or stops (the user's own pause aside).
    TAVIMORA_OBSERVED(QList<QString>, stoppedScreens, setStoppedScreens, editStoppedScreens, {})
    TAVIMORA_OBSERVED(OptionalFlashWarning, flashWarning, setFlashWarning, editFlashWarning, std::nullopt)
    TAVIMORA_OBSERVED(QList<QString>, flashingPaths, setFlashingPaths, editFlashingPaths, {})
    TAVIMORA_OBSERVED(ScreensaverSettings, screensaver, setScreensaver, editScreensaver, {})
    TAVIMORA_OBSERVED(SaverStatus, saverStatus, setSaverStatus, editSaverStatus, {})
    TAVIMORA_OBSERVED(bool, soundMuted, setSoundMuted, editSoundMuted, true)
    TAVIMORA_OBSERVED(double, volume, setVolume, editVolume, 1.0)
    TAVIMORA_OBSERVED(bool, audible, setAudible, editAudible, false)
    TAVIMORA_OBSERVED(LinkImport, link, setLink, editLink, {})
    TAVIMORA_OBSERVED(ImportSettings, importSettings, setImportSettings, editImportSettings, {})
    TAVIMORA_OBSERVED(OptionalCodecSupport, codecSupport, setCodecSupport, editCodecSupport, std::nullopt)
    TAVIMORA_OBSERVED(OptionalJob, pingPongJob, setPingPongJob, editPingPongJob, std::nullopt)
    TAVIMORA_OBSERVED(StringMap, pingPongNotes, setPingPongNotes, editPingPongNotes, {})
    TAVIMORA_OBSERVED(OptionalJob, upscaleJob, setUpscaleJob, editUpscaleJob, std::nullopt)
    TAVIMORA_OBSERVED(StringMap, upscaleNotes, setUpscaleNotes, editUpscaleNotes, {})
    TAVIMORA_OBSERVED(EnhanceSettings, enhance, setEnhance, editEnhance, {})
    TAVIMORA_OBSERVED(TransitionSettings, transitions, setTransitions, editTransitions, {})
    TAVIMORA_OBSERVED(bool, autoUpdateDownloader, setAutoUpdateDownloader, editAutoUpdateDownloader, true)
    TAVIMORA_OBSERVED(OptionalText, downloaderVersion, setDownloaderVersion, editDownloaderVersion,
                      std::nullopt)
    TAVIMORA_OBSERVED(bool, downloaderIsUpdated, setDownloaderIsUpdated, editDownloaderIsUpdated, false)
    TAVIMORA_OBSERVED(DownloaderCopy, downloaderCopy, setDownloaderCopy, editDownloaderCopy,
                      DownloaderCopy::shipped)
    TAVIMORA_OBSERVED(OptionalDate, downloaderLastCheck, setDownloaderLastCheck, editDownloaderLastCheck,
                      std::nullopt)
    TAVIMORA_OBSERVED(AppUpdateStatus, appUpdates, setAppUpdates, editAppUpdates, {})
    TAVIMORA_OBSERVED(QString, settingsPath, setSettingsPath, editSettingsPath, defaultSettingsPath())
    TAVIMORA_OBSERVED(bool, settingsWritable, setSettingsWritable, editSettingsWritable, true)
    TAVIMORA_OBSERVED(bool, showWelcome, setShowWelcome, editShowWelcome, false)
    TAVIMORA_OBSERVED(bool, launchAtLogin, setLaunchAtLogin, editLaunchAtLogin, false)
    TAVIMORA_OBSERVED(OptionalText, launchAtLoginProblem, setLaunchAtLoginProblem, editLaunchAtLoginProblem,
                      std::nullopt)
    TAVIMORA_OBSERVED(OptionalNotice, notice, setNotice, editNotice, std::nullopt)

public:
    // ---- Plain fields: the delegate installs them at construction; each answers a neutral value before.
    std::function<bool(const LibraryItem&)> hasPingPongCopy = [](const LibraryItem&) { return false; };
    std::function<UpscaleOffer(const LibraryItem&)> upscaleOffer = [](const LibraryItem&) {
        return UpscaleOffer{};
    };
    std::function<QString(const LibraryItem&)> resolvePath = [](const LibraryItem&) {
        return QStringLiteral("/");
    };
    std::function<QString(const LibraryItem&)> resolveThumbnail = [](const LibraryItem&) {
        return QStringLiteral("/");
    };

    // The actions object, held weakly: null once it is gone, and a caller then does nothing.
    AppActions* actions() const;
    // `actions` must be a QObject that implements AppActions (declared with Q_INTERFACES).
    void setActions(QObject* actions);

    // The in-app browser of the video site: a do-nothing one until the application installs the real
    // one, which the model then owns.
    YouTubeBrowser* browser() const { return m_browser; }
    void setBrowser(YouTubeBrowser* browser);

    // ---- Derived queries.
    std::optional<LibraryItem> item(const std::optional<QString>& id) const;
    QString showingTitle() const;
    bool isOnScreen(const QString& itemID) const;
    bool applyWouldDoNothing(const QString& itemID) const;
    MonitorAssignment assignment(const QString& stableID) const;

private:
    static QString defaultLibraryRoot();
    static QString defaultSettingsPath();

    QList<LibraryItem> m_storedItems;
    QPointer<QObject> m_actions;
    YouTubeBrowser* m_browser = nullptr;
};

}
