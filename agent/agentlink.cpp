#include "agentlink.h"

#include "agentsettings.h"

#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

namespace
{

QMutex currentLock;
AgentLink currentLink;

QString peerFingerprint(const QSslSocket *socket)
{
    return QString::fromLatin1(
        socket->peerCertificate().digest(QCryptographicHash::Sha256).toHex().toUpper());
}

QString peerText(const QSslSocket *socket)
{
    return QStringLiteral("%1:%2")
        .arg(socket->peerName().isEmpty() ? socket->peerAddress().toString() : socket->peerName())
        .arg(socket->peerPort());
}

} // namespace

AgentLink AgentLink::fromSettings(const AgentSettings &settings, const QString &credentialPath)
{
    AgentLink link;
    link.trusted = settings.trustedLink;
    link.fingerprint = settings.serverFingerprint;
    link.caFile = settings.serverCaFile;
    link.enrolmentSecret = settings.enrolmentSecret;
    link.credentialPath = credentialPath;
    link.serverName = settings.serverAddress;
    return link;
}

AgentLink AgentLink::current()
{
    QMutexLocker locker(&currentLock);
    return currentLink;
}

void AgentLink::setCurrent(const AgentLink &link)
{
    QMutexLocker locker(&currentLock);
    currentLink = link;
}

QString AgentLink::normalisedFingerprint(const QString &text)
{
    QString hex;
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            hex += c.toUpper();
    }
    return hex;
}

QString AgentLink::configurationProblem() const
{
    if (!trusted)
        return QString();
    if (fingerprint.isEmpty() && caFile.isEmpty())
        return QStringLiteral("Trusted link: Agent.ini names neither ServerFingerprint nor "
                              "ServerCaFile, so no server can be trusted; not connecting");
    if (!fingerprint.isEmpty() && normalisedFingerprint(fingerprint).size() != 64)
        return QStringLiteral("Trusted link: ServerFingerprint %1 is no SHA-256 fingerprint "
                              "(64 hex digits); not connecting")
            .arg(fingerprint);
    if (!caFile.isEmpty() && QSslCertificate::fromPath(caFile, QSsl::Pem).isEmpty())
        return QStringLiteral("Trusted link: ServerCaFile %1 holds no PEM certificate; not "
                              "connecting")
            .arg(caFile);
    return QString();
}

QByteArray AgentLink::storedCredential() const
{
    QFile file(credentialPath);
    if (credentialPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll().trimmed();
}

bool AgentLink::storeCredential(const QByteArray &secret, QString *error) const
{
    QSaveFile file(credentialPath);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(secret + '\n') != secret.size() + 1 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool AgentLink::credentialMessage(quint32 uuid, bool enrolmentAllowed, Command *message,
                                  QString *why) const
{
    const QByteArray credential = uuid != 0 ? storedCredential() : QByteArray();
    if (!credential.isEmpty()) {
        initCommand(*message, qint32(uuid), CommandType::Credential, 0);
        message->flag = CredentialKind::Machine;
        message->payload = QString::fromLatin1(credential);
    } else if (enrolmentAllowed && !enrolmentSecret.isEmpty()) {
        initCommand(*message, qint32(uuid), CommandType::Credential, 0);
        message->flag = CredentialKind::Enrolment;
        // Agent.ini is read one character per byte, as the server compares the bytes.
        message->payload = enrolmentSecret;
    } else {
        *why = enrolmentAllowed
                   ? QStringLiteral("Trusted link: no credential in %1 and no EnrolmentSecret in "
                                    "Agent.ini; not connecting")
                         .arg(credentialPath)
                   : QStringLiteral("Trusted link: this agent is not enrolled yet; alarm report "
                                    "not sent");
        return false;
    }
    message->payloadLength = message->payload.size();
    return true;
}

QSslSocket *AgentLink::createSocket(QObject *parent, const std::function<void(QString)> &log) const
{
    auto *socket = new QSslSocket(parent);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Only what Agent.ini names is trusted, never the system's store of authorities.
    configuration.setCaCertificates(
        caFile.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(caFile, QSsl::Pem));
    socket->setSslConfiguration(configuration);
    const QString pin = normalisedFingerprint(fingerprint);
    const auto pinRefusal = [socket, pin] {
        return QStringLiteral("Refused server %1: its certificate's SHA-256 fingerprint %2 is not "
                              "the pinned %3")
            .arg(peerText(socket), peerFingerprint(socket), pin);
    };
    QObject::connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors),
                     socket, [socket, pin, log, pinRefusal](const QList<QSslError> &errors) {
                         // A pinned certificate is trusted as it stands, whoever signed it.
                         if (!pin.isEmpty() && peerFingerprint(socket) == pin) {
                             socket->ignoreSslErrors(errors);
                             return;
                         }
                         if (!pin.isEmpty()) {
                             log(pinRefusal());
                             return;
                         }
                         QStringList texts;
                         for (const QSslError &error : errors)
                             texts << error.errorString();
                         log(QStringLiteral("Refused server %1: %2")
                                 .arg(peerText(socket), texts.join(QStringLiteral("; "))));
                     });
    // A certificate a CA vouches for must still be the pinned one when there is a pin.
    QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, pin, log, pinRefusal] {
        if (pin.isEmpty() || peerFingerprint(socket) == pin)
            return;
        log(pinRefusal());
        socket->abort();
    });
    return socket;
}
