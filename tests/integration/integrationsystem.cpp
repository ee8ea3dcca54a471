/*
 * Builds one complete loopback installation per test case on a shared PostgreSQL cluster. start()
 * must run first: it empties every public table, writes Server.ini with fresh ports, launches the
 * server and waits for its ready message. It then opens the manager side and the browser page,
 * both on ports taken from the same port lines. Agents are added later, and the destructor stops
 * them before the server.
 */
#include "integrationsystem.h"

#include "pgcluster.h"

#include <QDeadlineTimer>
#include <QtTest>

namespace
{

// Every table of the schema, so a case starts from what the configuration run leaves.
const QString kEmptyTables = QStringLiteral(
    "DO $$ DECLARE t record; BEGIN "
    "FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = 'public' LOOP "
    "EXECUTE 'TRUNCATE TABLE ' || quote_ident(t.tablename) || ' RESTART IDENTITY CASCADE'; "
    "END LOOP; END $$");
const QString kFixture = QStringLiteral(AGENT_FIXTURE_DIR "/inventory.json");

} // namespace

IntegrationSystem::IntegrationSystem(PgCluster &pg) : pg(pg) {}

IntegrationSystem::~IntegrationSystem()
{
    // Agents first, so that none reports to a server that is going away.
    for (auto &agent : agents)
        agent->stop();
    if (serverProcess)
        serverProcess->stop();
}

bool IntegrationSystem::start(const QStringList &extraServerLines)
{
    if (!pg.execAsSuperUser(kEmptyTables)) {
        qWarning() << "cannot empty the tables:" << pg.errorText();
        return false;
    }
    ports = ServerProcess::freePortLines();
    if (!serverDir.isValid() ||
        !ServerProcess::writeServerIni(serverDir.path(),
                                       pg.serverIniLines() + ports + extraServerLines)) {
        qWarning() << "cannot write Server.ini in" << serverDir.path();
        return false;
    }
    // qputenv changes this test process's own environment, and the setting stays in place for
    // later cases.
    qputenv("KELVARIX_OBSERVER_PERIOD_MS", QByteArray::number(kObserverPeriodMs));
    serverProcess = std::make_unique<ServerProcess>(serverDir.path());
    if (!serverProcess->start() ||
        !serverProcess->waitForMessage(QStringLiteral("Kelvarix Server is running ....."),
                                       kWaitMs)) {
        qWarning().noquote() << "the server did not start:\n" << serverProcess->output();
        return false;
    }

    // The manager side connects to ServerManagerPort and ManagerPort from the same port lines that
    // went into Server.ini.
    managerSide = std::make_unique<ManagerSide>(
        pg, serverDir.path(), ServerProcess::portIn(ports, QStringLiteral("ServerManagerPort")),
        ServerProcess::portIn(ports, QStringLiteral("ManagerPort")));
    if (!managerSide->open() || !managerSide->addAdministrator(QStringLiteral("admin"))) {
        qWarning() << "the manager side did not open";
        return false;
    }
    managerSide->keepPresent(kPresenceIntervalMs);
    if (!page.open(webSocketPort(), kWaitMs)) {
        qWarning() << "the browser page did not connect to port" << webSocketPort();
        return false;
    }
    return true;
}

AgentProcess &IntegrationSystem::addAgent()
{
    // Each agent is held by a unique_ptr, so the returned reference stays valid when later calls
    // grow the vector.
    agents.push_back(std::make_unique<AgentProcess>(
        ServerProcess::portIn(ports, QStringLiteral("ServerAgentPort")), kFixture));
    return *agents.back();
}

bool IntegrationSystem::registerAgents(const QList<AgentProcess *> &starting)
{
    // All agents start before any is waited on, so their registrations overlap. A failed start
    // returns at once and leaves earlier agents running until the destructor stops them.
    for (AgentProcess *agent : starting)
        if (!agent->start(true))
            return false;
    for (AgentProcess *agent : starting) {
        const int id = agent->waitForIdentity(kWaitMs);
        if (id <= 0) {
            qWarning().noquote() << "agent without identity:\n" << agent->output();
            return false;
        }
        // An identity in Agent.key is not enough: the machine's row must also exist with status 1,
        // exactly once.
        if (!QTest::qWaitFor(
                [&] {
                    return count(
                               QStringLiteral("FROM machines WHERE id=%1 AND status=1").arg(id)) ==
                           1;
                },
                kWaitMs))
            return false;
    }
    return true;
}

int IntegrationSystem::count(const QString &fromClause)
{
    return value(QStringLiteral("SELECT count(*) ") + fromClause).toInt();
}

int IntegrationSystem::runJob(const QStringList &options, int machineId)
{
    // value(0) yields 0 when addJob returns no assignment, and that 0 then fails the check below.
    const int assignment = managerSide->addJob(options, {machineId}).value(0);
    // The assignment counts only if the job-check tool exits with 0; otherwise 0 comes back even
    // for a valid assignment.
    return assignment > 0 && managerSide->tool({QStringLiteral("job-check")}) == 0 ? assignment : 0;
}

bool IntegrationSystem::hears(BrowserClient &page, const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Every text that does not match is taken and dropped. The wait is clamped to at least 1
        // ms, so a nearly expired deadline never passes 0.
        const QString next = page.takeText(int(qMax<qint64>(1, deadline.remainingTime())));
        if (next == text)
            return true;
    }
    return false;
}
