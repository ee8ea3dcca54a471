#pragma once

#include "command.h"

#include <QString>
#include <functional>

class QObject;
class QSslSocket;
struct AgentSettings;

// How this agent reaches its server: plain TCP, or the trusted link (TLS to a server known by
// a pinned fingerprint or a CA, and the machine's credential, or the enrolment secret before
// there is one). Set once from Agent.ini; every exchange takes a copy when it starts, on
// whichever thread it runs.
class AgentLink
{
public:
    bool trusted = false;
    QString fingerprint;
    QString caFile;
    QString enrolmentSecret;
    // Where the machine's credential is kept (Agent.secret beside Agent.key).
    QString credentialPath;
    // The name the server's certificate must carry when it is checked against a CA.
    QString serverName;

    static AgentLink fromSettings(const AgentSettings &settings, const QString &credentialPath);
    static AgentLink current();
    static void setCurrent(const AgentLink &link);

    // The first message on the trusted link for an agent of this identity: its credential,
    // or the enrolment secret while it has none. False, with the reason, when it has neither.
    bool credentialMessage(quint32 uuid, bool enrolmentAllowed, Command *message,
                           QString *why) const;
    // The credential kept, empty when there is none.
    QByteArray storedCredential() const;
    // Keeps a credential the server gave, owner-readable only, replacing the file whole.
    bool storeCredential(const QByteArray &secret, QString *error) const;

    // A TLS socket that trusts only what Agent.ini says: the CA file's certificates, or the
    // pinned certificate whatever signs it. Refusals go to `log` before the socket aborts.
    QSslSocket *createSocket(QObject *parent, const std::function<void(QString)> &log) const;
    // Why the link cannot be used as configured; empty when it can.
    QString configurationProblem() const;

    // A fingerprint as hex digits only, upper case ("ab:cd" and "ABCD" are the same pin).
    static QString normalisedFingerprint(const QString &text);
};
