/*
 * Splits binary OpenPGP data into packets, reads the big numbers inside them, and writes values in
 * DER form. The reading functions test each length against the bytes left before using it and
 * return none for malformed input, while the DER functions build from the inside out, wrapping
 * finished content.
 */
#include "Updates/OpenPGP.h"

namespace tavimora::OpenPGP {

namespace {

// The caller must have checked that count bytes exist at this place; more than 4 would not fit the
// result.
quint32 bigEndian(const QByteArray& data, qsizetype at, int count)
{
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

}

std::optional<QList<Packet>> packets(const QByteArray& data)
{
    QList<Packet> result;
    qsizetype at = 0;
    const qsizetype size = data.size();
    while (at < size) {
        const quint8 first = quint8(data[at]);
        if (!(first & 0x80))
            return std::nullopt;
        int tag = 0;
        qsizetype header = 1;
        quint64 length = 0;
        // This bit selects the newer header, whose length form depends on its first byte; the
        // older one keeps the size of its length field in the tag byte.
        if (first & 0x40) {
            tag = first & 0x3F;
            if (at + 1 >= size)
                return std::nullopt;
            const quint8 l = quint8(data[at + 1]);
            if (l < 192) {
                length = l;
                header = 2;
            } else if (l <= 223) {
                if (at + 2 >= size)
                    return std::nullopt;
                // Bytes 193 and 10 give 1 * 256 + 10 + 192 = 458, continuing where the one-byte
                // form ends at 191.
                length = quint64(l - 192) * 256 + quint8(data[at + 2]) + 192;
                header = 3;
            } else if (l == 255) {
                if (at + 5 >= size)
                    return std::nullopt;
                length = bigEndian(data, at + 2, 4);
                header = 6;
            } else {
                return std::nullopt; // partial body length
            }
        } else {
            tag = (first >> 2) & 0x0F;
            const int kind = first & 0x03;
            if (kind == 3)
                return std::nullopt; // indeterminate length
            // Kinds 0, 1 and 2 mean 1, 2 and 4 length bytes.
            const int count = 1 << kind;
            if (at + count >= size)
                return std::nullopt;
            length = bigEndian(data, at + 1, count);
            header = 1 + count;
        }
        const qsizetype start = at + header;
        // Compared with the bytes left rather than by adding to start, so a huge length cannot
        // overflow.
        if (length > quint64(size - start))
            return std::nullopt;
        result.append(Packet{tag, data.mid(start, qsizetype(length))});
        at = start + qsizetype(length);
    }
    return result;
}

// The prefix counts bits, so 9 bits take 2 bytes. position moves past the number only on success,
// which lets calls follow one another.
std::optional<QByteArray> mpi(const QByteArray& data, qsizetype& position)
{
    if (position < 0 || data.size() - position < 2)
        return std::nullopt;
    const quint32 bits = bigEndian(data, position, 2);
    if (bits == 0)
        return std::nullopt;
    const qsizetype bytes = (bits + 7) / 8;
    if (data.size() - position - 2 < bytes)
        return std::nullopt;
    QByteArray value = data.mid(position + 2, bytes);
    position += 2 + bytes;
    return value;
}

QByteArray der(char tag, const QByteArray& content)
{
    QByteArray out;
    out.append(tag);
    const qsizetype n = content.size();
    if (n < 128) {
        out.append(char(n));
    } else if (n < 256) {
        out.append(char(0x81));
        out.append(char(n));
    } else {
        // A length of 300 is written as 82 01 2C; this form holds up to 65535.
        out.append(char(0x82));
        out.append(char(n >> 8));
        out.append(char(n & 0xFF));
    }
    out.append(content);
    return out;
}

QByteArray derInteger(const QByteArray& magnitude)
{
    QByteArray content = magnitude;
    // DER integers are signed, so a set top bit needs a zero byte in front: 80 becomes 02 02 00
    // 80.
    if (!content.isEmpty() && (quint8(content[0]) & 0x80))
        content.prepend('\0');
    return der(0x02, content);
}

}
