#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// The little of OpenPGP (RFC 4880) that checking a release signature needs: packets, multiprecision
// integers, and the DER pieces that turn a key's numbers into a PKCS#1 public key. Every reader
// answers none for damaged data instead of throwing.
namespace tavimora::OpenPGP {

struct Packet
{
    int tag = 0;
    QByteArray body;

    bool operator==(const Packet&) const = default;
};

// The packets in order; none when any header or body is damaged, cut short or of a length form we
// do not read (partial or indeterminate).
std::optional<QList<Packet>> packets(const QByteArray& data);

// The bytes of the MPI at `position`, which moves past it; none (position unchanged) when damaged.
std::optional<QByteArray> mpi(const QByteArray& data, qsizetype& position);

QByteArray der(char tag, const QByteArray& content);
QByteArray derInteger(const QByteArray& magnitude);

}
