#include "ratelimiter.h"

RateLimiter::RateLimiter(qint64 intervalMs) : intervalMs(intervalMs) {}

bool RateLimiter::allow(const QString &key, qint64 nowMs, int *heldBack)
{
    *heldBack = 0;
    auto it = entries.find(key);
    if (it != entries.end() && nowMs - it->writtenAt < intervalMs) {
        ++it->suppressed;
        return false;
    }
    if (it == entries.end()) {
        if (entries.size() >= kMaxKeys)
            forgetExpired(nowMs);
        if (entries.size() >= kMaxKeys)
            return false;
        it = entries.insert(key, Entry());
    }
    *heldBack = it->suppressed;
    it->writtenAt = nowMs;
    it->suppressed = 0;
    return true;
}

void RateLimiter::forgetExpired(qint64 nowMs)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (nowMs - it->writtenAt >= intervalMs)
            it = entries.erase(it);
        else
            ++it;
    }
}

QString RateLimiter::heldBackText(int heldBack)
{
    if (heldBack <= 0)
        return QString();
    return QStringLiteral(" (%1 more like it held back)").arg(heldBack);
}
