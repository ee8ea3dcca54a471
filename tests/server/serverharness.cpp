/*
 * Runs a MasterServer inside the test process in a fresh temporary directory and plays managers
 * and agents against it over loopback. start() must come before any port accessor or request,
 * since those all read the server created there. Every writeUILog message is appended to messages,
 * and managerRequest and waitForMessage judge success by counting entries there. TCP sockets
 * opened by requests stay owned by the harness until it is destroyed, while the UDP helpers are
 * static and work on sockets the test owns.
 */
#include "serverharness.h"

#include "masterserver.h"
#include "serverprocess.h"
#include "servertestdatabase.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

static const QString kRequestLogged = QStringLiteral("Receive request from: 127.0.0.1");

ServerHarness::ServerHarness(ServerTestDatabase &database)
    : database(database), previousDir(QDir::currentPath())
{
}

ServerHarness::~ServerHarness()
{
    // Sockets go first, while the server they talked to still exists; the server is then reset
    // explicitly and the old working directory restored before the temporary directory member is
    // destroyed.
    qDeleteAll(sockets);
    masterServer.reset();
    QDir::setCurrent(previousDir);
}

bool ServerHarness::start(const QStringList &extraLines)
{
    if (!dir.isValid() ||
        !ServerProcess::writeServerIni(dir.path(), database.serverIniLines() +
                                                       ServerProcess::freePortLines() + extraLines))
        return false;
    // Server.ini is written before the working directory changes and before the server is built on
    // that path.
    QDir::setCurrent(dir.path());
    masterServer = std::make_unique<MasterServer>(dir.path());
    // The server itself is the connection context, so the logging lambda is disconnected once
    // masterServer is reset.
    QObject::connect(masterServer.get(), &MasterServer::writeUILog, masterServer.get(),
                     [this](const QString &msg) { messages.append(msg); });
    masterServer->init();
    return true;
}

int ServerHarness::serverManagerPort() const
{
    return masterServer->serverSettings().ServerManagerPort;
}
int ServerHarness::serverAgentPort() const
{
    return masterServer->serverSettings().ServerAgentPort;
}
int ServerHarness::managerPort() const
{
    return masterServer->serverSettings().ManagerPort;
}
int ServerHarness::agentPort() const
{
    return masterServer->serverSettings().AgentPort;
}
int ServerHarness::webSocketPort() const
{
    return masterServer->serverSettings().WebSocketPort;
}

bool ServerHarness::managerRequest(quint8 type, int adminId, int reference, const QByteArray &file)
{
    auto *socket = new QTcpSocket;
    // Not deleted when this call returns; the destructor frees every socket kept in the list.
    sockets.append(socket);
    socket->connectToHost(QHostAddress::LocalHost, quint16(serverManagerPort()));
    if (!QTest::qWaitFor([socket] { return socket->state() == QAbstractSocket::ConnectedState; },
                         5000))
        return false;
    // Counting before the write means only a new "Receive request from" line proves this request
    // was handled; for example, 2 entries before and 3 after gives true.
    const int before = messages.count(kRequestLogged);
    Command request;
    initCommand(request, adminId, type, reference);
    request.payloadLength = file.size();
    socket->write(encodeHeader(request) + file);
    // A request the server refuses ends with the connection instead.
    (void)QTest::qWaitFor(
        [&] {
            return messages.count(kRequestLogged) > before ||
                   socket->state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    // Counted again rather than taken from qWaitFor, because the wait also ends when the socket
    // drops.
    const bool handled = messages.count(kRequestLogged) > before;
    socket->disconnectFromHost();
    return handled;
}

bool ServerHarness::agentHello(int uuid, const QString &computerName)
{
    auto *socket = new QTcpSocket;
    sockets.append(socket);
    socket->connectToHost(QHostAddress::LocalHost, quint16(serverAgentPort()));
    if (!QTest::qWaitFor([socket] { return socket->state() == QAbstractSocket::ConnectedState; },
                         5000))
        return false;
    Command hello;
    initCommand(hello, uuid, CommandType::Hello, 0);
    hello.payload = computerName;
    hello.payloadLength = computerName.size();
    socket->write(encodeHeader(hello) + payloadBytes(hello));
    // Without a pending job the server closes as soon as the machine is registered.
    return QTest::qWaitFor(
        [socket] { return socket->state() == QAbstractSocket::UnconnectedState; }, 10000);
}

void ServerHarness::tick()
{
    // Calls the slot by name, so it need not be public; a wrong name only makes invokeMethod
    // return false, which is ignored.
    QMetaObject::invokeMethod(masterServer.get(), "observerTimeoutSlot");
}

bool ServerHarness::waitForMessage(const QString &message, int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return messages.count(message) >= count; }, timeoutMs);
}

bool ServerHarness::takeDatagram(QUdpSocket &socket, Command *command, quint16 *senderPort,
                                 int timeoutMs)
{
    // A datagram already queued is taken without entering the wait.
    if (!socket.hasPendingDatagrams() &&
        !QTest::qWaitFor([&socket] { return socket.hasPendingDatagrams(); }, timeoutMs))
        return false;
    const QNetworkDatagram datagram = socket.receiveDatagram();
    if (senderPort)
        *senderPort = quint16(datagram.senderPort());
    // command must not be null; the result is decodeDatagram's, so a malformed datagram is
    // consumed and reported as false.
    return decodeDatagram(datagram.data(), *command);
}

QList<int> ServerHarness::typesUntilTick(QUdpSocket &socket, int timeoutMs)
{
    QList<int> types;
    Command command;
    // A timeout or an undecodable datagram also ends the loop, so the returned list may lack the
    // ObserverTick type.
    while (takeDatagram(socket, &command, nullptr, timeoutMs)) {
        types.append(command.type);
        if (command.type == CommandType::ObserverTick)
            break;
    }
    return types;
}

QList<int> ServerHarness::column(const QString &sql)
{
    QList<int> values;
    // Built without a database argument, so it runs on Qt's default connection; a NULL or
    // non-numeric value becomes 0.
    QSqlQuery query(sql);
    while (query.next())
        values.append(query.value(0).toInt());
    return values;
}
