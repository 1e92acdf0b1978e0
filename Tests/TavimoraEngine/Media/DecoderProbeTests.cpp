/*
 * Runs the decoder probe on folders of small clips and checks which codecs it says can be decoded
 * and when that answer is believed. measure reports through a callback, giving a yes or no per
 * clip name and the codec support drawn from them. The clip named nonsense is the control: a yes
 * for it voids the support. The last test keeps a measurement in a file and reads it back under a
 * fingerprint of the decoders.
 */
#include "Media/DecoderProbe.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <optional>

using namespace tavimora;

namespace {

// Turns the callback into a plain return value. On a timeout the test is marked as failed and an
// empty measurement is returned, so the caller's own checks still run.
DecoderProbe::Measurement measureAndWait(const QString& folder)
{
    std::optional<DecoderProbe::Measurement> result;
    DecoderProbe::measure(folder, [&](const DecoderProbe::Measurement& m) { result = m; });
    QElapsedTimer clock;
    clock.start();
    while (!result && clock.elapsed() < 60000) {
        // Short event loops of 20 ms let timers and queued signals be delivered on this thread
        // while it waits; a plain sleep would hold them back.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_TRUE(result.has_value()) << "the probe never answered";
    return result.value_or(DecoderProbe::Measurement{});
}

// The codec is an encoder name as ffmpeg knows it, such as libx264. Three frames of 64x64 keep the
// clip quick to make and to decode.
bool encode(const QString& path, const QString& codec)
{
    return test::makeMedia(
        path, {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-frames:v", "3", "-c:v", codec});
}

}

TEST(DecoderProbe, MissingFolderAnswersFalseForAllAndIsNotTrusted)
{
    const DecoderProbe::Measurement m = measureAndWait("/nonexistent/tavimora-probe");
    // A clip that is not there still has its entry, answered false, rather than being left out.
    EXPECT_EQ(m.answers.keys(), (QStringList{"av1", "h264", "nonsense", "vp9"}));
    for (bool decoded : m.answers)
        EXPECT_FALSE(decoded);
    EXPECT_EQ(m.support, CodecSupport{});
}

TEST(DecoderProbe, RealClipsDecodeAsTheMediaStackCan)
{
    test::TempFolder folder;
    // The file names matter: the probe's answers are keyed by them without the ending.
    ASSERT_TRUE(encode(folder.file("h264.mp4"), "libx264"));
    ASSERT_TRUE(encode(folder.file("vp9.mp4"), "libvpx-vp9"));
    ASSERT_TRUE(
        test::makeMedia(folder.file("av1.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10",
                                                 "-frames:v", "3", "-c:v", "libaom-av1", "-cpu-used", "8"}));
    folder.write("nonsense.mp4", "not a video at all\n");

    const DecoderProbe::Measurement m = measureAndWait(folder.path());
    EXPECT_TRUE(m.answers.value("h264"));
    EXPECT_FALSE(m.answers.value("nonsense"));
    EXPECT_TRUE(m.answers.value("vp9")); // gstreamer1.0-libav decodes VP9
    EXPECT_TRUE(m.support.trustworthy);
    // In a trusted measurement the support repeats the clip's own answer.
    EXPECT_EQ(m.support.vp9, m.answers.value("vp9"));
    // Whether AV1 decodes depends on the GStreamer plug-ins installed; the answer must follow them.
    EXPECT_EQ(m.support.av1, m.answers.value("av1"));

    // A nonsense file that is really a video breaks the control: nothing is believed.
    QFile::remove(folder.file("nonsense.mp4"));
    ASSERT_TRUE(encode(folder.file("nonsense.mp4"), "libx264"));
    const DecoderProbe::Measurement fooled = measureAndWait(folder.path());
    EXPECT_TRUE(fooled.answers.value("nonsense"));
    // The whole support falls back to its default, even though the good clips are still in the
    // folder.
    EXPECT_EQ(fooled.support, CodecSupport{});
}

TEST(DecoderProbe, TheShippedClipsAreTrusted)
{
    const QString folder = QString(TAVIMORA_SOURCE_DIR) + "/Resources/probe";
    const DecoderProbe::Measurement m = measureAndWait(folder);
    EXPECT_TRUE(m.support.trustworthy);
    EXPECT_TRUE(m.support.vp9);
}

// Kept answers count only for the decoders they were measured on, and only when whole.
TEST(DecoderProbe, KeptAnswersAreUsedOnlyForTheSameDecoders)
{
    test::TempFolder folder;
    const QString cache = folder.file("decoders.json");
    const QString fingerprint = DecoderProbe::fingerprint();
    // Two calls must agree, or answers kept under one fingerprint could not be found again.
    EXPECT_EQ(fingerprint, DecoderProbe::fingerprint());
    EXPECT_FALSE(DecoderProbe::remembered(cache, fingerprint)) << "nothing kept yet";

    DecoderProbe::Measurement measured;
    measured.answers = {{"h264", true}, {"vp9", true}, {"av1", false}, {"nonsense", false}};
    // The support is worked out from the answers, so the two agree before they are written and
    // compared after reading.
    measured.support = CodecSupport::fromAnswers(measured.answers);
    // An empty return means the answers were written.
    ASSERT_TRUE(DecoderProbe::remember(cache, fingerprint, measured).isEmpty());
    const auto kept = DecoderProbe::remembered(cache, fingerprint);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->answers, measured.answers);
    EXPECT_EQ(kept->support, measured.support);

    EXPECT_FALSE(DecoderProbe::remembered(cache, fingerprint + "0")) << "other decoders";
    const QByteArray mark = fingerprint.toUtf8();
    // The last two carry the right fingerprint, so they are refused for their content: one has no
    // answers, the other gives vp9 as the number 1 where true or false is needed.
    for (const QByteArray& broken : QList<QByteArray>{
             QByteArray("not json"), QByteArray("{\"fingerprint\":\"" + mark + "\"}"),
             QByteArray("{\"fingerprint\":\"" + mark +
                        "\",\"answers\":{\"h264\":true,\"vp9\":1,\"av1\":false,\"nonsense\":false}}")}) {
        QFile file(cache);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(broken);
        file.close();
        EXPECT_FALSE(DecoderProbe::remembered(cache, fingerprint)) << broken.toStdString();
    }
}
