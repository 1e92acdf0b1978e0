/*
 * Gives tests an AppActions whose calls can be inspected afterwards. An override passes its
 * arguments to the record() template, which appends a Call holding the method name and type-erased
 * copies of the arguments; a test then picks a Call and reads a value with arg<T>(). Because the
 * types are erased, the test must name the stored type exactly. `calls` is the one shared record,
 * and savePlaylistAnswer is the only setting that changes what a caller gets back.
 */
#pragma once

#include "Model/AppActions.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <any>
#include <vector>

namespace tavimora::test {

// An AppActions that only writes down what the pages asked, in order, with the arguments as given.
class RecordingActions : public QObject, public AppActions
{
    Q_OBJECT
    Q_INTERFACES(tavimora::AppActions)
public:
    // One recorded call; its arguments stand in the order of the method's parameters, and `args`
    // is empty for a method without any.
    struct Call
    {
        QString name;
        std::vector<std::any> args;

        template <typename T>
        T arg(size_t index) const
        {
            // at() throws std::out_of_range for an index past the last argument, and any_cast
            // throws std::bad_any_cast unless T is the stored type; there is no conversion, so a
            // stored double cannot be read as int.
            return std::any_cast<T>(args.at(index));
        }
    };

    // Public so that a test can index it directly; appending may move the entries, so do not hold
    // a reference to one across another action.
    std::vector<Call> calls;
    // What savePlaylist answers.
    bool savePlaylistAnswer = true;

    // The names of the calls, in order.
    QStringList names() const;
    // Calls of one name, in order.
    std::vector<Call> named(const QString& name) const;
    int count(const QString& name) const;
    // Forgets the calls but leaves savePlaylistAnswer as the test set it.
    void clear() { calls.clear(); }

    void importFiles(const QList<QString>& paths) override;
    void show(const QString& itemID) override;
    void update(const LibraryItem& item) override;
    void remove(const QString& itemID) override;
    void revealInFinder(const std::optional<QString>& itemID) override;
    void openLibraryFolder() override;
    void togglePause() override;
    void setScreenShareSafe(bool on) override;
    void setSound(bool muted, double volume) override;
    void nextInPlaylist() override;
    void openSettingsFile() override;
    void setPower(const PowerSettings& power) override;
    void setAccessibility(const AccessibilitySettings& accessibility) override;
    void setSharpness(double sharpness) override;
    void setSharpness(std::optional<double> sharpness, const QString& itemID) override;
    void setTransitions(const TransitionSettings& transitions) override;
    void dismissWelcome() override;
    bool savePlaylist(const Playlist& playlist, const std::optional<QString>& originalName) override;
    void deletePlaylist(const QString& name) override;
    void setAssignment(const MonitorAssignment& assignment, const QString& stableID) override;
    void refreshLaunchAtLogin() override;
    void setLaunchAtLogin(bool on) override;
    void playFlashingAnyway() override;
    void checkAgain(const QString& itemID) override;
    void forgetFlashingPath(const QString& path) override;
    void dismissFlashWarning() override;
    void installSaver() override;
    void removeSaver() override;
    void refreshSaverStatus() override;
    void setScreensaver(const ScreensaverSettings& screensaver) override;
    void startScreenSaver() override;
    void openWallpaperSettings() override;
    void importLink(const QString& text) override;
    void cancelLink() override;
    void chooseResolution(std::optional<qint64> height, bool remember) override;
    void confirmLongVideo(bool go) override;
    void setImportSettings(const ImportSettings& settings) override;
    void cancelPingPong() override;
    void setPingPong(const QString& itemID, bool enabled) override;
    void rebuildPingPong(const QString& itemID) override;
    void cancelUpscale() override;
    void setUpscale(const QString& itemID, bool enabled) override;
    void rebuildUpscale(const QString& itemID) override;
    void checkForAppUpdates() override;
    void setAutoCheckAppUpdates(bool on) override;
    void setAutoUpdateDownloader(bool on) override;
    void saveDiagnostics() override;
    void showLogs() override;

private:
    // Taking the arguments by value drops const and references from the deduced types, so a `const
    // QString&` parameter is stored as QString and outlives the caller's object.
    template <typename... Args>
    void record(const char* name, Args... args)
    {
        // The pack becomes one std::any per argument: record("setSound", true, 0.5) gives two,
        // record("togglePause") none.
        calls.push_back(Call{QString::fromLatin1(name), {std::any(args)...}});
    }
};

}
