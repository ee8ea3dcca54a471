/*
 * Specialises the shared connection listener for TLS. createSocket hands it server-side QSslSocket
 * objects set up with the loaded chain and key. startSession begins the server handshake and logs
 * a peer whose handshake fails. createHandler attaches an AgentServerReceiver with its last
 * argument set to true.
 */
#include "trustedagentlistener.h"

#include "agentserverreceiver.h"
#include "masterserver.h"

#include <QSslConfiguration>
#include <QSslSocket>

TrustedAgentListener::TrustedAgentListener(MasterServer *masterServer, AgentServer *agentServer,
                                           const ServerCertificate &certificate, QObject *parent)
    : ConnectionListener(masterServer, parent), agentServer(agentServer), certificate(certificate)
{
}

QTcpSocket *TrustedAgentListener::createSocket()
{
    auto *socket = new QSslSocket;
    // Starts from the process defaults, so only the certificate, key, protocol floor and peer mode
    // differ from them.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(certificate.chain);
    configuration.setPrivateKey(certificate.key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Agents prove themselves with their credential inside the link, not with certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);
    return socket;
}

void TrustedAgentListener::startSession(QTcpSocket *socket, const QString &peer)
{
    auto *tls = static_cast<QSslSocket *>(socket);
    const quint16 port = serverPort();
    // A plain agent, or a stranger, fails the handshake: the line says so, once per peer.
    MasterServer *master = masterServer;
    // The lambda captures copies rather than this, and the socket is its context, so the
    // connection ends with the socket.
    connect(tls, &QAbstractSocket::errorOccurred, tls, [master, tls, peer, port] {
        // An error after the handshake, such as the agent closing the link, is not a refusal and
        // is not logged here.
        if (tls->isEncrypted())
            return;
        const QString line = QStringLiteral("Refused connection from %1 on the trusted port %2: "
                                            "no TLS handshake (%3)")
                                 .arg(peer)
                                 .arg(port)
                                 .arg(tls->errorString());
        // The socket may live on an exchange thread.
        QMetaObject::invokeMethod(
            master, [master, peer, line] { master->logRefusal(peer, line); }, Qt::AutoConnection);
    });
    tls->startServerEncryption();
}

Receiver *TrustedAgentListener::createHandler(QTcpSocket *socket)
{
    return new AgentServerReceiver(socket, masterServer, agentServer, true);
}
