#pragma once

#include <QString>

class QIODevice;

// Default ports; Server.ini may override each of them.
constexpr int kDefaultServerManagerPort = 6717;
constexpr int kDefaultServerAgentPort = 6720;
constexpr int kDefaultManagerPort = 6718;
constexpr int kDefaultAgentPort = 6722;
constexpr int kDefaultWebSocketPort = 1337;
// Connections one address may hold open at once on each TCP port; the excess is refused so
// that one address cannot starve the others. Sites behind one NAT address may raise it.
constexpr int kDefaultMaxConnectionsPerAddress = 256;
// Threads answering agents on PostgreSQL, and the most Server.ini may ask for.
constexpr int kDefaultExchangeThreads = 4;
constexpr int kMaxExchangeThreads = 64;

// The values read from Server.ini. Lines are matched by key prefix at the very start of the
// line; the value runs from the first "=" to the next one, trimmed.
struct ServerSettings {
    QString dbServer;
    QString dbUsername;
    QString dbPassword;
    QString dbName;
    QString dbType;
    int ServerManagerPort = kDefaultServerManagerPort;
    int ServerAgentPort = kDefaultServerAgentPort;
    int ManagerPort = kDefaultManagerPort;
    int AgentPort = kDefaultAgentPort;
    // TCP port of the browsers' WebSocket notices.
    int WebSocketPort = kDefaultWebSocketPort;
    // Not written by the configuration program: 0 keeps the database driver's default port,
    // which is what a standard installation uses.
    int dbPort = 0;
    int maxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;

    // Trusted agents: a TLS port of its own, off (0) unless set. Agents enrol there with the
    // enrolment secret and speak for their machine with its credential from then on.
    int TrustedAgentPort = 0;
    // PEM files of the trusted port's certificate and key; when neither is named the server
    // uses (and first creates) a self-signed pair beside Server.ini.
    QString TlsCertificate;
    QString TlsKey;
    QString EnrolmentSecret;
    // 0 refuses agents on the plain port, once every machine has moved to the trusted one.
    bool PlainAgents = true;

    bool trustedMode() const { return TrustedAgentPort > 0; }

    // Threads that answer agents, each with its own database connection; 0 answers them on
    // the server thread. Unset (-1): 4 with PostgreSQL, 0 with the embedded database, whose
    // writers take turns anyway.
    int ExchangeThreads = -1;
    int exchangeThreadCount() const;

    // Applies one line of Server.ini; returns false when the line names no known key.
    bool applyLine(const QString &line);
    // Applies every line of an open device, in order, so a repeated key keeps its last value.
    void applyAll(QIODevice &device);

    // The value part of a line: after the first "=", up to the next "=", trimmed.
    // A line without "=" has no value (valueFound is set to false).
    static QString lineValue(const QString &line, bool *valueFound = nullptr);
};
