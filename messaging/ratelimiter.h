#pragma once

#include <QHash>
#include <QString>

// Thins out repeated log lines: a key (a peer and what it did) gets one line per interval,
// and the next line that passes says how many were held back. A flood of hostile packets
// therefore costs a few lines a minute, not one per packet.
//
//     int heldBack = 0;
//     if (limiter.allow(peer + reason, nowMs, &heldBack))
//         log(line + RateLimiter::heldBackText(heldBack));
class RateLimiter
{
public:
    explicit RateLimiter(qint64 intervalMs = kDefaultIntervalMs);

    static constexpr qint64 kDefaultIntervalMs = 60000;
    // Keys remembered at most; past it the oldest intervals are forgotten first, so that a
    // flood from many addresses cannot grow memory without end.
    static constexpr int kMaxKeys = 4096;

    // True when a line for key may be written now; heldBack is then the number of lines
    // suppressed for it since the last one written.
    bool allow(const QString &key, qint64 nowMs, int *heldBack);
    // " (N more like it held back)" when N > 0, else nothing.
    static QString heldBackText(int heldBack);

private:
    struct Entry {
        qint64 writtenAt = 0;
        int suppressed = 0;
    };
    void forgetExpired(qint64 nowMs);

    qint64 intervalMs;
    QHash<QString, Entry> entries;
};
