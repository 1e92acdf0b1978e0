/*
 * Plays pages in the engine to check how the level given to WebWallpaper reaches their media
 * elements and audio contexts. report() fetches the page's one-line account of its media, and
 * waitForReport() asks again until a pattern fits, because changes take a moment to arrive. The
 * report shows what was really set on each element, while eval() shows what the page's own script
 * is told; several tests compare the two. At level 0 media plays on muted and audio contexts stay
 * suspended; a level above 0 also starts a heartbeat that reaches media added later.
 */
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace tavimora;
using tavimora::webtest::pump;
using tavimora::webtest::Stage;
using tavimora::webtest::waitFor;

namespace {

// Turns the callback of reportMedia() into a return value. If no answer comes within five seconds
// the result is an empty string, which no pattern in these tests matches.
QString report(Stage& stage)
{
    // Shared with the callback, since an answer may still come after the wait has timed out and
    // this function has returned.
    auto text = std::make_shared<QString>();
    auto done = std::make_shared<bool>(false);
    stage.page->reportMedia([text, done](const QString& t) {
        *text = t;
        *done = true;
    });
    waitFor([&] { return *done; }, 5000);
    return *text;
}

// Every try fetches a new report. The pattern may match anywhere in it unless anchored with ^ or
// $. One try can itself wait up to five seconds for its answer, so the whole may take longer than
// `milliseconds`.
bool waitForReport(Stage& stage, const QString& pattern, int milliseconds = 8000)
{
    const QRegularExpression re(pattern);
    return waitFor([&] { return re.match(report(stage)).hasMatch(); }, milliseconds);
}

// A short looping clip with a tone, and a page that plays it by itself.
bool writeClipPage(Stage& stage, const QByteArray& body)
{
    // If the clip cannot be made, no page is written and the caller's ASSERT ends the test there,
    // before it waits for media that would never play.
    if (!test::makeMedia(stage.folder.file("clip.webm"),
                         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=15", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libvpx", "-b:v", "100k",
                          "-c:a", "libopus", "-shortest"}))
        return false;
    stage.write("index.html", "<!DOCTYPE html><title>sound</title>" + body);
    return true;
}

}

TEST(WebSound, MediaStaysSilentUntilAllowedThenPlaysAtThePagesWishTimesTheLevel)
{
    Stage stage;
    // One element wants to be heard and the other is muted by the page itself, so the two reasons
    // for silence can be told apart later.
    ASSERT_TRUE(writeClipPage(stage, "<video id=v src='clip.webm' loop autoplay></video>"
                                     "<video id=quiet src='clip.webm' loop autoplay muted></video>"));
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(waitForReport(
        stage, "^level 0%; element 1: playing, muted true, volume 0%, readyState 4, heard false; "
               "element 2: playing, muted true, volume 0%, readyState 4, heard false; "
               "2 element\\(s\\), 0 audio context\\(s\\)$"))
        << report(stage).toStdString();
    // The view as a whole is muted at level 0, on top of the mute on each element.
    EXPECT_TRUE(stage.page->webView()->property("audioMuted").toBool());

    // The page sees what it asked for, never what we made of it.
    EXPECT_EQ(stage.eval("v.volume = 0.8; [v.volume, v.muted, quiet.muted].join()").toString(),
              "0.8,false,true");
    // All four values are refused with the same error, the string '0.5' included, and the 0.8 set
    // before stays in force.
    EXPECT_EQ(stage
                  .eval("const names = []; for (const x of [1.5, -0.1, NaN, '0.5']) {"
                        " try { v.volume = x; names.push('ok') } catch (e) { names.push(e.name + ': ' + "
                        "e.message) } }"
                        " names.join('|')")
                  .toString(),
              "IndexSizeError: The index is not in the allowed range.|IndexSizeError: The index is not in "
              "the allowed "
              "range.|IndexSizeError: The index is not in the allowed range.|IndexSizeError: The index is "
              "not in the "
              "allowed range.");
    EXPECT_EQ(stage.eval("v.volume").toDouble(), 0.8);

    // What an element gets is the page's own volume times the level: 0.8 times 0.5 is 40%. The
    // second element was left at full volume, so it gets 50%, and stays muted because the page
    // wants it so.
    stage.page->setSoundLevel(0.5);
    // The video keeps playing once heard; the one the page muted stays muted.
    EXPECT_TRUE(waitForReport(
        stage, "^level 50%; element 1: playing, muted false, volume 40%, readyState 4, heard true; "
               "element 2: playing, muted true, volume 50%, readyState 4, heard true; "))
        << report(stage).toStdString();
    EXPECT_FALSE(stage.page->webView()->property("audioMuted").toBool());
    EXPECT_EQ(stage.eval("[v.volume, v.muted].join()").toString(), "0.8,false");
    // With the level above 0 the page can lift its own mute, and the element becomes audible
    // without another call to setSoundLevel().
    EXPECT_EQ(stage.eval("quiet.muted = false; quiet.muted").toBool(), false);
    EXPECT_TRUE(waitForReport(stage, "element 2: playing, muted false, volume 50%"));
}

TEST(WebSound, ReportOfOnePlayingVideoAtHalfLevel)
{
    Stage stage;
    ASSERT_TRUE(writeClipPage(stage, "<video src='clip.webm' loop autoplay></video>"));
    ASSERT_TRUE(stage.open());
    stage.page->setSoundLevel(0.5);
    // This pins the report from its first to its last character, so a change of its wording has to
    // be made here too.
    EXPECT_TRUE(waitForReport(
        stage, "^level 50%; element 1: playing, muted false, volume 50%, readyState 4, heard true; "
               "1 element\\(s\\), 0 audio context\\(s\\)$"))
        << report(stage).toStdString();
    EXPECT_DOUBLE_EQ(stage.page->soundLevel(), 0.5);
}

TEST(WebSound, PageCannotTurnItsOwnSoundUpOrFakeTheSetter)
{
    Stage stage;
    ASSERT_TRUE(writeClipPage(stage, "<video id=v src='clip.webm' loop autoplay></video>"));
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(waitForReport(stage, "element 1: playing, muted true"));
    // The results in order: the setter's name has 43 characters and is not enumerable; two calls
    // with a wrong token return undefined; assigning over it changes nothing, or the typeof would
    // say number; and redefining `muted` throws a TypeError because the property is locked.
    const QString tries =
        stage
            .eval("const setter = Object.getOwnPropertyNames(window).find(n => n.startsWith('__tavimora_'));"
                  "const out = [setter.length, Object.keys(window).includes(setter)];"
                  "out.push(String(window[setter]('not the token', 1)));"
                  "out.push(String(window[setter]('not the token', 0, true)));"
                  "try { window[setter] = () => 1; out.push(typeof window[setter]('x')) } catch (e) { "
                  "out.push(e.name) }"
                  "try { Object.defineProperty(HTMLMediaElement.prototype, 'muted', {value: false}); "
                  "out.push('redefined') }"
                  " catch (e) { out.push(e.name) }"
                  // Spoiling the platform functions afterwards must not change what the setter does.
                  "Function.prototype.call = function () { return 0 }; WeakMap.prototype.get = () => "
                  "({volume: 1, heard: true});"
                  "HTMLMediaElement.prototype.play = () => Promise.resolve();"
                  "out.join('|')")
            .toString();
    EXPECT_EQ(tries, "43|false|undefined|undefined|undefined|TypeError");
    // Time for anything the page set off to take effect before the report is read.
    pump(300);
    EXPECT_TRUE(waitForReport(
        stage, "^level 0%; element 1: playing, muted true, volume 0%, readyState 4, heard false"))
        << report(stage).toStdString();
    stage.page->setSoundLevel(0.25);
    EXPECT_TRUE(waitForReport(stage, "^level 25%; element 1: playing, muted false, volume 25%"))
        << report(stage).toStdString();
}

TEST(WebSound, WebAudioRunsOnlyAboveZeroAndKeepsThePagesOwnSuspend)
{
    Stage stage;
    // `ctx` and `held` are live contexts with a running oscillator each. For these `destination`
    // is a GainNode instead of the platform's own destination node. The offline context plays to
    // nobody and keeps its own.
    stage.write("index.html", "<!DOCTYPE html><title>audio</title><script>"
                              "window.ctx = new AudioContext(); const o = ctx.createOscillator(); "
                              "o.connect(ctx.destination); o.start();"
                              "window.held = new AudioContext(); const p = held.createOscillator(); "
                              "p.connect(held.destination); p.start();"
                              "window.offline = new OfflineAudioContext(1, 128, 44100);"
                              "window.routed = [ctx.destination instanceof GainNode, offline.destination "
                              "instanceof GainNode].join();"
                              "window.resumed = 'waiting'; ctx.resume().then(() => resumed = ctx.state);"
                              "</script>");
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(waitFor([&] { return stage.eval("resumed").toString() != "waiting"; }));
    EXPECT_EQ(stage.eval("routed").toString(), "true,false");
    // A resume at level 0 answers at once and changes nothing.
    EXPECT_EQ(stage.eval("resumed").toString(), "suspended");
    EXPECT_EQ(stage.eval("ctx.state").toString(), "suspended");
    // Three contexts were made, but the offline one is not counted.
    EXPECT_TRUE(report(stage).endsWith("; 0 element(s), 2 audio context(s)")) << report(stage).toStdString();

    // The page suspends `held` by its own wish, so raising the level may start `ctx` alone.
    stage.eval("held.suspend()");
    stage.page->setSoundLevel(0.3);
    EXPECT_TRUE(waitFor([&] { return stage.eval("ctx.state").toString() == "running"; }));
    // Time in which `held` could start against the page's wish.
    pump(300);
    EXPECT_EQ(stage.eval("held.state").toString(), "suspended");
    EXPECT_TRUE(report(stage).startsWith("level 30%"));
}

TEST(WebSound, HeartbeatReachesMediaThatCameLater)
{
    Stage stage;
    // An empty body: there is no media yet when the level is set.
    ASSERT_TRUE(writeClipPage(stage, ""));
    ASSERT_TRUE(stage.open());
    EXPECT_FALSE(stage.page->hasHeartbeat());
    stage.page->setSoundLevel(0.5);
    EXPECT_TRUE(stage.page->hasHeartbeat());
    ASSERT_TRUE(waitForReport(stage, "^level 50%; 0 element"));
    // The first pattern below leaves the play state and readyState open, since the clip may still
    // be loading when the element is first seen.
    stage.eval(
        "const v = document.createElement('video'); v.src = 'clip.webm'; v.loop = true; v.autoplay = true;"
        "document.body.appendChild(v)");
    // Adopted at once and silent, then heard on the next beat.
    EXPECT_TRUE(
        waitForReport(stage, "element 1: \\w+, muted true, volume 50%, readyState \\d, heard false", 900))
        << report(stage).toStdString();
    EXPECT_TRUE(
        waitForReport(stage, "element 1: playing, muted false, volume 50%, readyState 4, heard true", 3000))
        << report(stage).toStdString();
}

TEST(WebSound, SilencingAHeardPageReloadsItOnce)
{
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><title>page</title>");
    ASSERT_TRUE(stage.open());
    // Level 0 on a page that was never heard is no silencing: nothing is noted.
    stage.page->setSoundLevel(0);
    EXPECT_EQ(stage.countNotes("web: silenced"), 0);
    // A variable on `window` lives as long as the document, so losing it proves a reload.
    stage.eval("window.marker = 'before'");

    // Both calls come back to back: having been given a level above 0 is enough to count as heard,
    // whether or not anything sounded.
    stage.page->setSoundLevel(0.6);
    stage.page->setSoundLevel(0);
    EXPECT_FALSE(stage.page->hasHeartbeat());
    EXPECT_EQ(
        stage.countNotes("web: silenced after being heard; reloading index.html so nothing it unlocked stays "
                         "unlocked"),
        1);
    EXPECT_TRUE(waitFor([&] { return stage.eval("String(window.marker)").toString() == "undefined"; }));
    EXPECT_TRUE(stage.page->webView()->property("audioMuted").toBool());

    stage.eval("window.marker = 'after'");
    // Neither a repeated 0 nor a NaN may reload the page again, so the new marker has to survive
    // both.
    stage.page->setSoundLevel(0);
    stage.page->setSoundLevel(std::nan(""));
    pump(500);
    EXPECT_EQ(stage.countNotes("web: silenced"), 1);
    EXPECT_EQ(stage.eval("window.marker").toString(), "after");
    EXPECT_EQ(stage.countNotes("web: could not set the sound level"), 0);
}

TEST(WebSound, ReportWithoutAPageSaysWhy)
{
    Stage stage;
    // Torn down before it was ever installed. The callback must be called all the same, or
    // report() would return an empty string.
    stage.page = std::make_unique<WebWallpaper>(stage.folder.file("index.html"), false);
    stage.page->tearDown();
    EXPECT_EQ(report(stage), "no report (nothing returned)");
}

TEST(WebSound, ScriptCarriesItsNamesAsLiterals)
{
    // The quote and the backslash would break the script's string literals if they went in
    // unescaped.
    const QString script = WebWallpaper::soundScript("__tavimora_AB\"C", "to\\ken");
    EXPECT_TRUE(script.startsWith("(() => {\n  const SETTER = \"__tavimora_AB\\\"C\", TOKEN = \"to\\\\ken\""))
        << script.left(80).toStdString();
}

TEST(WebSound, PausedPageHoldsItsMediaStillAndResumedPagePlaysOn)
{
    Stage stage;
    ASSERT_TRUE(writeClipPage(stage, "<video id=v src='clip.webm' loop autoplay></video>"));
    ASSERT_TRUE(stage.open());
    stage.page->setSoundLevel(0.5);
    ASSERT_TRUE(waitForReport(stage, "element 1: playing, muted false"));
    // The clip loops every two seconds: time is counted by frames shown, which never wrap.
    stage.eval("window.shown = 0; const count = () => { shown++; v.requestVideoFrameCallback(count) };"
               "v.requestVideoFrameCallback(count)");
    pump(500);
    const int before = stage.eval("shown").toInt();
    // A Stage has no ScreenSurface to keep a picture on, hence the null. The view is hidden some
    // time after the call, so the test waits for it.
    stage.page->pause(nullptr);
    ASSERT_TRUE(waitFor([&] { return !stage.page->webView()->isVisible(); }));
    // The heartbeat goes on while paused.
    EXPECT_TRUE(stage.page->hasHeartbeat());
    pump(1500);
    stage.page->resume(nullptr);
    const int paused = stage.eval("shown").toInt();
    // Eight frames are allowed for the moment before the pause takes hold. At 15 frames a second,
    // 1.5 seconds of play would have added about 22.
    EXPECT_LE(paused - before, 8) << before << " then " << paused;
    // The counter goes on from its old value, so it is the same document that plays on and not a
    // reloaded one.
    EXPECT_TRUE(waitFor([&] { return stage.eval("shown").toInt() - paused >= 5; }));
    EXPECT_TRUE(waitForReport(stage, "element 1: playing, muted false, volume 50%"))
        << report(stage).toStdString();
}
