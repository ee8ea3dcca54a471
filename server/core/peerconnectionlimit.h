#pragma once

#include <QHash>
#include <QString>

// Counts the open connections of each peer address on one listener, so that one address
// cannot take every connection (or every file descriptor) the server has.
class PeerConnectionLimit
{
public:
    explicit PeerConnectionLimit(int limit) : limit(limit) {}

    // True, and counted, when the address is still below the limit.
    bool admit(const QString &address);
    // One connection of the address has ended.
    void release(const QString &address);
    int openFrom(const QString &address) const { return open.value(address); }
    int maximum() const { return limit; }

private:
    int limit;
    QHash<QString, int> open;
};
