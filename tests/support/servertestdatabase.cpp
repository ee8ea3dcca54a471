/*
 * Picks the database for a server test from KELVARIX_TEST_DATABASE and offers the same calls for
 * both kinds. For PostgreSQL each call is passed on to PgCluster and its error text copied. For
 * SQLite, start() makes the file in a temporary directory and opens a named Qt SQL connection to
 * it, which exec() and clear() then use, so start() must succeed before they are called. The
 * destructor removes that connection.
 */
#include "servertestdatabase.h"

#include "pgcluster.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace
{

constexpr int kSchemaTimeoutMs = 60000;
// A connection name of its own keeps the test's default connection untouched.
const QString kConnection = QStringLiteral("kelvarix-test-database");

} // namespace

ServerTestDatabase::ServerTestDatabase(PgCluster &pg) : pg(pg) {}

ServerTestDatabase::~ServerTestDatabase()
{
    // The connection exists only when start() added it, so it is removed only then.
    if (QSqlDatabase::contains(kConnection))
        QSqlDatabase::removeDatabase(kConnection);
}

bool ServerTestDatabase::sqliteChosen()
{
    return qEnvironmentVariable("KELVARIX_TEST_DATABASE") == QLatin1String("sqlite");
}

bool ServerTestDatabase::start()
{
    if (!sqliteChosen()) {
        if (pg.start())
            return true;
        error = pg.errorText();
        return false;
    }
    // A second start() keeps the file and connection made by the first.
    if (!sqliteFile.isEmpty())
        return true;
    if (!sqliteDir.isValid()) {
        error = QStringLiteral("no temporary directory for the SQLite file");
        return false;
    }
    const QString file = sqliteDir.filePath(QStringLiteral("zvndb.sqlite"));
    if (!createSqliteFile(file, &error))
        return false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    db.setDatabaseName(file);
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    sqliteFile = file;
    return true;
}

bool ServerTestDatabase::createSqliteFile(const QString &file, QString *error)
{
    // Structure first, then fill data, each piped to its own sqlite3 process; -bail ends at the
    // first failing statement.
    for (const char *schema : {"zvn_struct_sqlite.sql", "zvn_fill.sql"}) {
        QProcess sqlite;
        sqlite.setStandardInputFile(PgCluster::sqlDir() + QLatin1Char('/') + QLatin1String(schema));
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), file});
        const bool loaded = sqlite.waitForFinished(kSchemaTimeoutMs) && sqlite.exitCode() == 0;
        const QByteArray complaints = sqlite.readAllStandardError();
        // Anything sqlite3 says about the schema is a fault of the schema file.
        if (!loaded || !complaints.isEmpty()) {
            *error = QStringLiteral("sqlite3 could not load %1: %2")
                         .arg(QLatin1String(schema), QString::fromLocal8Bit(complaints));
            return false;
        }
    }
    return true;
}

QString ServerTestDatabase::errorText() const
{
    return error;
}

QStringList ServerTestDatabase::serverIniLines() const
{
    if (!sqliteChosen())
        return pg.serverIniLines();
    // dbName is the full path of the file start() made; before a successful start() it is empty.
    return {QStringLiteral("[Database]"), QStringLiteral("dbType=QSQLITE"),
            QStringLiteral("dbName=") + sqliteFile};
}

bool ServerTestDatabase::exec(const QString &sql)
{
    if (!sqliteChosen()) {
        if (pg.execAsSuperUser(sql))
            return true;
        error = pg.errorText();
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(kConnection));
    if (query.exec(sql))
        return true;
    error = query.lastError().text();
    return false;
}

bool ServerTestDatabase::clear(const QStringList &tables)
{
    if (!sqliteChosen())
        return exec(
            QStringLiteral("TRUNCATE %1 RESTART IDENTITY").arg(tables.join(QStringLiteral(", "))));
    // Tables are emptied in the given order, stopping at the first failure with its text in
    // errorText().
    for (const QString &table : tables) {
        if (!exec(QStringLiteral("DELETE FROM %1").arg(table)))
            return false;
    }
    // SQLite counts AUTOINCREMENT ids here; plain rowids start over by themselves.
    QSqlQuery query(QSqlDatabase::database(kConnection));
    // The sqlite_sequence table exists only once some table uses AUTOINCREMENT, so this
    // statement's result does not decide the return value.
    query.exec(QStringLiteral("DELETE FROM sqlite_sequence"));
    return true;
}

QString ServerTestDatabase::now()
{
    // SQL text to place inside a statement, not a value.
    return sqliteChosen() ? QStringLiteral("datetime('now', 'localtime')")
                          : QStringLiteral("LOCALTIMESTAMP(0)");
}
