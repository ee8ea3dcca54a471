/*
 * Tallies open connections per address; release forgets an address once its count reaches zero.
 */
#include "peerconnectionlimit.h"

bool PeerConnectionLimit::admit(const QString &address)
{
    int &count = open[address];
    if (count >= limit) {
        // Undo the zero entry that open[address] just inserted.
        if (count == 0)
            open.remove(address);
        return false;
    }
    ++count;
    return true;
}

void PeerConnectionLimit::release(const QString &address)
{
    auto it = open.find(address);
    if (it == open.end())
        return;
    if (--it.value() <= 0)
        open.erase(it);
}
