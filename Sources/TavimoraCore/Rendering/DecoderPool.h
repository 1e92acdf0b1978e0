#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>
#include <functional>
#include <utility>

namespace tavimora {

// Reference-counted open decoders keyed by a source string, with a ceiling on how many may be open at
// once. One decoder feeds every screen that shows the same source. `Decoder` is a pointer-like handle (a raw
// pointer, std::shared_ptr, QPointer …); an empty handle means "no decoder". The pool never evicts to make
// room: a caller over the ceiling goes on without one. It belongs to one thread and takes no locks; the
// create and dispose functions run synchronously inside acquire and release.
template <class Decoder> class DecoderPool
{
public:
    static constexpr int defaultCeiling = 4;

    using Create = std::function<Decoder(const QString& key)>;
    using Dispose = std::function<void(Decoder decoder)>;
    using Factory = std::function<Decoder()>;

    // A ceiling below 1 becomes 1.
    DecoderPool(int ceiling, Create create, Dispose dispose)
        : m_ceiling(std::max(ceiling, 1)), m_makeDecoder(std::move(create)),
          m_disposeDecoder(std::move(dispose))
    {
    }
    // Destroying the pool disposes of nothing: its owner calls releaseAll() first.
    ~DecoderPool() = default;
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    int ceiling() const { return m_ceiling; }
    int liveCount() const { return int(m_open.size()); }

    // Takes one reference to the decoder for `key`, opening it with the create function when needed.
    Decoder acquire(const QString& key)
    {
        return acquire(key, [this, &key]() { return m_makeDecoder ? m_makeDecoder(key) : Decoder{}; });
    }

    // An open key gains a reference without consulting the ceiling; a new one is opened with `factory` only
    // while there is room, and is stored only when the factory gives a decoder.
    Decoder acquire(const QString& key, const Factory& factory)
    {
        auto it = m_open.find(key);
        if (it != m_open.end()) {
            ++it->references;
            return it->decoder;
        }
        if (liveCount() >= m_ceiling || !factory)
            return Decoder{};
        Decoder decoder = factory();
        if (!decoder)
            return Decoder{};
        m_open.insert(key, Entry{decoder, 1});
        return decoder;
    }

    // Gives back one reference; the last one removes the entry first and then disposes of its decoder.
    void release(const QString& key)
    {
        auto it = m_open.find(key);
        if (it == m_open.end())
            return;
        if (--it->references >= 1)
            return;
        Decoder decoder = it->decoder;
        m_open.erase(it);
        if (m_disposeDecoder)
            m_disposeDecoder(decoder);
    }

    // Disposes of every open decoder once, whatever its count; the pool is empty before the first disposal.
    void releaseAll()
    {
        QList<Decoder> decoders;
        for (const Entry& entry : std::as_const(m_open))
            decoders.append(entry.decoder);
        m_open.clear();
        for (const Decoder& decoder : decoders) {
            if (m_disposeDecoder)
                m_disposeDecoder(decoder);
        }
    }

    // The open decoder for `key` without taking a reference; empty when it is not open.
    Decoder find(const QString& key) const
    {
        const auto it = m_open.constFind(key);
        return it == m_open.constEnd() ? Decoder{} : it->decoder;
    }

    int references(const QString& key) const
    {
        const auto it = m_open.constFind(key);
        return it == m_open.constEnd() ? 0 : it->references;
    }

private:
    struct Entry
    {
        Decoder decoder;
        int references = 1;
    };

    int m_ceiling;
    Create m_makeDecoder;
    Dispose m_disposeDecoder;
    QMap<QString, Entry> m_open;
};

}
