/*
 * Runs a throwaway PostgreSQL cluster for tests and fills it with the server's schema and data.
 * `start` finds the server binaries and makes a temporary directory with `data` and `sock`
 * folders, handing both to the postgres account when running as root. It then runs initdb, tries
 * up to three free ports until the server comes up, and creates the role and database. Every
 * command goes through `runTool`, and every SQL batch through `execOn`; each failure leaves its
 * reason in `error` for `errorText`. `stop` and `restart` toggle the server on the same data and
 * port. The destructor stops any server still running.
 */
#include "pgcluster.h"

#include "testports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// The database name, account and password also reach the services configuration through
// `serverIniLines`.
const QString kDatabase = QStringLiteral("zvndb");
const QString kUser = QStringLiteral("kelvarix");
const QString kPassword = QStringLiteral("kx-Test-pw1");
const QString kSuperUser = QStringLiteral("postgres");
// Applies to each tool run separately.
constexpr int kToolTimeoutMs = 120000;
// Each attempt takes a new port, since a free port can be taken before the server binds it.
constexpr int kStartAttempts = 3;

// Returns an empty string when no directory with initdb is found.
QString findBinDir()
{
    const QString fromEnv = qEnvironmentVariable("KELVARIX_PG_BIN");
    if (!fromEnv.isEmpty())
        return fromEnv;
    if (QFileInfo::exists(QStringLiteral("/usr/lib/postgresql/15/bin/initdb")))
        return QStringLiteral("/usr/lib/postgresql/15/bin");
    // Another packaged major version: take the newest.
    QDir base(QStringLiteral("/usr/lib/postgresql"));
    // Walked from the last name backwards; the first directory holding initdb wins.
    const QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (int i = versions.size() - 1; i >= 0; --i) {
        const QString dir = base.filePath(versions.at(i) + QStringLiteral("/bin"));
        if (QFileInfo::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    return QString();
}

// Only root must hand the folders over; otherwise the cluster runs as the current user and needs
// nothing.
bool giveToPostgres(const QString &path)
{
    if (geteuid() != 0)
        return true;
    const struct passwd *pw = getpwnam("postgres");
    // No postgres account means the folders cannot be handed over.
    if (!pw)
        return false;
    return chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

} // namespace

PgCluster::PgCluster() = default;

// Immediate mode stops the server without waiting for sessions to end.
PgCluster::~PgCluster()
{
    if (running)
        runTool(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")},
                kToolTimeoutMs);
}

// True whenever CI is set in the environment.
bool PgCluster::required()
{
    return qEnvironmentVariableIsSet("CI");
}

// The path is fixed at build time.
QString PgCluster::sqlDir()
{
    return QStringLiteral(KELVARIX_SQL_DIR);
}

// Empty until `start` has created the temporary root.
QString PgCluster::dataDir() const
{
    return root ? root->filePath(QStringLiteral("data")) : QString();
}

// `root` must exist, since it becomes the working directory.
bool PgCluster::runTool(const QString &tool, const QStringList &arguments, int timeoutMs)
{
    QString program = binDir + QLatin1Char('/') + tool;
    QStringList args = arguments;
    // PostgreSQL tools refuse to run as root, so the tool is run through runuser as the postgres
    // account.
    if (geteuid() == 0) {
        args = QStringList{QStringLiteral("-u"), kSuperUser, QStringLiteral("--"), program} + args;
        program = QStringLiteral("runuser");
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server must not inherit a working directory postgres cannot enter.
    process.setWorkingDirectory(root->path());
    process.start(program, args);
    if (!process.waitForStarted(timeoutMs)) {
        error = tool + QStringLiteral(" could not start: ") + process.errorString();
        return false;
    }
    // Closing input keeps a tool from waiting on stdin.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // Killed and reaped, so no stray process outlives the timeout.
        process.kill();
        process.waitForFinished();
        error = tool + QStringLiteral(" timed out");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Output is only kept on failure, as part of the error text.
        const QByteArray output = process.readAll();
        error = tool + QStringLiteral(" failed: ") +
                QString::fromLocal8Bit(output.constData(), output.size());
        return false;
    }
    return true;
}

bool PgCluster::start()
{
    // Calling `start` again while running does nothing.
    if (running)
        return true;
    binDir = findBinDir();
    if (binDir.isEmpty()) {
        error = QStringLiteral("PostgreSQL server binaries not found (initdb)");
        return false;
    }
    // The directory is removed when `root` is destroyed.
    root =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelvarix-pg-XXXXXX"));
    if (!root->isValid()) {
        error = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    QDir(root->path()).mkpath(QStringLiteral("sock"));
    if (!giveToPostgres(root->path()) || !giveToPostgres(socketDir())) {
        error = QStringLiteral("cannot hand the cluster directory to the postgres user");
        return false;
    }
    // Local socket logins are trusted so the superuser connects without a password; TCP logins
    // need a password.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), kSuperUser,
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                  QStringLiteral("--auth-local=trust"),
                  QStringLiteral("--auth-host=scram-sha-256")},
                 kToolTimeoutMs))
        return false;

    for (int attempt = 0; attempt < kStartAttempts && !running; ++attempt) {
        clusterPort = freeTcpPort();
        running = restart();
    }
    if (!running)
        return false;
    // Succeeds only if the role, the database and both SQL files all load.
    return setUpDatabase();
}

// Reuses the port and data from `start`, so it must follow a successful `start`.
bool PgCluster::restart()
{
    if (running)
        return true;
    // Connections come only over the socket folder and loopback, e.g. "-p 54321 -k <root>/sock".
    QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1")
                          .arg(clusterPort)
                          .arg(socketDir());
    // Unless `durable` is set, fsync is off, trading crash safety for speed.
    if (!durable)
        options += QStringLiteral(" -c fsync=off");
    // `-w -t 60` makes pg_ctl return only when the server accepts connections or 60 s have passed.
    running = runTool(QStringLiteral("pg_ctl"),
                      {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"),
                       root->filePath(QStringLiteral("postgres.log")), QStringLiteral("-w"),
                       QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                       QStringLiteral("start")},
                      kToolTimeoutMs);
    return running;
}

bool PgCluster::stop()
{
    if (!running)
        return true;
    // If the stop fails, `running` stays true.
    if (!runTool(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("fast"),
                  QStringLiteral("-w"), QStringLiteral("stop")},
                 kToolTimeoutMs))
        return false;
    running = false;
    return true;
}

bool PgCluster::isRunning() const
{
    return running;
}

bool PgCluster::execOn(const QString &database, const QStringList &statements)
{
    // A new connection name per call keeps separate calls from sharing a registered connection.
    static int serial = 0;
    const QString name = QStringLiteral("pgcluster-%1").arg(++serial);
    bool ok = true;
    {
        // Scoped so the handle is gone before `removeDatabase`, which needs no copies still in
        // use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // A path as host name makes the driver connect through the Unix socket in that folder.
        db.setHostName(socketDir());
        db.setPort(clusterPort);
        db.setUserName(kSuperUser);
        db.setDatabaseName(database);
        if (!db.open()) {
            error = QStringLiteral("cannot connect as superuser: ") + db.lastError().text();
            ok = false;
        }
        // Stops at the first failing statement; the error quotes its first 200 characters.
        for (int i = 0; ok && i < statements.size(); ++i) {
            QSqlQuery query(db);
            if (!query.exec(statements.at(i))) {
                error = QStringLiteral("statement failed: ") + query.lastError().text() +
                        QStringLiteral("\n") + statements.at(i).left(200);
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool PgCluster::setUpDatabase()
{
    // Run as superuser on the built-in postgres database, since the target database does not exist
    // yet.
    if (!execOn(
            QStringLiteral("postgres"),
            {QStringLiteral("CREATE GROUP zvn"),
             QStringLiteral("CREATE ROLE %1 WITH PASSWORD '%2' LOGIN IN GROUP zvn")
                 .arg(kUser, kPassword),
             QStringLiteral("CREATE DATABASE %1 WITH OWNER = %2").arg(kDatabase, kUser),
             QStringLiteral("REVOKE CONNECT,TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(kDatabase)}))
        return false;
    // Each file whole, as one batch, as the configuration run loads them.
    QStringList batches;
    for (const char *file : {"zvn_struct_postgresql.sql", "zvn_fill.sql"}) {
        QFile sql(sqlDir() + QLatin1Char('/') + QLatin1String(file));
        if (!sql.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read ") + sql.fileName();
            return false;
        }
        const QByteArray bytes = sql.readAll();
        // Read as Latin-1, byte for byte.
        batches.append(QString::fromLatin1(bytes.constData(), bytes.size()));
    }
    return execOn(kDatabase, batches);
}

bool PgCluster::execAsSuperUser(const QString &sql)
{
    // Runs on the test database, not on the built-in postgres one.
    return execOn(kDatabase, {sql});
}

QString PgCluster::host() const
{
    // Matches `listen_addresses`, so TCP clients reach the server here.
    return QStringLiteral("127.0.0.1");
}
int PgCluster::port() const
{
    return clusterPort;
}
QString PgCluster::databaseName() const
{
    return kDatabase;
}
QString PgCluster::userName() const
{
    return kUser;
}
QString PgCluster::password() const
{
    return kPassword;
}
QString PgCluster::superUser() const
{
    return kSuperUser;
}
QString PgCluster::socketDir() const
{
    return root ? root->filePath(QStringLiteral("sock")) : QString();
}
QString PgCluster::errorText() const
{
    return error;
}

// An empty override keeps the real password; with port 54321 the last line reads "dbPort=54321".
QStringList PgCluster::serverIniLines(const QString &passwordOverride) const
{
    return {QStringLiteral("[Database]"),
            QStringLiteral("dbServer=") + host(),
            QStringLiteral("dbUsername=") + userName(),
            QStringLiteral("dbPassword=") +
                (passwordOverride.isEmpty() ? password() : passwordOverride),
            QStringLiteral("dbName=") + databaseName(),
            QStringLiteral("dbType=QPSQL"),
            QStringLiteral("dbPort=") + QString::number(port())};
}
