/*
 * Runs the server program as a child process for a test and turns what it logs into a list of
 * messages. start() builds the command line and environment from the display and output-file
 * settings. readOutput() gathers standard output, from the pipe or from the output file, into
 * complete lines, and messages(), output() and waitForMessage() all read through it, so lines
 * accumulate across calls. With a display set, messages() reads Server.log instead. The destructor
 * calls stop(), so a server still running when the object goes away is ended.
 */
#include "serverprocess.h"

#include "testports.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace
{

// Bounds the wait in start() and each of the two waits in stop(), so a stop can take up to twice
// this.
constexpr int kStopTimeoutMs = 10000;
constexpr int kSqliteTimeoutMs = 60000;
// A log line is taken to be a date-time, this separator, then the message; messages() keeps only
// what follows its first occurrence.
const QString kEntrySeparator = QStringLiteral(" - ");

} // namespace

ServerProcess::ServerProcess(const QString &configDir) : configDir(configDir) {}

ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::programPath()
{
    return QStringLiteral(KELVARIX_BIN_DIR "/KelvarixServer");
}

bool ServerProcess::writeServerIni(const QString &dir, const QStringList &lines)
{
    QFile file(dir + QStringLiteral("/Server.ini"));
    // Truncate replaces any earlier Server.ini in the directory, so each call writes the whole
    // file anew.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    for (const QString &line : lines)
        file.write((line + QLatin1Char('\n')).toUtf8());
    return true;
}

bool ServerProcess::writeSqliteSetup(const QString &dir, QStringList *ports)
{
    const QString fileName = QStringLiteral("zvn.sqlite");
    // The structure file must be loaded before the fill file; each is piped to its own sqlite3
    // process on the same file, and -bail stops at the first failing statement so that the exit
    // code reports it.
    for (const char *sql : {"zvn_struct_sqlite.sql", "zvn_fill.sql"}) {
        QProcess shell;
        shell.setStandardInputFile(QStringLiteral(KELVARIX_SQL_DIR "/") + QLatin1String(sql));
        shell.setProcessChannelMode(QProcess::ForwardedChannels);
        shell.start(QStringLiteral("sqlite3"),
                    {QStringLiteral("-bail"), dir + QLatin1Char('/') + fileName});
        if (!shell.waitForFinished(kSqliteTimeoutMs) ||
            shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
            return false;
    }
    *ports = freePortLines();
    return writeServerIni(
        dir, QStringList{QStringLiteral("dbType=QSQLITE"), QStringLiteral("dbName=") + fileName} +
                 *ports);
}

void ServerProcess::setDisplay(const QString &display)
{
    displayName = display;
}

void ServerProcess::setOutputFile(const QString &path)
{
    outputFile = path;
}

QStringList ServerProcess::freePortLines()
{
    return {QStringLiteral("ServerManagerPort=%1").arg(freeTcpPort()),
            QStringLiteral("ServerAgentPort=%1").arg(freeTcpPort()),
            QStringLiteral("ManagerPort=%1").arg(freeTcpPort()),
            QStringLiteral("AgentPort=%1").arg(freeTcpPort()),
            QStringLiteral("WebSocketPort=%1").arg(freeTcpPort())};
}

int ServerProcess::portIn(const QStringList &lines, const QString &key)
{
    // The "=" makes the match exact: for lines {"ServerManagerPort=4000", "ManagerPort=4100"} and
    // key "ManagerPort", only the second line matches and 4100 is returned. A missing key or a
    // non-numeric value gives 0.
    for (const QString &line : lines)
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1).toInt();
    return 0;
}

bool ServerProcess::start(const QStringList &extraArguments)
{
    // Only standard error is forwarded to the test's own; standard output stays in the pipe, or
    // goes to the output file, for readOutput().
    serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serverProcess.setWorkingDirectory(configDir);
    QStringList arguments{QStringLiteral("--config-dir"), configDir};
    // Without a display the program gets --headless as its first argument; with one it keeps the
    // test's environment but is pointed at that X display through the xcb platform.
    if (displayName.isEmpty()) {
        arguments.prepend(QStringLiteral("--headless"));
    } else {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), displayName);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        serverProcess.setProcessEnvironment(env);
    }
    if (!outputFile.isEmpty())
        serverProcess.setStandardOutputFile(outputFile);
    serverProcess.start(programPath(), arguments + extraArguments);
    // This reports only that the process started, not that the server is ready; waitForMessage()
    // is for that.
    return serverProcess.waitForStarted(kStopTimeoutMs);
}

void ServerProcess::readOutput()
{
    if (outputFile.isEmpty()) {
        buffer += serverProcess.readAllStandardOutput();
    } else {
        QFile file(outputFile);
        // outputRead counts the bytes of the file already taken, so each call appends only what
        // the server wrote since. If the file cannot be opened yet, nothing is added this time.
        if (file.open(QIODevice::ReadOnly) && file.seek(outputRead)) {
            const QByteArray more = file.readAll();
            outputRead += more.size();
            buffer += more;
        }
    }
    int end;
    // Only complete lines are moved into lines; for buffer "a\nb", "a" is appended and "b" waits
    // in buffer until its newline arrives.
    while ((end = buffer.indexOf('\n')) >= 0) {
        lines.append(QString::fromUtf8(buffer.constData(), end));
        buffer.remove(0, end + 1);
    }
}

QStringList ServerProcess::messages()
{
    readOutput();
    // With a display the entries go to Server.log, so the whole file is read again on each call
    // and replaces lines, with empty lines dropped.
    if (!displayName.isEmpty()) {
        QFile log(configDir + QStringLiteral("/Server.log"));
        lines.clear();
        if (log.open(QIODevice::ReadOnly | QIODevice::Text))
            lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList result;
    for (const QString &line : qAsConst(lines)) {
        // For "T - Kelvarix Server is running" this yields "Kelvarix Server is running"; a line
        // without the separator is kept whole.
        const int at = line.indexOf(kEntrySeparator);
        result.append(at < 0 ? line : line.mid(at + kEntrySeparator.size()));
    }
    return result;
}

QString ServerProcess::output()
{
    readOutput();
    // Whole lines, date-time included, joined by newlines; a partial last line is left out.
    return lines.join(QLatin1Char('\n'));
}

bool ServerProcess::waitForMessage(const QString &message, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (messages().contains(message))
            return true;
        // The exit check comes after the search, so a message written just before the program
        // ended is still found.
        if (serverProcess.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // remainingTime() is clamped to at least 1 ms, because -1, which a deadline without limit
        // reports, would make the pipe wait unbounded.
        if (displayName.isEmpty() && outputFile.isEmpty())
            serverProcess.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        else
            QThread::msleep(50); // the entries go to a file, which has no signal to wait on
    }
}

bool ServerProcess::stop()
{
    // Returns false without touching anything when the process has already ended or never started.
    if (serverProcess.state() == QProcess::NotRunning)
        return false;
    // SIGTERM first lets the server shut down by itself; it is killed only if it has not ended
    // within the timeout.
    serverProcess.terminate();
    if (!serverProcess.waitForFinished(kStopTimeoutMs)) {
        serverProcess.kill();
        serverProcess.waitForFinished(kStopTimeoutMs);
    }
    // Picks up what the server printed while shutting down, so messages() and output() still show
    // it after stop().
    readOutput();
    return true;
}

QProcess &ServerProcess::process()
{
    return serverProcess;
}
