// The application delegate's screen-saver actions, each handed to the hand-off road.
#include "AppDelegate.h"

#include "SaverHandOff.h"

namespace tavimora {

// m_saverHandOff must exist before any of these members is called, as each goes straight through
// it.
void AppDelegate::installSaver()
{
    m_saverHandOff->installSaver();
}

void AppDelegate::removeSaver()
{
    m_saverHandOff->removeSaver();
}

void AppDelegate::refreshSaverStatus()
{
    m_saverHandOff->refreshSaverStatus();
}

// The settings go on as given: nothing is checked, stored or persisted at this point.
void AppDelegate::setScreensaver(const ScreensaverSettings& screensaver)
{
    m_saverHandOff->setScreensaver(screensaver);
}

void AppDelegate::startScreenSaver()
{
    m_saverHandOff->startScreenSaver();
}

// Asks afresh on each call; no copy is kept here.
QString AppDelegate::installedSaver() const
{
    return m_saverHandOff->installedSaver();
}

void AppDelegate::writeSaverPlan()
{
    m_saverHandOff->writeSaverPlan();
}

void AppDelegate::refreshInstalledSaver()
{
    m_saverHandOff->refreshInstalledSaver();
}

}
