#include "websocketlog.h"

Q_LOGGING_CATEGORY(lcWebSocket, "kelvarix.websocket")

QString wsPeerText(const QHostAddress &address, quint16 port)
{
    // A listener on both stacks sees IPv4 peers as mapped IPv6 addresses; name them plainly.
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    const QString host = isIPv4 ? QHostAddress(ipv4).toString()
                                : QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}
