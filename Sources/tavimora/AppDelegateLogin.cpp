/*
 * Changes or rereads the launch-at-login state through LaunchAtLogin, which leaves the outcome in
 * m_model, and logs that outcome from there.
 */
#include "AppDelegate.h"

#include "AppLog.h"
#include "LaunchAtLogin.h"

namespace tavimora {

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString problemSuffix(const std::optional<QString>& problem)
{
    return problem ? QStringLiteral(" (") + *problem + u')' : QString();
}

}

void AppDelegate::refreshLaunchAtLogin()
{
    // Copied before the refresh overwrites the model, so an unchanged state and problem log
    // nothing.
    const bool wasOn = m_model->launchAtLogin();
    const std::optional<QString> wasProblem = m_model->launchAtLoginProblem();
    LaunchAtLogin::refresh(*m_model);
    if (m_model->launchAtLogin() == wasOn && m_model->launchAtLoginProblem() == wasProblem)
        return;
    log(QStringLiteral("launch at login: now ") + onOff(m_model->launchAtLogin()) +
        problemSuffix(m_model->launchAtLoginProblem()));
}

void AppDelegate::setLaunchAtLogin(bool on)
{
    LaunchAtLogin::set(on, *m_model);
    // Logs the wish and the outcome apart: a refused request reads "on -> off (problem)".
    log(QStringLiteral("action: launch at login ") + onOff(on) + QStringLiteral(" -> ") +
        onOff(m_model->launchAtLogin()) + problemSuffix(m_model->launchAtLoginProblem()));
}

}
