/*
 * Runs one agent service as a child process in its own temporary directory, and drives it only
 * through files and the environment. The constructor picks a free UDP port and writes an empty
 * software list. start() then copies the program, writes Agent.ini and launches it with the
 * fixture and registry paths in its environment. Results are read back from Agent.key, Agent.log
 * and the merged output, which stop() and output() gather into one buffer.
 */
#include "agentprocess.h"

#include "agenttestutil.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <csignal>

namespace
{

constexpr int kStopTimeoutMs = 20000;
const QString kProgramName = QStringLiteral("KelvarixAgentService");
// Worker ticks of a second keep alarm tests short.
constexpr int kTimerPeriodMs = 1000;

} // namespace

AgentProcess::AgentProcess(int serverPort, const QString &inventoryFixture)
    : fixture(inventoryFixture), serverPort(serverPort), agentPort(freeUdpPort())
{
    // Merged channels let output() capture stderr along with stdout.
    process.setProcessChannelMode(QProcess::MergedChannels);
    setRegistry(R"({"uninstall": [], "run": {}})");
}

AgentProcess::~AgentProcess()
{
    stop();
}

bool AgentProcess::setRegistry(const QByteArray &json)
{
    return writeTextFile(dir.filePath(QStringLiteral("registry.json")), json);
}

bool AgentProcess::start(bool negotiateOnStartup)
{
    const QString program = dir.filePath(kProgramName);
    // The program is copied only when it is missing, so a restart reuses the copy.
    if (!QFile::exists(program) && !QFile::copy(QStringLiteral(AGENT_SERVICE_PROGRAM), program))
        return false;
    // Agent.ini is rewritten on each start, so setServerPort() and setExtraIni() take effect on
    // the next start; extraIni comes last so its lines follow the usual ones.
    const QByteArray ini =
        "[Client]\nAddress=127.0.0.1\nServerPort=" + QByteArray::number(serverPort) +
        "\nAgentPort=" + QByteArray::number(agentPort) +
        "\nPollServer=0\nNegotiateOnStartup=" + QByteArray(negotiateOnStartup ? "1" : "0") +
        "\nTimerPeriod=" + QByteArray::number(kTimerPeriodMs) + "\n" + extraIni;
    if (!writeTextFile(dir.filePath(QStringLiteral("Agent.ini")), ini))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("INVPROBE_FIXTURE"), fixture);
    env.insert(QStringLiteral("INVPROBE_REGISTRY"), dir.filePath(QStringLiteral("registry.json")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, QStringList());
    return process.waitForStarted(kStopTimeoutMs);
}

bool AgentProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return false;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(kStopTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
    // Drains the last output so output() still returns it after the process is gone.
    collected += process.readAll();
    return true;
}

bool AgentProcess::isRunning() const
{
    return process.state() != QProcess::NotRunning;
}

int AgentProcess::machineId() const
{
    const QByteArray key = readTextFile(dir.filePath(QStringLiteral("Agent.key")));
    const QByteArray prefix("[Client]\nUUID=");
    // For example, "[Client]\nUUID=42\n" gives 42; any other start, or a value that is not a
    // number, gives 0.
    return key.startsWith(prefix) ? key.mid(prefix.size()).trimmed().toInt() : 0;
}

int AgentProcess::waitForIdentity(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return machineId() > 0; }, timeoutMs))
        return 0;
    return machineId();
}

QByteArray AgentProcess::log() const
{
    return readTextFile(dir.filePath(QStringLiteral("Agent.log")));
}

QByteArray AgentProcess::output()
{
    // Appends rather than replaces, so each call returns everything read since the start.
    collected += process.readAll();
    return collected;
}
