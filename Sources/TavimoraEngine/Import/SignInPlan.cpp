/*
 * Turns a downloader's failure text into a plan: run again with one browser's cookie arguments, or
 * stop with a sentence for the user. The failure itself names the site, and only YouTube leads to
 * a look into the cookie stores.
 */
#include "Import/SignInPlan.h"

#include "Library/VideoImport.h"

namespace tavimora {

QString SignIn::name() const
{
    return VideoImport::signInBrowsers().value(browser, browser);
}

SignInPlan planSignIn(const QString& setting, const BrowserSignIns& browsers, const QString& failure,
                      const QDateTime& now)
{
    const bool youTube = VideoImport::siteName(failure) == u"YouTube";
    if (setting == u"auto") {
        // With "auto" no browser is named, and without a store to look at there is none to pick,
        // so the failure is only explained.
        if (!youTube)
            return SignInPlan::refuse(VideoImport::explain(failure));
        const BrowserSignIns::FindResult found = browsers.find(VideoImport::signInBrowsersOffered(), now);
        if (found.found)
            return SignInPlan::use({found.found->browser, VideoImport::cookieArguments(
                                                              found.found->browser, found.found->profile)});
        return SignInPlan::refuse(VideoImport::noneSignedIn(found.safariHidden));
    }
    const SignIn plain{setting, VideoImport::cookieArguments(std::optional<QString>(setting))};
    if (!youTube)
        return SignInPlan::use(plain);
    const BrowserSignIns::Look look = browsers.look(setting, now);
    switch (look.kind) {
    case BrowserSignIns::LookKind::signedIn:
        return SignInPlan::use({setting, VideoImport::cookieArguments(setting, look.profile)});
    case BrowserSignIns::LookKind::notSignedIn:
        return SignInPlan::refuse(VideoImport::notSignedIn(plain.name()));
    // Neither outcome proves the sign-in missing, so the named browser is still tried, without a
    // profile.
    case BrowserSignIns::LookKind::notInstalled:
    case BrowserSignIns::LookKind::unreadable:
        break;
    }
    return SignInPlan::use(plain);
}

}
