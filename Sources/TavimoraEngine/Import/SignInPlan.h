#pragma once

#include "Import/BrowserSignIns.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tavimora {

// A browser whose sign-in the downloader is told to borrow, with the arguments that say so.
struct SignIn
{
    QString browser;     // a key of VideoImport::signInBrowsers()
    QStringList cookies; // the downloader's arguments

    bool operator==(const SignIn&) const = default;
    // The browser's display name, or the key when the table has none.
    QString name() const;
};

// Retry with a sign-in, or why there is none (a sentence for the user).
struct SignInPlan
{
    enum class Kind { use, refuse };
    Kind kind = Kind::refuse;
    SignIn signIn;
    QString refusal;

    static SignInPlan use(SignIn signIn) { return {Kind::use, std::move(signIn), {}}; }
    static SignInPlan refuse(QString text) { return {Kind::refuse, {}, std::move(text)}; }
    bool operator==(const SignInPlan&) const = default;
};

// What to do when the downloader asked for a signed-in account: for YouTube the browsers' stores are
// looked at first; for other sites only the setting ("auto" or a browser key) counts.
SignInPlan planSignIn(const QString& setting, const BrowserSignIns& browsers, const QString& failure,
                      const QDateTime& now = QDateTime::currentDateTimeUtc());

}
