#include "Media/Mp4Survey.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tavimora::Mp4Survey {

namespace {

constexpr quint32 tag(const char (&name)[5])
{
    return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 | quint32(uchar(name[2])) << 8 |
           quint32(uchar(name[3]));
}

quint32 be32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Counts are kept far below overflow: anything near it is over every limit anyway.
constexpr qint64 kSaturated = qint64(1) << 62;

qint64 add(qint64 a, qint64 b)
{
    return std::min(kSaturated, a + b);
}

qint64 multiply(qint64 a, qint64 b)
{
    if (a == 0 || b == 0)
        return 0;
    return a > kSaturated / b ? kSaturated : a * b;
}

struct Reader
{
    int fd;
    qint64 size;
    std::chrono::steady_clock::time_point deadline;
    const std::function<ssize_t(int, void*, size_t, off_t)>& readAt;
    mutable bool late = false;
    mutable int error = 0; // the first failed read's errno: nothing more is read after it

    bool read(qint64 at, void* into, qint64 length) const
    {
        if (error)
            return false;
        if (late || std::chrono::steady_clock::now() > deadline) {
            late = true;
            return false;
        }
        if (at < 0 || length < 0 || at > size || length > size - at)
            return false;
        auto* out = static_cast<char*>(into);
        while (length > 0) {
            const ssize_t got = readAt ? readAt(fd, out, size_t(length), off_t(at))
                                       : ::pread(fd, out, size_t(length), off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = errno ? errno : EIO;
                return false;
            }
            if (got == 0)
                return false;
            out += got;
            at += got;
            length -= got;
        }
        return true;
    }
};

struct Box
{
    quint32 type = 0;
    qint64 payload = 0; // where the contents start
    qint64 end = 0;
};

// The box at `at`; one that runs past its parent (a file cut short) goes as far as the parent does, as a
// demuxer reads it. None when the header itself is broken.
std::optional<Box> boxAt(const Reader& file, qint64 at, qint64 parentEnd)
{
    uchar head[16];
    if (parentEnd - at < 8 || !file.read(at, head, 8))
        return std::nullopt;
    quint64 size = be32(head);
    qint64 header = 8;
    if (size == 1) {
        if (parentEnd - at < 16 || !file.read(at + 8, head + 8, 8))
            return std::nullopt;
        size = quint64(be32(head + 8)) << 32 | be32(head + 12);
        header = 16;
    } else if (size == 0) {
        size = quint64(parentEnd - at);
    }
    if (size < quint64(header))
        return std::nullopt;
    const qint64 end = size > quint64(parentEnd - at) ? parentEnd : at + qint64(size);
    return Box{be32(head + 4), at + header, end};
}

struct ChunkRun
{
    qint64 firstChunk = 0;
    qint64 samplesPerChunk = 0;
};

struct Track
{
    qint64 sampleSizes = 0; // samples the sample-size table counts
    qint64 chunks = 0;
    QList<ChunkRun> runs;
    bool sound = false;
    bool oneTickEach = false; // one time-to-sample entry, of one tick: audio frames, not packets
    qint64 edits = 0;         // edit list entries the track's boxes claim
};

struct Survey
{
    const Reader& file;
    const Limits& limits;
    qint64 boxes = 0;
    int tracks = 0;
    qint64 edits = 0;
    qint64 indexEntries = 0;
    qint64 samples = 0;
    Track loose;
    bool again = false; // the second look for a movie
    // Boxes already read (start, end): a sound entry's settings are walked from two places, and nested
    // ones would double the reading at every level.
    QSet<std::pair<qint64, qint64>> seen;
    bool movie = false;
    bool impossible = false;
    bool tooLarge = false;

    // Version and flags, then a count of entries of `entryBytes` each after `skip` more bytes: false when
    // the box holds fewer entries than it counts.
    bool table(const Box& box, qint64 skip, qint64 entryBytes, qint64* count = nullptr)
    {
        uchar head[8];
        if (!file.read(box.payload, head, 4) || !file.read(box.payload + 4 + skip, head + 4, 4)) {
            impossible = true;
            return false;
        }
        const qint64 entries = be32(head + 4);
        if (count)
            *count = entries;
        if (multiply(entries, entryBytes) > box.end - (box.payload + 8 + skip)) {
            impossible = true;
            return false;
        }
        return true;
    }

    // Samples the sample-to-chunk table gives the track's chunks. A demuxer indexes every sample, except
    // that the frames of sound whose samples last one tick each are cut into packets of 160 and more; it
    // then builds the index again for every edit, each of which may take the whole track.
    void finish(const Track& track)
    {
        qint64 fromChunks = 0;
        qint64 packets = 0;
        for (qsizetype i = 0; i < track.runs.size(); ++i) {
            const ChunkRun& run = track.runs.at(i);
            qint64 covered = i + 1 < track.runs.size() ? track.runs.at(i + 1).firstChunk - run.firstChunk
                                                       : track.chunks - (run.firstChunk - 1);
            if (covered <= 0 || covered > track.chunks)
                covered = track.chunks; // out of order: the most it can cover
            fromChunks = add(fromChunks, multiply(run.samplesPerChunk, covered));
            packets = add(packets, multiply((run.samplesPerChunk + 159) / 160, covered));
        }
        samples = add(samples, std::max(track.sampleSizes, fromChunks));
        const qint64 entries = track.sound && track.oneTickEach ? packets : track.sampleSizes;
        indexEntries = add(indexEntries, multiply(entries, std::max<qint64>(1, track.edits)));
    }

    // A sample description's boxes follow fields whose length depends on the codec and its version, so
    // they are not walked: one that names a table or a compressed header anywhere inside is left to the
    // tools, which read it in a process of their own.
    void describedAlone(const Box& box)
    {
        const qint64 length = box.end - box.payload;
        if (length > limits.tableBytes) {
            tooLarge = true;
            return;
        }
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        if (!file.read(box.payload, bytes.data(), length)) {
            impossible = true;
            return;
        }
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
        for (qint64 i = 0; i + 4 <= length; ++i) {
            switch (be32(p + i)) {
            case tag("stts"):
            case tag("ctts"):
            case tag("stss"):
            case tag("stps"):
            case tag("stsc"):
            case tag("stco"):
            case tag("co64"):
            case tag("stsz"):
            case tag("stz2"):
            case tag("elst"):
            case tag("sbgp"):
            case tag("trun"):
            case tag("keys"):
            case tag("sgpd"):
            case tag("cmov"):
                tooLarge = true;
                return;
            default:
                break;
            }
        }
    }

    void walk(qint64 from, qint64 to, int depth, Track* track, quint32 parent)
    {
        for (qint64 at = from; at < to && !impossible && !tooLarge && !file.late;) {
            if (++boxes > limits.boxes) {
                tooLarge = true;
                return;
            }
            std::optional<Box> box = boxAt(file, at, to);
            if (!box) // what is left is no box, as a demuxer reads it too
                return;
            at = box->end;
            if (seen.contains({box->payload, box->end}))
                continue;
            seen.insert({box->payload, box->end});
            // A "hoov" box, or a "free" one while a demuxer looks again for a movie it did not find, that
            // starts with a movie header is read as the movie.
            uchar first[4];
            if ((box->type == tag("hoov") || (box->type == tag("free") && again)) &&
                file.read(box->payload + 4, first, 4) &&
                (be32(first) == tag("mvhd") || be32(first) == tag("cmov")))
                box->type = tag("moov");
            // Boxes other than the media data are read whole into memory.
            if (depth == 0 && box->end - box->payload > limits.headerBoxBytes && box->type != tag("mdat") &&
                box->type != tag("free") && box->type != tag("skip") && box->type != tag("wide")) {
                tooLarge = true;
                return;
            }
            read(*box, depth, track, parent);
        }
    }

    // The demuxer's table of boxes is one for every level: a box it reads as more boxes is read so
    // wherever it sits, and a sample table inside one (user data, a data reference, a protection scheme)
    // is read as one inside a track.
    void read(const Box& box, int depth, Track* track, quint32 parent)
    {
        if (depth > 12) {
            tooLarge = true;
            return;
        }
        // Tables outside every track go to the last track read; counted on their own, they are at least
        // as many.
        Track* owner = track ? track : &loose;
        switch (box.type) {
        case tag("moov"):
            if (depth == 0)
                movie = true;
            walk(box.payload, box.end, depth + 1, track, box.type);
            return;
        case tag("trak"): {
            if (++tracks > limits.tracks) {
                tooLarge = true;
                return;
            }
            Track inside;
            walk(box.payload, box.end, depth + 1, &inside, box.type);
            finish(inside);
            return;
        }
        case tag("mdia"):
        case tag("minf"):
        case tag("stbl"):
        case tag("edts"):
        case tag("mvex"):
        case tag("moof"):
        case tag("traf"):
        case tag("dinf"):
        case tag("udta"):
        case tag("tref"):
        case tag("sinf"):
        case tag("schi"):
        case tag("ilst"):
            walk(box.payload, box.end, depth + 1, track, box.type);
            return;
        case tag("wave"): {
            walk(box.payload, box.end, depth + 1, track, box.type);
            // Lossless sound's settings may come first, and the boxes after them.
            uchar head[8];
            if (box.end - box.payload >= 24 && file.read(box.payload, head, 8) &&
                be32(head + 4) != tag("frma"))
                walk(box.payload + 8, box.end, depth + 1, track, box.type);
            return;
        }
        case tag("meta"): {
            // Read as boxes from the handler on, wherever in its words the handler's name is found (each
            // word that has more than eight bytes from its start to the end). The words are read a block
            // at a time: a large box without a handler is looked through in a few reads.
            constexpr qint64 kBlockWords = 16 * 1024;
            QByteArray block;
            for (qint64 from = box.payload; box.end - from > 8; from += kBlockWords * 4) {
                const qint64 words = std::min(kBlockWords, (box.end - from - 8 + 3) / 4);
                block.resize(qsizetype(words * 4));
                if (!file.read(from, block.data(), words * 4))
                    return;
                const auto* p = reinterpret_cast<const uchar*>(block.constData());
                for (qint64 i = 0; i < words; ++i) {
                    if (be32(p + i * 4) == tag("hdlr")) {
                        walk(from + i * 4 - 4, box.end, depth + 1, track, box.type);
                        return;
                    }
                }
            }
            return;
        }
        case tag("keys"): // one key of eight bytes at least each, allocated for the count first
            if (parent == tag("meta"))
                table(box, 0, 8);
            return;
        case tag("sgpd"): {
            // The sample groups' descriptions, a byte at least each, allocated zero-filled for the count
            // first: after the grouping's type, a default length from version 1 and a default description
            // from version 2.
            uchar version = 0;
            if (!file.read(box.payload, &version, 1)) {
                impossible = true;
                return;
            }
            table(box, 4 + (version >= 1 ? 4 : 0) + (version >= 2 ? 4 : 0), 1);
            return;
        }
        case tag("stsd"):
            describedAlone(box);
            return;
        case tag("cmov"): // a compressed header: its size is whatever it says
            tooLarge = true;
            return;
        case tag("hdlr"): {
            uchar handler[4];
            if (!track || !file.read(box.payload + 8, handler, 4))
                return;
            if (be32(handler) == tag("soun") || be32(handler) == tag("vide"))
                track->sound = be32(handler) == tag("soun");
            return;
        }
        case tag("stts"): {
            qint64 count = 0;
            uchar first[8];
            if (table(box, 0, 8, &count) && track)
                track->oneTickEach =
                    count == 1 && file.read(box.payload + 8, first, 8) && be32(first + 4) == 1;
            return;
        }
        case tag("ctts"):
            table(box, 0, 8);
            return;
        case tag("stss"):
        case tag("stps"):
            table(box, 0, 4);
            return;
        case tag("stco"):
        case tag("co64"): {
            qint64 count = 0;
            if (table(box, 0, box.type == tag("stco") ? 4 : 8, &count))
                owner->chunks = count;
            return;
        }
        case tag("stsc"): {
            qint64 count = 0;
            if (!table(box, 0, 12, &count))
                return;
            if (count * 12 > limits.tableBytes) {
                tooLarge = true;
                return;
            }
            QByteArray entries(qsizetype(count * 12), Qt::Uninitialized);
            if (!file.read(box.payload + 8, entries.data(), entries.size())) {
                impossible = true;
                return;
            }
            const auto* p = reinterpret_cast<const uchar*>(entries.constData());
            owner->runs.clear();
            for (qint64 i = 0; i < count; ++i)
                owner->runs.append(ChunkRun{be32(p + i * 12), be32(p + i * 12 + 4)});
            return;
        }
        case tag("stsz"): {
            uchar head[12];
            if (!file.read(box.payload, head, 12)) {
                impossible = true;
                return;
            }
            const qint64 count = be32(head + 8);
            if (be32(head + 4) == 0 && multiply(count, 4) > box.end - (box.payload + 12))
                impossible = true;
            owner->sampleSizes = count;
            return;
        }
        case tag("stz2"): {
            uchar head[12];
            if (!file.read(box.payload, head, 12)) {
                impossible = true;
                return;
            }
            const qint64 bits = head[7];
            const qint64 count = be32(head + 8);
            if (bits == 0 || (multiply(count, bits) + 7) / 8 > box.end - (box.payload + 12))
                impossible = true;
            owner->sampleSizes = count;
            return;
        }
        case tag("elst"): {
            uchar version = 0;
            if (!file.read(box.payload, &version, 1)) {
                impossible = true;
                return;
            }
            qint64 count = 0;
            if (table(box, 0, version == 1 ? 20 : 12, &count)) {
                owner->edits = add(owner->edits, count);
                edits = add(edits, count);
                tooLarge = tooLarge || edits > limits.edits;
            }
            return;
        }
        case tag("sbgp"): {
            uchar version = 0;
            if (!file.read(box.payload, &version, 1)) {
                impossible = true;
                return;
            }
            table(box, version == 1 ? 8 : 4, 8);
            return;
        }
        case tag("trun"): {
            uchar head[4];
            if (!file.read(box.payload, head, 4)) {
                impossible = true;
                return;
            }
            const quint32 flags = be32(head) & 0xffffff;
            const qint64 optional = (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
            qint64 perSample = 0;
            for (const quint32 field : {0x100u, 0x200u, 0x400u, 0x800u})
                perSample += flags & field ? 4 : 0;
            // The optional fields follow the count, so the count is read first and they are counted in.
            uchar countBytes[4];
            if (!file.read(box.payload + 4, countBytes, 4)) {
                impossible = true;
                return;
            }
            const qint64 count = be32(countBytes);
            if (add(optional, multiply(count, perSample)) > box.end - (box.payload + 8)) {
                impossible = true;
                return;
            }
            samples = add(samples, count);
            indexEntries = add(indexEntries, count);
            return;
        }
        default:
            return;
        }
    }
};

}

Verdict survey(int fd, qint64 size, const Limits& limits, int* error)
{
    const Reader file{fd, size, limits.deadline, limits.readAt};
    const auto look = [&](bool again) {
        Survey survey{file, limits};
        survey.again = again;
        survey.walk(0, size, 0, nullptr, 0);
        survey.finish(survey.loose);
        return survey;
    };
    const Survey first = look(false);
    const Survey survey =
        first.movie || first.impossible || first.tooLarge || file.late || file.error ? first : look(true);
    if (file.error) {
        if (error)
            *error = file.error;
        return Verdict::unreadable;
    }
    // A read refused for lateness says nothing about the file.
    if (file.late)
        return Verdict::outOfTime;
    if (survey.impossible)
        return Verdict::impossible;
    if (!survey.movie)
        return Verdict::notMp4;
    // Every sample takes at least a byte of the file.
    if (survey.samples > size)
        return Verdict::impossible;
    if (survey.tooLarge || survey.indexEntries > limits.indexEntries)
        return Verdict::tooLarge;
    return Verdict::fits;
}

}
