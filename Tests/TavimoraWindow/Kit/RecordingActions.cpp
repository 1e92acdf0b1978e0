/*
 * Turns each action into an entry in `calls` and carries nothing out. The overrides hand their
 * method name and arguments to record(), and names(), named() and count() read the resulting list
 * back for a test's checks. Entries accumulate over the object's life until clear() is called, so
 * a test that checks a second step either clears first or allows for the earlier entries. The
 * recorded name is the string written in the override, which is what named() and count() match
 * against.
 */
#include "RecordingActions.h"

namespace tavimora::test {
// Repeated calls appear once per call, so two togglePause() calls give the name twice; no calls
// give an empty list.
QStringList RecordingActions::names() const
{
    QStringList result;
    for (const Call& call : calls)
        result << call.name;
    return result;
}

// Returns copies, which stay valid after clear() or further recording. The match is exact and
// case-sensitive, and a name that was never recorded gives an empty vector.
std::vector<RecordingActions::Call> RecordingActions::named(const QString& name) const
{
    std::vector<Call> result;
    for (const Call& call : calls)
        if (call.name == name)
            result.push_back(call);
    return result;
}

// Counts by way of named(), so overloads recorded under one name are added together.
int RecordingActions::count(const QString& name) const
{
    return int(named(name).size());
}

void RecordingActions::importFiles(const QList<QString>& paths)
{
    record("importFiles", paths);
}

void RecordingActions::show(const QString& itemID)
{
    record("show", itemID);
}

void RecordingActions::update(const LibraryItem& item)
{
    record("update", item);
}

void RecordingActions::remove(const QString& itemID)
{
    record("remove", itemID);
}

// An absent id is recorded too, as an empty optional, so the entry has one argument either way and
// is read with arg<std::optional<QString>>(0).
void RecordingActions::revealInFinder(const std::optional<QString>& itemID)
{
    record("revealInFinder", itemID);
}

void RecordingActions::openLibraryFolder()
{
    record("openLibraryFolder");
}

void RecordingActions::togglePause()
{
    record("togglePause");
}

void RecordingActions::setScreenShareSafe(bool on)
{
    record("setScreenShareSafe", on);
}

// Two arguments in declaration order: setSound(true, 0.25) is read back with arg<bool>(0) and
// arg<double>(1).
void RecordingActions::setSound(bool muted, double volume)
{
    record("setSound", muted, volume);
}

void RecordingActions::nextInPlaylist()
{
    record("nextInPlaylist");
}

void RecordingActions::openSettingsFile()
{
    record("openSettingsFile");
}

void RecordingActions::setPower(const PowerSettings& power)
{
    record("setPower", power);
}

void RecordingActions::setAccessibility(const AccessibilitySettings& accessibility)
{
    record("setAccessibility", accessibility);
}

// Shares its name with the overload below; this one leaves one argument, a plain double.
void RecordingActions::setSharpness(double sharpness)
{
    record("setSharpness", sharpness);
}

// Leaves two arguments, the first an optional even when it holds a value, so arg<double>(0) throws
// here while it works for the overload above.
void RecordingActions::setSharpness(std::optional<double> sharpness, const QString& itemID)
{
    record("setSharpness", sharpness, itemID);
}

void RecordingActions::setTransitions(const TransitionSettings& transitions)
{
    record("setTransitions", transitions);
}

void RecordingActions::dismissWelcome()
{
    record("dismissWelcome");
}

// The call is recorded before the answer is given, so a save that the test has refused through
// savePlaylistAnswer still shows up in `calls`.
bool RecordingActions::savePlaylist(const Playlist& playlist, const std::optional<QString>& originalName)
{
    record("savePlaylist", playlist, originalName);
    return savePlaylistAnswer;
}

void RecordingActions::deletePlaylist(const QString& name)
{
    record("deletePlaylist", name);
}

void RecordingActions::setAssignment(const MonitorAssignment& assignment, const QString& stableID)
{
    record("setAssignment", assignment, stableID);
}

void RecordingActions::refreshLaunchAtLogin()
{
    record("refreshLaunchAtLogin");
}

void RecordingActions::setLaunchAtLogin(bool on)
{
    record("setLaunchAtLogin", on);
}

void RecordingActions::playFlashingAnyway()
{
    record("playFlashingAnyway");
}

void RecordingActions::checkAgain(const QString& itemID)
{
    record("checkAgain", itemID);
}

void RecordingActions::forgetFlashingPath(const QString& path)
{
    record("forgetFlashingPath", path);
}

void RecordingActions::dismissFlashWarning()
{
    record("dismissFlashWarning");
}

void RecordingActions::installSaver()
{
    record("installSaver");
}

void RecordingActions::removeSaver()
{
    record("removeSaver");
}

void RecordingActions::refreshSaverStatus()
{
    record("refreshSaverStatus");
}

void RecordingActions::setScreensaver(const ScreensaverSettings& screensaver)
{
    record("setScreensaver", screensaver);
}

void RecordingActions::startScreenSaver()
{
    record("startScreenSaver");
}

void RecordingActions::openWallpaperSettings()
{
    record("openWallpaperSettings");
}

void RecordingActions::importLink(const QString& text)
{
    record("importLink", text);
}

void RecordingActions::cancelLink()
{
    record("cancelLink");
}

// The height is stored as std::optional<qint64>; reading it as a bare qint64 or as an optional of
// int throws.
void RecordingActions::chooseResolution(std::optional<qint64> height, bool remember)
{
    record("chooseResolution", height, remember);
}

void RecordingActions::confirmLongVideo(bool go)
{
    record("confirmLongVideo", go);
}

void RecordingActions::setImportSettings(const ImportSettings& settings)
{
    record("setImportSettings", settings);
}

void RecordingActions::cancelPingPong()
{
    record("cancelPingPong");
}

void RecordingActions::setPingPong(const QString& itemID, bool enabled)
{
    record("setPingPong", itemID, enabled);
}

void RecordingActions::rebuildPingPong(const QString& itemID)
{
    record("rebuildPingPong", itemID);
}

void RecordingActions::cancelUpscale()
{
    record("cancelUpscale");
}

void RecordingActions::setUpscale(const QString& itemID, bool enabled)
{
    record("setUpscale", itemID, enabled);
}

void RecordingActions::rebuildUpscale(const QString& itemID)
{
    record("rebuildUpscale", itemID);
}

void RecordingActions::checkForAppUpdates()
{
    record("checkForAppUpdates");
}

void RecordingActions::setAutoCheckAppUpdates(bool on)
{
    record("setAutoCheckAppUpdates", on);
}

void RecordingActions::setAutoUpdateDownloader(bool on)
{
    record("setAutoUpdateDownloader", on);
}

void RecordingActions::saveDiagnostics()
{
    record("saveDiagnostics");
}

void RecordingActions::showLogs()
{
    record("showLogs");
}

}
