/*
 * Chooses PostgreSQL or SQLite from KELVARIX_TEST_DATABASE without keeping a connection of its
 * own. For SQLite, start() does nothing and each serverIniLines() call builds the file anew in the
 * directory given.
 */
#include "testdatabase.h"

#include "pgcluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace
{

constexpr int kSchemaTimeoutMs = 60000;
const QString kSqliteFile = QStringLiteral("zvndb.sqlite");

} // namespace

TestDatabase::TestDatabase(PgCluster &pg) : pg(pg) {}

bool TestDatabase::sqliteChosen()
{
    return qEnvironmentVariable("KELVARIX_TEST_DATABASE") == QLatin1String("sqlite");
}

bool TestDatabase::start()
{
    if (sqliteChosen())
        return true;
    if (pg.start())
        return true;
    error = pg.errorText();
    return false;
}

QString TestDatabase::errorText() const
{
    return error;
}

QStringList TestDatabase::serverIniLines(const QString &dir)
{
    if (!sqliteChosen())
        return pg.serverIniLines();
    const QString file = QDir(dir).filePath(kSqliteFile);
    // Removing an earlier file makes each call start from the schema alone, since sqlite3 would
    // otherwise load into the existing database.
    QFile::remove(file);
    for (const char *schema : {"zvn_struct_sqlite.sql", "zvn_fill.sql"}) {
        QProcess sqlite;
        sqlite.setStandardInputFile(PgCluster::sqlDir() + QLatin1Char('/') + QLatin1String(schema));
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), file});
        if (!sqlite.waitForFinished(kSchemaTimeoutMs) || sqlite.exitCode() != 0) {
            error = QStringLiteral("sqlite3 could not load %1: %2")
                        .arg(QLatin1String(schema),
                             QString::fromLocal8Bit(sqlite.readAllStandardError()));
            return {};
        }
    }
    // dbName holds only the file name, so it resolves to the file in dir when the server runs with
    // dir as its working directory, as ServerProcess sets it.
    return {QStringLiteral("[Database]"), QStringLiteral("dbType=QSQLITE"),
            QStringLiteral("dbName=") + kSqliteFile};
}

QString TestDatabase::now()
{
    return sqliteChosen() ? QStringLiteral("datetime('now', 'localtime')")
                          : QStringLiteral("LOCALTIMESTAMP(0)");
}
