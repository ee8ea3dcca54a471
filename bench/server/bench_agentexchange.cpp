// Agent exchanges (hello from a known machine, no job, the server closes) per second through
// the server program on PostgreSQL, beside pgbench updating one row by key
// over one connection on the same cluster; the same with 1,000 browser pages connected; and the
// time a text relayed to 1,000 pages takes until the last page has it. The agents and pages are
// bench_leanclient, a separate process that costs the machine little. Rounds are interleaved
// and every figure is the median of its rounds, so that a shared machine moves all of them
// alike and the ratios hold.
//
// The cluster runs as the tests' does (fsync off), so that the figures show the programs and
// not the disk; with --durable every commit reaches the disk as on a deployed server.
//
// With --trusted it compares instead the plain port with the trusted one: the same agents,
// enrolled beforehand, each exchange a full TLS handshake and a credential check.
#include "machinecredential.h"
#include "pgcluster.h"
#include "serverprocess.h"
#include "testports.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace
{

constexpr int kAgents = 256;
constexpr int kPages = 1000;
constexpr int kRunSeconds = 5;
constexpr int kRounds = 3;
constexpr int kRelayRounds = 50;
constexpr int kProcessTimeoutMs = 120000;

QString leanClient()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_leanclient");
}

QString pgbenchProgram()
{
    QStringList found;
    for (const QFileInfo &dir : QDir(QStringLiteral("/usr/lib/postgresql"))
                                    .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(dir.filePath() + QStringLiteral("/bin/pgbench")))
            found.append(dir.filePath() + QStringLiteral("/bin/pgbench"));
    std::sort(found.begin(), found.end());
    return found.isEmpty() ? QString() : found.last();
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Waits for `done` with the event loop running: the server program's log arrives through a
// pipe that must be read all along, or the server would stop at its next log line.
template <typename Done> bool waitWithEvents(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kProcessTimeoutMs)
            return false;
        // Sleeps until an event comes or 20 ms pass: spinning here took two thirds of a core
        // from the programs measured.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs a program to its end; its standard output, or an empty text on failure.
QString runToEnd(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!waitWithEvents([&] { return process.state() == QProcess::NotRunning; }) ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        process.kill();
        process.waitForFinished();
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

double pgbenchRate(const PgCluster &pg, const QString &script)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), pg.password());
    const QString output =
        runToEnd(pgbenchProgram(),
                 {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                  QStringLiteral("-T"), QString::number(kRunSeconds), QStringLiteral("-f"), script,
                  QStringLiteral("-h"), pg.host(), QStringLiteral("-p"), QString::number(pg.port()),
                  QStringLiteral("-U"), pg.userName(), pg.databaseName()},
                 environment);
    const auto match = QRegularExpression(QStringLiteral("tps = ([0-9.]+)")).match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

// Exchanges per second on the plain port (agents from identity `first`), or on the trusted
// one with these credentials (agents 1..).
double exchangeRate(int port, const QString &credentials = QString(), int first = 1)
{
    QStringList arguments{
        credentials.isEmpty() ? QStringLiteral("exchange") : QStringLiteral("tls-exchange"),
        QString::number(port), QString::number(kAgents), QString::number(kRunSeconds)};
    arguments.append(credentials.isEmpty() ? QString::number(first) : credentials);
    const QString output = runToEnd(leanClient(), arguments);
    const auto match =
        QRegularExpression(QStringLiteral("exchanges (\\d+) ms (\\d+) failures (\\d+)"))
            .match(output);
    if (!match.hasMatch())
        return 0;
    if (match.captured(3).toLongLong() > 0)
        std::fprintf(stderr, "(%s failed exchanges)\n", qPrintable(match.captured(3)));
    return match.captured(1).toDouble() * 1000.0 / match.captured(2).toDouble();
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

// Each agent enrolled, its credential in `credentials` (line N for machine N).
bool enrolAgents(QSqlQuery &setup, const QString &credentials)
{
    QFile file(credentials);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int i = 1; i <= kAgents; ++i) {
        const QByteArray secret = MachineCredential::generate();
        if (!setup.exec(QStringLiteral("INSERT INTO machine_credentials (machine, credential) "
                                       "VALUES (%1, '%2')")
                            .arg(i)
                            .arg(MachineCredential::hash(secret))))
            return false;
        file.write(secret + '\n');
    }
    return true;
}

// Plain and trusted exchanges of the same agents, interleaved; every trusted exchange must
// have been taken, so a refusal in the server's log fails the run.
int compareTrustedLink(ServerProcess &server, int plainPort, int trustedPort,
                       const QString &credentials)
{
    QVector<double> plain, trusted;
    for (int round = 1; round <= kRounds; ++round) {
        // Enrolled machines are refused on the plain port: plain agents are machines of their own.
        plain.append(exchangeRate(plainPort, QString(), kAgents + 1));
        trusted.append(exchangeRate(trustedPort, credentials));
        std::fprintf(stderr, "round %d: plain %.0f/s, trusted %.0f/s\n", round, plain.last(),
                     trusted.last());
    }
    const QStringList messages = server.messages();
    // Handshakes still in flight when the client stops end as refusals; those are no fault.
    const QStringList refused = messages.filter(
        QRegularExpression(QStringLiteral("^Refused (?!connection from .* on "
                                          "the trusted port .*: no TLS handshake)")));
    const int refusals = refused.size();
    server.stop();
    if (refusals > 0) {
        std::fprintf(stderr, "the server refused %d exchanges; first: %s\n", refusals,
                     qPrintable(refused.first()));
        return 1;
    }
    const double plainMedian = median(plain), trustedMedian = median(trusted);
    std::printf("%-44s %12s\n", "what", "median");
    std::printf("%-44s %10.0f/s\n", "exchanges, 256 agents, plain port", plainMedian);
    std::printf("%-44s %10.0f/s\n", "exchanges, 256 agents, trusted port (TLS)", trustedMedian);
    std::printf("%-44s %11.2fx\n", "trusted / plain", trustedMedian / plainMedian);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (pgbenchProgram().isEmpty()) {
        std::fprintf(stderr, "pgbench not found below /usr/lib/postgresql\n");
        return 1;
    }
    const bool durable = app.arguments().contains(QStringLiteral("--durable"));
    const bool trustedLink = app.arguments().contains(QStringLiteral("--trusted"));
    PgCluster pg;
    pg.setDurable(durable);
    if (!pg.start()) {
        std::fprintf(stderr, "PostgreSQL cluster: %s\n", qPrintable(pg.errorText()));
        return 1;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
    db.setHostName(pg.host());
    db.setPort(pg.port());
    db.setDatabaseName(pg.databaseName());
    db.setUserName(pg.userName());
    db.setPassword(pg.password());
    if (!db.open()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQuery setup(db);
    // With --trusted a second set of machines for the plain agents.
    const int machines = trustedLink ? 2 * kAgents : kAgents;
    for (int i = 1; i <= machines; ++i)
        setup.exec(QStringLiteral("INSERT INTO machines (id, name, peerip, uuid, status) VALUES "
                                  "(%1, 'BENCH-%1', '127.0.0.1', %1, 1)")
                       .arg(i));
    setup.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('machines', 'id'), %1)")
                   .arg(machines));

    QTemporaryDir dir;
    // The peer of the exchange: one row of the same table updated by key.
    const QString script = dir.filePath(QStringLiteral("update.sql"));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QStringLiteral("\\set id random(1, %1)\nUPDATE machines SET status=1, "
                                  "updated_at=now() WHERE id=:id;\n")
                       .arg(kAgents)
                       .toUtf8());
    }
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    if (trustedLink && !enrolAgents(setup, credentials)) {
        std::fprintf(stderr, "enrolment: %s\n", qPrintable(setup.lastError().text()));
        return 1;
    }
    const QStringList ports = ServerProcess::freePortLines();
    const int trustedPort = freeTcpPort();
    // Every agent and page comes from 127.0.0.1.
    QStringList extra{QStringLiteral("MaxConnectionsPerAddress=4096")};
    if (trustedLink)
        extra.append(QStringLiteral("TrustedAgentPort=%1").arg(trustedPort));
    const int threadsAt = app.arguments().indexOf(QStringLiteral("--threads"));
    if (threadsAt > 0 && threadsAt + 1 < app.arguments().size())
        extra.append(QStringLiteral("ExchangeThreads=") + app.arguments().at(threadsAt + 1));
    ServerProcess::writeServerIni(dir.path(), pg.serverIniLines() + ports + extra);
    ServerProcess server(dir.path());
    // The server's log goes to a file: reading it through a pipe would cost the machine as
    // much as a third of a core, taken from the programs measured.
    server.setOutputFile(dir.filePath(QStringLiteral("stdout.log")));
    if (!server.start() ||
        !server.waitForMessage(QStringLiteral("Kelvarix Server is running ....."))) {
        std::fprintf(stderr, "server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    const int agentPort = ServerProcess::portIn(ports, QStringLiteral("ServerAgentPort"));
    const int webSocketPort = ServerProcess::portIn(ports, QStringLiteral("WebSocketPort"));
    if (trustedLink)
        return compareTrustedLink(server, agentPort, trustedPort, credentials);

    QVector<double> pgbench, plain, withPages;
    for (int round = 1; round <= kRounds; ++round) {
        pgbench.append(pgbenchRate(pg, script));
        plain.append(exchangeRate(agentPort));
        // The pages stay connected, reading everything, while the agents run.
        QProcess pages;
        pages.start(leanClient(), {QStringLiteral("pages"), QString::number(webSocketPort),
                                   QString::number(kPages)});
        if (!waitWithEvents(
                [&] { return pages.canReadLine() || pages.state() == QProcess::NotRunning; }) ||
            !pages.readAllStandardOutput().startsWith("ready")) {
            std::fprintf(stderr, "pages did not connect: %s\nserver:\n%s\n",
                         pages.readAllStandardError().constData(),
                         qPrintable(server.output().right(3000)));
            return 1;
        }
        withPages.append(exchangeRate(agentPort));
        pages.closeWriteChannel();
        waitWithEvents([&] { return pages.state() == QProcess::NotRunning; });
        std::fprintf(stderr, "round %d: pgbench %.0f/s, exchanges %.0f/s, with pages %.0f/s\n",
                     round, pgbench.last(), plain.last(), withPages.last());
    }
    const QString relay =
        runToEnd(leanClient(), {QStringLiteral("relay"), QString::number(webSocketPort),
                                QString::number(kPages), QString::number(kRelayRounds)});
    const auto relayMatch =
        QRegularExpression(QStringLiteral("median_ms ([0-9.]+) max_ms ([0-9.]+)")).match(relay);
    server.stop();

    const double pgbenchMedian = median(pgbench), plainMedian = median(plain),
                 pagesMedian = median(withPages);
    const double relayMedian = relayMatch.captured(1).toDouble();
    const double relayMax = relayMatch.captured(2).toDouble();
    std::printf("PostgreSQL %s; pgbench: UPDATE of one machines row by key, 1 client\n",
                durable ? "with durable commits" : "with fsync off");
    std::printf("%-44s %12s %24s %s\n", "what", "now", "peer in the same run", "target");
    std::printf("%-44s %10.0f/s %20.0f/s   >= 2500/s and >= 0.45x pgbench: %.2fx, %s\n",
                "exchanges, 256 agents", plainMedian, pgbenchMedian, plainMedian / pgbenchMedian,
                verdict(plainMedian >= 2500 && plainMedian >= 0.45 * pgbenchMedian));
    std::printf("%-44s %10.0f/s %20.0f/s   >= 0.8x without pages: %.2fx, %s\n",
                "the same with 1,000 pages connected", pagesMedian, plainMedian,
                pagesMedian / plainMedian, verdict(pagesMedian >= 0.8 * plainMedian));
    std::printf("%-44s %8.1f ms %22s   max <= 30 ms over %d rounds: max %.1f ms, %s\n",
                "a text relayed to 1,000 pages (median)", relayMedian, "-", kRelayRounds, relayMax,
                verdict(relayMatch.hasMatch() && relayMax <= 30));
    return 0;
}
