// What hostile peers cost the server program: its memory and the time it takes to answer a
// real agent's hello, quiet, then under a flood of silent connections, then beside slow
// clients that announce large payloads and trickle them. Runs the real program on the
// embedded database, everything on loopback.
#include "command.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr int kHellos = 200;
constexpr int kMachineId = 1;

// "VmRSS" or "VmHWM" of a process, in MiB.
double memoryMiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').first().toDouble() /
                   1024.0;
    }
    return -1;
}

// Descriptors the process holds open (its connections among them).
int openFiles(qint64 pid)
{
    return int(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}

// Answer times of hellos from a known machine, one after another: connect, hello, until the
// server closes (it has no job for the machine).
std::vector<double> helloTimes(quint16 port, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        // The server's log comes through a pipe this process must keep reading.
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(30000))
            continue;
        Command hello;
        initCommand(hello, kMachineId, CommandType::Hello, 0);
        hello.value = 6722;
        hello.payload = QStringLiteral("BENCH");
        hello.payloadLength = hello.payload.size();
        socket.write(encodeHeader(hello) + payloadBytes(hello));
        socket.waitForBytesWritten(30000);
        while (socket.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < 60000)
            socket.waitForDisconnected(100);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times;
}

void report(const char *what, qint64 pid, const std::vector<double> &times)
{
    const auto at = [&](double q) {
        return times.empty() ? -1.0 : times[size_t(q * double(times.size() - 1))];
    };
    std::printf("%-40s %8.1f %8.1f %9.2f %9.2f %9.2f %7d", what, memoryMiB(pid, "VmRSS:"),
                memoryMiB(pid, "VmHWM:"), at(0.5), at(0.99), times.empty() ? -1.0 : times.back(),
                openFiles(pid));
    std::printf("\n");
    std::fflush(stdout);
}

// Lets the sockets notice what the server did to them.
void settle(std::vector<std::unique_ptr<QTcpSocket>> &sockets)
{
    for (auto &socket : sockets)
        socket->waitForReadyRead(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QStringList ports;
    if (!ServerProcess::writeSqliteSetup(dir.path(), &ports)) {
        std::fprintf(stderr, "cannot make the embedded database\n");
        return 1;
    }
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(dir.filePath(QStringLiteral("zvn.sqlite")));
        db.open();
        QSqlQuery(db).exec(QStringLiteral("INSERT INTO machines (id, name, peerip, uuid, status) "
                                          "VALUES (1, 'BENCH', '127.0.0.1', 1, 1)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    ServerProcess server(dir.path());
    if (!server.start() ||
        !server.waitForMessage(QStringLiteral("Kelvarix Server is running ....."))) {
        std::fprintf(stderr, "server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    const qint64 pid = server.process().processId();
    const quint16 agentPort =
        quint16(ServerProcess::portIn(ports, QStringLiteral("ServerAgentPort")));

    std::printf("%-44s %8s %8s %9s %9s %9s\n", "case", "RSS MiB", "peak MiB", "p50 ms", "p99 ms",
                "max ms");
    report("quiet", pid, helloTimes(agentPort, kHellos));

    // 2,000 silent connections from eight addresses, each below the per-address cap.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 2000; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 8)));
        socket->connectToHost(QHostAddress::LocalHost, agentPort);
        silent.push_back(std::move(socket));
    }
    for (auto &socket : silent)
        socket->waitForConnected(5000);
    report("2,000 silent connections", pid, helloTimes(agentPort, kHellos));
    // The header deadline (10 s) closes them all.
    QElapsedTimer waited;
    waited.start();
    while (openFiles(pid) > 100 && waited.elapsed() < 30000) {
        QCoreApplication::processEvents();
        settle(silent);
        QThread::msleep(200);
    }
    report("same, after the header deadline", pid, helloTimes(agentPort, kHellos));
    silent.clear();

    // Eight clients announce a 60 MiB hello each and send all of it but the last byte.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    Command large;
    initCommand(large, 0, CommandType::Hello, 0);
    large.payloadLength = 60 * 1024 * 1024;
    for (int i = 0; i < 8; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, agentPort);
        socket->waitForConnected(5000);
        // All of it but the last byte.
        socket->write(encodeHeader(large) + QByteArray(large.payloadLength - 1, 'x'));
        while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState)
            socket->waitForBytesWritten(5000);
        slow.push_back(std::move(socket));
    }
    settle(slow);
    report("8 slow clients announcing 60 MiB each", pid, helloTimes(agentPort, kHellos));
    // A one-byte hello trickled one byte a second would have been served after minutes.
    auto trickle = std::make_unique<QTcpSocket>();
    trickle->connectToHost(QHostAddress::LocalHost, agentPort);
    trickle->waitForConnected(5000);
    Command hello;
    initCommand(hello, kMachineId, CommandType::Hello, 0);
    const QByteArray bytes = encodeHeader(hello);
    QElapsedTimer trickled;
    trickled.start();
    for (int i = 0; i < bytes.size() && trickle->state() == QAbstractSocket::ConnectedState; ++i) {
        QCoreApplication::processEvents();
        trickle->write(bytes.mid(i, 1));
        trickle->waitForBytesWritten(1000);
        trickle->waitForDisconnected(1000);
    }
    std::printf("a hello trickled one byte a second: %s after %.1f s\n",
                trickle->state() == QAbstractSocket::UnconnectedState ? "closed by the server"
                                                                      : "still open",
                double(trickled.elapsed()) / 1000.0);
    server.stop();
    return 0;
}
