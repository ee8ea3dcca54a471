/*
 * Builds a server machine's directory tree for a test in a temporary folder and stops the
 * processes left running in it. The constructor makes <tmp>/base and opens it to other accounts;
 * install() or copyTemplates() fill it, and readFile() and writeFile() edit files under it by
 * relative path. The destructor body stops leftovers through their pid files before the
 * QTemporaryDir member removes the folder. When the temporary folder cannot be made, base stays
 * empty, isValid() is false and the destructor does nothing.
 */
#include "testlayout.h"

#include "testports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// Up to two minutes for cmake --install of the build tree.
constexpr int kInstallTimeoutMs = 120000;

// Copies recursively and stops at the first entry that fails, leaving what was copied so far.
// QFile::copy does not overwrite, so a file already at the target counts as a failure, and without
// QDir::Hidden dot-files are not listed.
bool copyTree(const QString &from, const QString &to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyTree(entry.filePath(), target))
                return false;
        } else if (!QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

void openToOthers(const QString &path)
{
    // Adds read and search rights for group and others to the existing ones, so the postgres
    // account can reach the folders.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup);
}

// Stops the process named in a pid file when it still is the program the file belongs to.
void stopByPidFile(const QString &pidFile, const QString &name)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A missing or non-numeric pid reads as 0, and nothing is stopped.
    const qint64 pid = file.readAll().trimmed().toLongLong();
    if (pid < 1)
        return;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return;
    const QString command = QString::fromLocal8Bit(comm.readAll().trimmed());
    // Matching /proc/<pid>/comm avoids signalling a different program that reuses the pid; the
    // kernel cuts comm to 15 characters, hence the prefix match. An empty name skips the check.
    if (!name.isEmpty() && !command.startsWith(name))
        return;
    ::kill(pid_t(pid), SIGTERM);
    // Waits up to 100 × 50 ms = 5 s for /proc/<pid> to disappear, then returns either way.
    for (int i = 0; i < 100 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); ++i)
        QThread::msleep(50);
}

} // namespace

// QTemporaryDir replaces XXXXXX with a unique string, so parallel tests get separate folders.
TestLayout::TestLayout() : root(QDir::tempPath() + QStringLiteral("/kx-layout-XXXXXX"))
{
    if (root.isValid()) {
        openToOthers(root.path());
        base = root.filePath(QStringLiteral("base"));
        QDir().mkpath(base);
        openToOthers(base);
    }
}

TestLayout::~TestLayout()
{
    stopLeftovers();
}

void TestLayout::stopLeftovers()
{
    if (base.isEmpty())
        return;
    // Apache, then the application server, whose pid file names no program and so is not checked
    // against comm, then the server program, then the cluster.
    stopByPidFile(base + QStringLiteral("/httpd/logs/httpd.pid"), QStringLiteral("apache2"));
    stopByPidFile(base + QStringLiteral("/application/tmp/pids/server.pid"), QString());
    stopByPidFile(programDir() + QStringLiteral("/KelvarixServer.pid"),
                  QStringLiteral("KelvarixServer"));
    const QString data = base + QStringLiteral("/postgresql/data");
    if (QFileInfo::exists(data + QStringLiteral("/postmaster.pid"))) {
        QFile pidFile(data + QStringLiteral("/postmaster.pid"));
        if (pidFile.open(QIODevice::ReadOnly)) {
            // The first line of postmaster.pid holds the postmaster's pid.
            const qint64 pid = pidFile.readLine().trimmed().toLongLong();
            // Immediate shutdown: the cluster is thrown away with the folder.
            if (pid > 0)
                ::kill(pid_t(pid), SIGQUIT);
            // Waits up to 200 × 50 ms = 10 s for the postmaster to go.
            for (int i = 0;
                 pid > 0 && i < 200 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); ++i)
                QThread::msleep(50);
        }
    }
}

bool TestLayout::isValid() const
{
    return !base.isEmpty();
}

QString TestLayout::templatesDir()
{
    return QStringLiteral(KELVARIX_LAYOUT_DIR);
}

QString TestLayout::buildDir()
{
    return QStringLiteral(KELVARIX_BUILD_DIR);
}

bool TestLayout::install()
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // --prefix puts the install under base instead of the build's configured prefix.
    cmake.start(QStringLiteral("cmake"),
                {QStringLiteral("--install"), buildDir(), QStringLiteral("--prefix"), base});
    if (!cmake.waitForFinished(kInstallTimeoutMs) || cmake.exitStatus() != QProcess::NormalExit ||
        cmake.exitCode() != 0) {
        // Output and errors are merged, so the message carries everything cmake printed.
        error =
            QStringLiteral("cmake --install failed: ") + QString::fromLocal8Bit(cmake.readAll());
        return false;
    }
    return true;
}

bool TestLayout::copyTemplates()
{
    if (!copyTree(templatesDir(), base)) {
        error = QStringLiteral("cannot copy the layout's templates");
        return false;
    }
    // programDir() is base/kelvarix, so this folder is where the SQL copies below land.
    QDir(base).mkpath(QStringLiteral("kelvarix/sql"));
    for (const char *file : {"zvn_struct_postgresql.sql", "zvn_fill.sql"}) {
        if (!QFile::copy(QStringLiteral(KELVARIX_SQL_DIR "/") + QLatin1String(file),
                         programDir() + QStringLiteral("/sql/") + QLatin1String(file))) {
            error = QStringLiteral("cannot copy the SQL files");
            return false;
        }
    }
    for (const char *dir :
         {"kelvarix/upload", "postgresql", "httpd/logs", "httpd/cgi-bin", "application/config"})
        QDir(base).mkpath(QLatin1String(dir));
    return true;
}

bool TestLayout::writeServicesIni(int postgresPort, int webManagerPort)
{
    // Ports 5433 and 8080 give the file "PostgresPort=5433\nWebManagerPort=8080\n", written whole.
    return writeFile(QStringLiteral("kelvarix/Services.ini"),
                     QStringLiteral("PostgresPort=%1\nWebManagerPort=%2\n")
                         .arg(postgresPort)
                         .arg(webManagerPort));
}

bool TestLayout::useFreeServerPorts()
{
    QString ini = readFile(QStringLiteral("kelvarix/Server.ini"));
    for (const char *key :
         {"ServerManagerPort", "ServerAgentPort", "ManagerPort", "AgentPort", "WebSocketPort"})
        ini.replace(QRegularExpression(QStringLiteral("\\n%1=\\d+").arg(QLatin1String(key))),
                    QStringLiteral("\n%1=%2").arg(QLatin1String(key)).arg(freeTcpPort()));
    return writeFile(QStringLiteral("kelvarix/Server.ini"), ini);
}

QString TestLayout::baseDir() const
{
    return base;
}

QString TestLayout::programDir() const
{
    return base + QStringLiteral("/kelvarix");
}

QString TestLayout::errorText() const
{
    return error;
}

QString TestLayout::readFile(const QString &relativePath) const
{
    QFile file(base + QLatin1Char('/') + relativePath);
    // A missing or unreadable file gives an empty string, just like an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool TestLayout::writeFile(const QString &relativePath, const QString &text) const
{
    const QString path = base + QLatin1Char('/') + relativePath;
    // Missing parent folders are made first, so any relative path under base can be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only when every byte of the UTF-8 text was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}
