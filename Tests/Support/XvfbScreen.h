#pragma once

#include <QFile>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstring>

namespace tavimora::test {

// The first screen's pixels as Xvfb keeps them in its framebuffer folder (-fbdir): an XWD file, a header
// of big-endian words, the colour map, then the pixels. Mapped once: mapping it afresh for each look
// faults its pages in again and takes longer than an animation's frame.
class XvfbScreen
{
public:
    explicit XvfbScreen(const QString& folder) : m_file(folder + QStringLiteral("/Xvfb_screen0"))
    {
        if (!m_file.open(QIODevice::ReadOnly) || m_file.size() < kHeaderBytes)
            return;
        m_size = m_file.size();
        m_map = m_file.map(0, m_size);
        if (!m_map)
            return;
        m_pixels = qint64(word(0)) + qint64(word(19)) * 12;
        m_width = int(word(4));
        m_height = int(word(5));
        m_line = word(12);
    }
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    bool ok() const { return m_map != nullptr; }
    QSize size() const { return {m_width, m_height}; }

    // A digest of the pixels at every `step` from `from` (the unused fourth byte left out); 0 when the
    // file cannot be read.
    quint64 digest(QPoint from = {0, 0}, QSize step = {4, 4}) const
    {
        if (!m_map || step.width() < 1 || step.height() < 1)
            return 0;
        quint64 digest = 1469598103934665603ULL;
        for (int y = from.y(); y < m_height; y += step.height())
            for (int x = from.x(); x < m_width; x += step.width()) {
                const qint64 at = m_pixels + y * m_line + qint64(x) * 4;
                if (at + 4 > m_size)
                    return digest;
                quint32 pixel;
                std::memcpy(&pixel, m_map + at, 4);
                digest = (digest ^ (pixel & 0xffffff)) * 1099511628211ULL;
            }
        return digest;
    }

private:
    static constexpr qint64 kHeaderBytes = 100;

    quint32 word(int index) const
    {
        const uchar* bytes = m_map + index * 4;
        return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    }

    QFile m_file;
    uchar* m_map = nullptr;
    qint64 m_size = 0;
    qint64 m_pixels = 0;
    int m_width = 0;
    int m_height = 0;
    qint64 m_line = 0;
};

}
