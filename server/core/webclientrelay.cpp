/*
 * Runs the WebSocket server for browser pages and keeps the list of connected pages.
 * clientConnected drains pending connections into the list, and clientDisconnected removes a page
 * and deletes it later. send writes a text to every listed page, which is also how a page's text
 * is echoed to all.
 */
#include "webclientrelay.h"

#include "qwsserver.h"
#include "qwssocket.h"

#include <QHostAddress>

WebClientRelay::WebClientRelay(QObject *parent) : QObject(parent) {}

quint16 WebClientRelay::listen(int port, QString *error)
{
    server = new QWsServer(this);
    connect(server, &QWsServer::newConnection, this, &WebClientRelay::clientConnected);
    connect(server, &QWsServer::refused, this, &WebClientRelay::refused);
    // A port outside the TCP range would otherwise be cut to 16 bits and bind some other port.
    if (port < 0 || port > 65535) {
        *error = tr("not a TCP port");
        return 0;
    }
    // Binds IPv4 only; with port 0 the system chooses, and serverPort then reports the chosen
    // port.
    if (!server->listen(QHostAddress::AnyIPv4, quint16(port))) {
        *error = server->errorString();
        return 0;
    }
    return server->serverPort();
}

void WebClientRelay::send(const QString &message)
{
    for (QWsSocket *client : qAsConst(clients))
        client->sendText(message);
}

void WebClientRelay::clientConnected()
{
    // Loops because one newConnection signal can stand for several waiting connections.
    while (QWsSocket *client = server->nextPendingConnection()) {
        connect(client, qOverload<QString>(&QWsSocket::frameReceived), this,
                &WebClientRelay::textReceived);
        connect(client, &QWsSocket::disconnected, this, &WebClientRelay::clientDisconnected);
        connect(client, &QWsSocket::pong, this, [this](quint64 elapsed) {
            emit writeLog(tr("ping: ") + QString::number(elapsed) + tr(" ms"));
        });
        emit writeLog(tr("Web client connected from: %1").arg(client->peerAddress().toString()));
        clients.append(client);
        emit clientCountChanged(clients.size());
    }
}

void WebClientRelay::clientDisconnected()
{
    // sender() is the page that disconnected; a call that does not come from a QWsSocket is
    // ignored.
    auto *client = qobject_cast<QWsSocket *>(sender());
    if (!client)
        return;
    clients.removeAll(client);
    // deleteLater rather than delete, because the socket is still inside its own disconnected
    // emission.
    client->deleteLater();
    emit writeLog(tr("Client disconnected"));
    emit clientCountChanged(clients.size());
}

// A page's text goes to every page, its sender included.
void WebClientRelay::textReceived(const QString &text)
{
    send(text);
}
