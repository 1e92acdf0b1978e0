// The application delegate's link-import members: the actions handed to the flow, the decoder probe
// that the flow waits for, and the launch sweep of leftover work folders.
#include "AppDelegate.h"

#include "AppLog.h"
#include "LinkImportFlow.h"
#include "SharedCodecSupport.h"

#include "Processes/ToolLocator.h"
#include "Processes/WorkFolder.h"

#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace tavimora {

void AppDelegate::importLink(const QString& text)
{
    m_linkImport->importLink(text);
}

void AppDelegate::cancelLink()
{
    m_linkImport->cancelLink();
}

void AppDelegate::chooseResolution(std::optional<qint64> height, bool remember)
{
    m_linkImport->chooseResolution(height, remember);
}

void AppDelegate::confirmLongVideo(bool go)
{
    m_linkImport->confirmLongVideo(go);
}

void AppDelegate::setImportSettings(const ImportSettings& settings)
{
    m_linkImport->setImportSettings(settings);
}

void AppDelegate::prepareDecoderProbe()
{
    if (!m_decoderProbe)
        m_decoderProbe = std::make_shared<SharedCodecSupport>();
}

void AppDelegate::probeDecoders()
{
    if (std::exchange(m_decodersMeasured, true))
        return;
    // VP9 rows are fetched as they are and played through ffmpeg's decoders: without ffmpeg they are
    // no use, whatever the player could decode.
    const std::optional<QString> ffmpeg = ToolLocator::find(QStringLiteral("ffmpeg"));
    const bool hasFfmpeg = ffmpeg && QFileInfo(*ffmpeg).isExecutable();
    prepareDecoderProbe();
    const std::shared_ptr<SharedCodecSupport> result = m_decoderProbe;
    QPointer<AppDelegate> self(this);
    auto answered = [self, result, hasFfmpeg](const DecoderProbe::Measurement& measured) {
        QStringList entries;
        for (const QString& name : CodecSupport::probeNames())
            entries << name + (measured.answers.value(name, false) ? QStringLiteral(" yes")
                                                                   : QStringLiteral(" no"));
        CodecSupport support = measured.support;
        support.vp9 = support.vp9 && hasFfmpeg;
        QString line = QStringLiteral("decoders: ") + entries.join(QStringLiteral(", ")) +
                       QStringLiteral(" -> vp9=") + (support.vp9 ? u"true" : u"false") +
                       QStringLiteral(" av1=") + (support.av1 ? u"true" : u"false");
        if (!support.trustworthy)
            line += QStringLiteral(" (NOT trustworthy: H.264 only)");
        if (!hasFfmpeg)
            line += QStringLiteral(" (no ffmpeg, so no VP9)");
        log(line);
        if (self)
            self->m_model->setCodecSupport(support);
        result->resolve(support);
    };
    if (measureDecoders) {
        measureDecoders(std::move(answered));
        return;
    }
    // Playing four clips costs a second of CPU at every launch; the answers change only when the
    // decoders do, so they are kept for the decoders' fingerprint.
    const QString cacheFile = DecoderProbe::defaultCacheFile();
    const QString fingerprint = DecoderProbe::fingerprint();
    if (const auto known = DecoderProbe::remembered(cacheFile, fingerprint)) {
        QTimer::singleShot(0, this, [answered, known = *known] { answered(known); });
        return;
    }
    DecoderProbe::measure(DecoderProbe::bundledClipsFolder(),
                          [answered, cacheFile, fingerprint](const DecoderProbe::Measurement& measured) {
                              // Only a believable measurement is kept: a stalled media stack is asked again.
                              if (measured.support.trustworthy) {
                                  const QString problem =
                                      DecoderProbe::remember(cacheFile, fingerprint, measured);
                                  if (!problem.isEmpty())
                                      log(QStringLiteral("decoders: could not keep the answers: ") + problem);
                              }
                              answered(measured);
                          });
}

void AppDelegate::sweepStaleLinkFolders()
{
    const int removed = WorkFolder::sweep();
    if (removed > 0)
        log(QStringLiteral("link: removed %1 import folder(s) an earlier run left behind").arg(removed));
}

}
