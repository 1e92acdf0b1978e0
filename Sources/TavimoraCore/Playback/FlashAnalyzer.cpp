#include "Playback/FlashAnalyzer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavimora {

namespace {

// A stamp exactly this old still counts, so a steady rate is not undercounted by rounding.
constexpr double kWindowSeconds = 1.000001;
constexpr qint64 kMaximumLoopSamples = 50000;

// sRGB decoding of every 8-bit value, so sampling costs a lookup instead of a power per channel.
const std::array<double, 256>& linear()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

}

bool FlashAnalyzer::observe(double time, double luminance)
{
    const double v = luminance <= 0 ? 0 : luminance > 1 ? 1 : luminance;
    if (std::isnan(v)) {
        // An unreadable sample moves nothing: stored as the extreme it would blind the analyzer for good.
    } else if (!m_last) {
        m_last = v;
        m_extreme = v;
    } else {
        const double d = v - m_extreme;
        if (d > 0) {
            if (d >= minimumSwing && m_extreme < darkerBelow) {
                if (m_direction == -1)
                    addTransition(time);
                m_direction = +1;
                m_extreme = v;
            } else if (m_direction == +1) {
                m_extreme = v;
            }
        } else if (d < 0) {
            if (-d >= minimumSwing && v < darkerBelow) {
                if (m_direction == +1)
                    addTransition(time);
                m_direction = -1;
                m_extreme = v;
            } else if (m_direction == -1) {
                m_extreme = v;
            }
        }
        m_last = v;
    }

    auto stale = [time](double stamp) { return time - stamp > kWindowSeconds; };
    if (m_inTimeOrder) {
        // Samples come in time order, so the stale stamps are the oldest: drop them from the front.
        qsizetype n = 0;
        while (n < m_transitions.size() && stale(m_transitions.at(n)))
            ++n;
        m_transitions.remove(0, n);
    } else {
        m_transitions.removeIf(stale);
    }
    if (m_transitions.isEmpty())
        m_inTimeOrder = true;
    const qint64 reversals = m_transitions.size();
    m_flashesInLastSecond = reversals / 2;
    m_peakFlashesPerSecond = std::max(m_peakFlashesPerSecond, m_flashesInLastSecond);
    if (reversals >= 2 * (flashesPerSecondLimit + 1)) {
        m_violated = true;
        return true;
    }
    return false;
}

void FlashAnalyzer::addTransition(double time)
{
    if (!m_transitions.isEmpty() && time < m_transitions.constLast())
        m_inTimeOrder = false;
    m_transitions.append(time);
}

void FlashAnalyzer::reset()
{
    *this = FlashAnalyzer{};
}

double FlashAnalyzer::meanLuminance(const uchar* data, qsizetype size, qint64 width, qint64 height,
                                    qint64 stride, qint64 step)
{
    if (width < 1 || height < 1 || step < 1 || !data || size < 1)
        return 0;
    const std::array<double, 256>& lin = linear();
    // A row at or past the buffer's end, or behind its start, holds no pixel; with a stride below one
    // every later row starts no further in than the first, so only the first is read.
    const qint64 rows = stride > 0 ? std::min<qint64>(height, qint64(size) / stride + 1) : 1;
    double sum = 0;
    qint64 samples = 0;
    for (qint64 y = 0; y < rows; y += step) {
        const __int128 rowStart = __int128(y) * stride;
        for (qint64 x = 0; x < width; x += step) {
            const __int128 start = rowStart + __int128(x) * 4;
            if (start < 0 || start + 2 >= size)
                break;
            const uchar* pixel = data + qsizetype(start);
            sum += 0.2126 * lin[pixel[2]] + 0.7152 * lin[pixel[1]] + 0.0722 * lin[pixel[0]];
            ++samples;
        }
    }
    return samples == 0 ? 0 : sum / double(samples);
}

double FlashAnalyzer::meanLuminance(const QByteArray& bytes, qint64 width, qint64 height, qint64 stride,
                                    qint64 step)
{
    return meanLuminance(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), width, height,
                         stride, step);
}

FlashAnalyzer::LoopJudgement FlashAnalyzer::judgeLoop(const QList<double>& luminances,
                                                      const QList<double>& delays, double rate)
{
    const qsizetype n = luminances.size();
    if (n < 2 || delays.size() != n || !(rate > 0))
        return {};
    double total = 0;
    for (double delay : delays)
        total += delay;
    const double length = total / rate;
    if (!(length > 0))
        return {};

    FlashAnalyzer analyzer;
    double t = 0;
    qsizetype i = 0;
    for (qint64 samples = 0; samples < kMaximumLoopSamples; ++samples) {
        analyzer.observe(t, luminances.at(i));
        t += delays.at(i) / rate;
        i = (i + 1) % n;
        if (t > length + 2.0)
            break;
    }
    return {analyzer.violated(), analyzer.peakFlashesPerSecond()};
}

}
