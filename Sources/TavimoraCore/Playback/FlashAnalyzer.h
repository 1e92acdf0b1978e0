#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace tavimora {

// Counts flashes in one source's luminance samples and tells when more than three fall within one second
// (WCAG 2.3.1). A flash is a pair of opposing swings of at least `minimumSwing` whose darker end is below
// `darkerBelow`.
class FlashAnalyzer
{
public:
    static constexpr double minimumSwing = 0.1;
    static constexpr double darkerBelow = 0.8;
    static constexpr qint64 flashesPerSecondLimit = 3;

    struct LoopJudgement
    {
        bool violated = false;
        qint64 peak = 0;
        bool operator==(const LoopJudgement&) const = default;
    };

    // Samples in time order: `time` in seconds, `luminance` relative, clamped to 0..1. True while the
    // last second holds a violation.
    bool observe(double time, double luminance);
    void reset();

    // Reversals in the window, halved.
    qint64 flashesInLastSecond() const { return m_flashesInLastSecond; }
    // Stays set until reset().
    bool violated() const { return m_violated; }
    qint64 peakFlashesPerSecond() const { return m_peakFlashesPerSecond; }

    // Mean relative luminance of a BGRA buffer, reading every `step`-th pixel of every `step`-th row.
    // Pixels that do not fit the buffer are left out; with none left the mean is 0.
    static double meanLuminance(const uchar* data, qsizetype size, qint64 width, qint64 height, qint64 stride,
                                qint64 step);
    static double meanLuminance(const QByteArray& bytes, qint64 width, qint64 height, qint64 stride,
                                qint64 step);

    // Plays a frame loop (luminance and display time in seconds per frame) on a virtual clock for its
    // length plus two seconds.
    static LoopJudgement judgeLoop(const QList<double>& luminances, const QList<double>& delays, double rate);

    bool operator==(const FlashAnalyzer&) const = default;

private:
    void addTransition(double time);

    QList<double> m_transitions;
    std::optional<double> m_last;
    qint64 m_direction = 0;
    double m_extreme = 0;
    qint64 m_flashesInLastSecond = 0;
    bool m_violated = false;
    qint64 m_peakFlashesPerSecond = 0;
    // Whether the stamps are oldest first, so that pruning can stop at the first fresh one.
    bool m_inTimeOrder = true;
};

}
