/*
 * Tests the server's storage layer on a PostgreSQL cluster started for the run and on a SQLite
 * file built in a temporary directory. initTestCase opens one named connection per driver and
 * keeps them in fields. The data-driven tests fetch a driver name, pick a connection with
 * database(), and skip PostgreSQL rows when the cluster could not start. Each test that writes
 * deletes its rows at the end so the next data row starts from empty tables. The last test runs a
 * whole server in its own thread and stops and restarts the cluster under it.
 */
#include "databaseconnection.h"
#include "datetimetext.h"
#include "machinestable.h"
#include "masterserver.h"
#include "pgcluster.h"
#include "serverprocess.h"
#include "serverrunner.h"
#include "servertestdatabase.h"
#include "sqltext.h"

#include <QDir>
#include <QProcess>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <ctime>

// Runs every storage check against both drivers: a throwaway PostgreSQL cluster and an
// SQLite file loaded with the sqlite3 shell, each from the repository's schema files.
class TestDatabase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void schema_data();
    void schema();
    void bothSchemasAgree();
    void valueRoundTrip_data();
    void valueRoundTrip();
    void preparedStatements_data();
    void preparedStatements();
    void dateTimeRoundTrip_data();
    void dateTimeRoundTrip();
    void inventoryStatementsAccepted_data();
    void inventoryStatementsAccepted();
    void openFailures();
    void missingSqliteFileIsNotCreated();
    void checkDbWhileClusterStopped();

private:
    // Adds only the driver column; the caller adds one row per driver.
    void addDriverRows();
    // Any name other than QPSQL yields the SQLite connection.
    QSqlDatabase database(const QString &driver);

    // Started once in initTestCase and also stopped and restarted by checkDbWhileClusterStopped.
    PgCluster pg;
    // False when the cluster failed to start and was not required; every PostgreSQL case checks it
    // before using pgConnection.
    bool pgReady = false;
    // Lives as long as the test object, so the SQLite file survives until cleanup.
    QTemporaryDir sqliteDir;
    QString sqliteFile;
    // Registered under the name "pg"; preparedStatements closes it and opens it again under the
    // same name.
    DatabaseConnection pgConnection;
    DatabaseConnection sqliteConnection;
};

namespace
{

// Every table the server and the ingestion write, with the columns they name.
const QList<QPair<QString, QStringList>> &expectedTables()
{
    // Built on the first call and shared by every later call.
    static const QList<QPair<QString, QStringList>> tables = {
        {"machines",
         {"id", "name", "peerip", "port", "agentType", "status", "uuid", "created_at",
          "updated_at"}},
        {"jobs",
         {"id", "creator", "cmd", "prm", "prm2", "prm3", "scheduleType", "scheduleDate",
          "scheduleCount"}},
        {"job_machines",
         {"id", "creator", "machine", "job", "active", "status", "reportData", "created_at",
          "updated_at"}},
        {"job_groups", {"job"}},
        {"applications",
         {"id", "name", "fileName", "execName", "installSwitches", "uninstallname",
          "uninstallSwitches"}},
        {"users", {"id", "username", "passwd", "full_name", "user_level"}},
        {"discoveries", {"id", "net_ip", "mask", "port"}},
        {"alarms", {"alarm_id", "data", "mid", "created_at", "updated_at"}},
        {"os_details",
         {"OS_Caption", "OS_Version", "OS_Servicepack", "OS_Architecture", "OS_SerialNumber",
          "name", "mid", "created_at", "updated_at"}},
        {"memories",
         {"memory_id", "form", "detail", "memory_type", "size", "speed", "mid", "created_at",
          "updated_at"}},
        {"drives",
         {"name", "description", "filesystem", "size", "volumeSerialNumber", "mid", "available",
          "created_at", "updated_at"}},
        {"cpus",
         {"cpu_id", "name", "manufacturer", "description", "processorid", "architecture",
          "numberofcores", "maxclockspeed", "mid", "created_at", "updated_at"}},
        {"video_controllers",
         {"name", "adapterram", "acceleratorcapabilities", "adapterdactype", "driverversion",
          "installeddrivers", "videomode", "videoarch", "videomemtype", "mid", "created_at",
          "updated_at"}},
        {"network_adapters",
         {"name", "adaptertype", "manufacturer", "macaddress", "dhcpenabled", "ipaddress",
          "ipsubnet", "defaultipgateway", "dhcpserver", "mid", "created_at", "updated_at"}},
        {"aggregate_values",
         {"memory_size", "cpu_numbers", "drive_size", "mid", "created_at", "updated_at",
          "available"}},
        {"softwares",
         {"displayName", "publisher", "version", "installLocation", "unistallString", "mid",
          "created_at", "updated_at"}},
        {"processes", {"pid", "name", "path", "mid", "created_at", "updated_at"}},
        {"environment_variables",
         {"name", "systemvariable", "variablevalue", "mid", "created_at", "updated_at"}},
        {"os_services",
         {"display_name", "name", "process_id", "path_name", "state", "start_mode", "error_control",
          "mid", "created_at", "updated_at"}},
        {"printers",
         {"caption", "name", "status", "sharename", "portname", "network", "shared", "mid",
          "created_at", "updated_at"}},
        {"start_up_applications",
         {"name", "description", "command", "username", "location", "mid", "created_at",
          "updated_at"}},
        {"updates",
         {"name", "status", "hotfixid", "caption", "InstalledOn", "ServicePackInEffect", "mid",
          "created_at", "updated_at"}},
        {"os_users", {"caption", "domain", "fullname", "name", "mid", "created_at", "updated_at"}},
        {"shares", {"name", "description", "caption", "path", "mid", "created_at", "updated_at"}},
        {"monitorings",
         {"mid", "created_at", "updated_at", "cpuUsagePercentage", "memoryUsagePercentage",
          "numberOfProcess", "numberOfThread", "diskUsagePercentage", "netAdapterUsagePercentage",
          "battery"}},
    };
    return tables;
}

// Lowercases each name so that column checks do not depend on the case each driver reports.
QStringList lowerColumns(const QSqlRecord &record)
{
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i).toLower();
    return names;
}

} // namespace

// Opens SQLite before PostgreSQL, so SQLite rows still run when the cluster cannot start.
void TestDatabase::initTestCase()
{
    // A zone with daylight saving, so that any conversion between zones would show.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C runtime reread TZ, which the qputenv call alone does not do.
    tzset();

    QVERIFY(sqliteDir.isValid());
    sqliteFile = sqliteDir.filePath(QStringLiteral("zvn.sqlite"));
    QString error;
    // The file must exist and hold the schema before the connection opens it.
    QVERIFY2(ServerTestDatabase::createSqliteFile(sqliteFile, &error), qPrintable(error));
    QVERIFY(sqliteConnection.openNamed(QStringLiteral("QSQLITE"), QString(), QString(), QString(),
                                       sqliteFile, QStringLiteral("sqlite")));

    // When the cluster is not required, a failed start only warns; pgReady stays false and the
    // PostgreSQL rows skip themselves.
    pgReady = pg.start();
    if (!pgReady) {
        if (PgCluster::required())
            QFAIL(qPrintable(pg.errorText()));
        qWarning("PostgreSQL cases skipped: %s", qPrintable(pg.errorText()));
        return;
    }
    // The port must be set before openNamed, which takes no port argument.
    pgConnection.setPort(pg.port());
    QVERIFY2(pgConnection.openNamed(QStringLiteral("QPSQL"), pg.host(), pg.userName(),
                                    pg.password(), pg.databaseName(), QStringLiteral("pg")),
             qPrintable(pgConnection.lastErrorText()));
}

void TestDatabase::cleanupTestCase()
{
    // Runs even if the PostgreSQL connection was never opened.
    pgConnection.closeAndRemove();
    sqliteConnection.closeAndRemove();
}

void TestDatabase::addDriverRows()
{
    QTest::addColumn<QString>("driver");
}

QSqlDatabase TestDatabase::database(const QString &driver)
{
    return driver == QLatin1String("QPSQL") ? pgConnection.database() : sqliteConnection.database();
}

// Expands to a bare if statement; QSKIP returns from the test function, so it must come right
// after the QFETCH lines and before any database work.
#define SKIP_WITHOUT_PG(driver)                                                                    \
    if ((driver) == QLatin1String("QPSQL") && !pgReady)                                            \
        QSKIP("PostgreSQL not available");

void TestDatabase::schema_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    // Two drivers times the 25 tables give 50 rows, named like "QPSQL machines".
    for (const char *driver : {"QSQLITE", "QPSQL"})
        for (const auto &table : expectedTables())
            QTest::addRow("%s %s", driver, qPrintable(table.first))
                << driver << table.first << table.second;
}

void TestDatabase::schema()
{
    QFETCH(QString, driver);
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    SKIP_WITHOUT_PG(driver);
    // The server's account must reach the table, as the server does.
    QSqlQuery query(database(driver));
    // LIMIT 1 keeps the query cheap, and the result still describes every column when the table is
    // empty.
    QVERIFY2(query.exec(QStringLiteral("SELECT * FROM %1 LIMIT 1").arg(table)), qPrintable(table));
    // Extra columns in the database are allowed; only the listed ones must be present.
    const QStringList present = lowerColumns(query.record());
    for (const QString &column : columns)
        QVERIFY2(present.contains(column.toLower()), qPrintable(table + QLatin1Char('.') + column));
}

void TestDatabase::bothSchemasAgree()
{
    // Compares the two schemas directly, so it needs both connections.
    if (!pgReady)
        QSKIP("PostgreSQL not available");
    QStringList pgTables = pgConnection.database().tables();
    QStringList sqliteTables = sqliteConnection.database().tables();
    // SQLite keeps this bookkeeping table itself; it has no counterpart in PostgreSQL.
    sqliteTables.removeAll(QStringLiteral("sqlite_sequence"));
    // tables() gives no fixed order, so both lists are sorted before comparing.
    pgTables.sort();
    sqliteTables.sort();
    QCOMPARE(sqliteTables, pgTables);
    for (const QString &table : qAsConst(pgTables)) {
        // Columns are not sorted, so the two schemas must also list each table's columns in the
        // same order.
        QStringList pgColumns = lowerColumns(pgConnection.database().record(table));
        QStringList sqliteColumns = lowerColumns(sqliteConnection.database().record(table));
        QCOMPARE(sqliteColumns, pgColumns);
    }
}

void TestDatabase::valueRoundTrip_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("value");
    // Mixes apostrophes, doubled and lone backslashes and non-ASCII Latin-1 characters, all of
    // which a quoting routine must carry through unchanged.
    const QString nasty = QString::fromLatin1("O'Brien\\'s PC; caf\xe9 \xd1o\xf1o \xbd \\\\ '' \\");
    for (const char *driver : {"QSQLITE", "QPSQL"}) {
        QTest::addRow("%s apostrophes backslashes latin-1", driver) << driver << nasty;
        // Spliced in raw, this would close the INSERT and empty machines; the sentinel row detects
        // that.
        QTest::addRow("%s statement break", driver)
            << driver << QStringLiteral("x'); DELETE FROM machines; --");
        // Checks that text already substituted is not substituted again by a later placeholder.
        QTest::addRow("%s placeholders", driver) << driver << QStringLiteral("%1 %2 50%");
        // A null string; the read-back must compare equal to it.
        QTest::addRow("%s empty", driver) << driver << QString();
    }
}

void TestDatabase::valueRoundTrip()
{
    QFETCH(QString, driver);
    QFETCH(QString, value);
    SKIP_WITHOUT_PG(driver);
    const QSqlDatabase db = database(driver);
    // A sentinel row that a broken statement would delete.
    QVERIFY(SqlText(QStringLiteral("INSERT INTO machines (name, peerip, created_at, status) VALUES "
                                   "('%1','%2','%3', '1')"))
                .text(QStringLiteral("sentinel"))
                .text(QStringLiteral("127.0.0.1"))
                .text(DateTimeText::now())
                .exec(db)
                .isActive());
    QVERIFY(SqlText(QStringLiteral("INSERT INTO machines (name, peerip, agentType, port, "
                                   "created_at, status) VALUES ('%1','%2','%3','%4','%5', '1')"))
                .text(value)
                .text(QStringLiteral("127.0.0.2"))
                .number(0)
                .number(quint16(6722))
                .text(DateTimeText::now())
                .exec(db)
                .isActive());
    QSqlQuery query = SqlText(QStringLiteral("SELECT name FROM machines WHERE peerip='%1'"))
                          .text(QStringLiteral("127.0.0.2"))
                          .exec(db);
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), value);
    // A second row would mean the value split the INSERT into more than one row.
    QVERIFY(!query.next());

    // The same through an UPDATE into a report text.
    QVERIFY(
        SqlText(QStringLiteral("UPDATE machines SET name='%1', updated_at='%2' WHERE peerip='%3'"))
            .text(value + value)
            .text(DateTimeText::now())
            .text(QStringLiteral("127.0.0.2"))
            .exec(db)
            .isActive());
    query = SqlText(QStringLiteral("SELECT name FROM machines WHERE peerip='127.0.0.2'")).exec(db);
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), value + value);

    // Exactly one sentinel left shows that neither the INSERT nor the UPDATE deleted anything.
    query = SqlText(QStringLiteral("SELECT count(*) FROM machines WHERE name='sentinel'")).exec(db);
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    // Removes both rows so the next data row starts from an empty table.
    SqlText(QStringLiteral("DELETE FROM machines")).exec(db);
}

// Uses the same drivers and values as valueRoundTrip.
void TestDatabase::preparedStatements_data()
{
    valueRoundTrip_data();
}

// The hello's statement, prepared once per connection on PostgreSQL, stores what exec() would
// and counts the rows it changed; templates it cannot take as parameters run as before.
void TestDatabase::preparedStatements()
{
    QFETCH(QString, driver);
    QFETCH(QString, value);
    SKIP_WITHOUT_PG(driver);
    // The name, not a QSqlDatabase copy, is handed to SqlText, so the lookup still works after the
    // PostgreSQL connection is reopened.
    const QString connectionName = driver == QLatin1String("QPSQL")
                                       ? pgConnection.connectionName()
                                       : sqliteConnection.connectionName();
    // From here on, exec() and execPrepared() without a database use this connection.
    SqlText::setThreadConnection(connectionName);
    int failures = 0;
    // The lambda holds a reference to the local counter, so it is cleared again before the
    // function returns.
    SqlText::setFailureWatcher(
        [&failures](const QSqlDatabase &, const QSqlError &) { ++failures; });
    SqlText(QStringLiteral("DELETE FROM machines")).exec();
    // No copy of the connection is held: the PostgreSQL one is opened again below.
    QVERIFY(SqlText(QStringLiteral("INSERT INTO machines (id, name, uuid) VALUES (%1, 'a', %1)"))
                .number(41)
                .exec()
                .isActive());
    // The fourth and fifth values fill the port and status slots of the template, and uuid picks
    // the row; the test expects the count of changed rows back.
    const auto hello = [&value](int uuid) {
        return SqlText(MachinesTable::kUpdateOnHello)
            .text(value)
            .text(QStringLiteral("127.0.0.9"))
            .text(DateTimeText::now())
            .number(quint16(6722))
            .number(quint8(1))
            .number(uuid)
            .execPrepared("test_hello");
    };
    // Returns "name/port", for example the value followed by "/6722" after the first hello.
    const auto name = []() {
        QSqlQuery query =
            SqlText(QStringLiteral("SELECT name, port FROM machines WHERE id=41")).exec();
        return query.next()
                   ? query.value(0).toString() + QLatin1Char('/') + query.value(1).toString()
                   : QStringLiteral("no row");
    };
    QCOMPARE(hello(41), 1);
    QCOMPARE(name(), value + QStringLiteral("/6722"));
    // uuid 42 matches no row, so the statement succeeds with zero rows changed.
    QCOMPARE(hello(42), 0); // no such machine
    // Running the same name again must reuse the statement rather than fail on a duplicate
    // prepare.
    QCOMPARE(hello(41), 1); // prepared before: the same again

    // Only PostgreSQL reports prepared statements in a catalogue view, so only there are they
    // checked and the connection reopened.
    if (driver == QLatin1String("QPSQL")) {
        QSqlQuery prepared = SqlText(QStringLiteral("SELECT count(*) FROM pg_prepared_statements "
                                                    "WHERE name='test_hello'"))
                                 .exec();
        QVERIFY(prepared.next());
        QCOMPARE(prepared.value(0).toInt(), 1);
        // A connection opened again has no statement prepared, whatever its address.
        pgConnection.closeAndRemove();
        // Reuses the same connection name, so SqlText finds the new session by name and must
        // prepare the statement again there.
        QVERIFY(pgConnection.openNamed(QStringLiteral("QPSQL"), pg.host(), pg.userName(),
                                       pg.password(), pg.databaseName(), connectionName));
        QCOMPARE(hello(41), 1);
    }
    // A number outside quotes is a parameter too.
    QCOMPARE(SqlText(QStringLiteral("UPDATE machines SET port=%1 WHERE id='%2'"))
                 .number(7)
                 .number(41)
                 .execPrepared("test_port"),
             1);
    // Port changed from 6722 to 7 while the name stayed the same.
    QCOMPARE(name(), value + QStringLiteral("/7"));
    // A placeholder inside a longer literal is no parameter: the statement runs as exec()'s.
    QCOMPARE(SqlText(QStringLiteral("UPDATE machines SET name='x%1''%2' WHERE id=%3"))
                 .text(value)
                 .text(value)
                 .number(41)
                 .execPrepared("test_inside"),
             1);
    // The doubled apostrophe is an escaped quote in SQL, so the stored name is "x", the value, one
    // apostrophe, the value; the port is still 7.
    QCOMPARE(name(),
             QStringLiteral("x") + value + QLatin1Char('\'') + value + QStringLiteral("/7"));
    // Everything so far must have run without a reported failure.
    QCOMPARE(failures, 0);
    // The column does not exist, so the statement fails, the call gives -1 and the watcher fires
    // once.
    QCOMPARE(SqlText(QStringLiteral("UPDATE machines SET nothing='%1'"))
                 .text(value)
                 .execPrepared("test_failing"),
             -1);
    QCOMPARE(failures, 1);
    SqlText(QStringLiteral("DELETE FROM machines")).exec();
    // Clears the watcher before the counter it references goes out of scope, and resets the thread
    // connection that later tests would otherwise inherit.
    SqlText::setFailureWatcher(nullptr);
    SqlText::setThreadConnection(QString());
}

void TestDatabase::dateTimeRoundTrip_data()
{
    // Same two drivers as the other tests, without a second data column.
    addDriverRows();
    QTest::addRow("QSQLITE") << "QSQLITE";
    QTest::addRow("QPSQL") << "QPSQL";
}

void TestDatabase::dateTimeRoundTrip()
{
    QFETCH(QString, driver);
    SKIP_WITHOUT_PG(driver);
    const QSqlDatabase db = database(driver);
    // Summer time in the test's zone, and a time inside the spring-forward gap's neighbour.
    const QDateTime when(QDate(2026, 7, 14), QTime(23, 59, 58));
    // prm3 'echo' serves as the key for reading the row back.
    QVERIFY(SqlText(QStringLiteral(
                        "INSERT INTO jobs (creator, cmd, prm, prm2, prm3, scheduleType, "
                        "scheduleDate, scheduleCount) VALUES (%1, %2, 0, 0, '%3', 0, '%4', 1)"))
                .number(1)
                .number(quint8(4))
                .text(QStringLiteral("echo"))
                .text(DateTimeText::toDatabase(when))
                .exec(db)
                .isActive());
    QSqlQuery query =
        SqlText(QStringLiteral("SELECT scheduleDate, created_at FROM jobs WHERE prm3='echo'"))
            .exec(db);
    QVERIFY(query.next());
    // The stored text comes back with no zone suffix, as the local clock time that was written.
    QCOMPARE(DateTimeText::fromDatabase(query.value(0)), QStringLiteral("2026-07-14T23:59:58"));
    // Parsing must rebuild the same local QDateTime, with no shift between zones.
    QCOMPARE(DateTimeText::parse(query.value(0)), when);
    // The column default is local time too, within a minute of now.
    const QDateTime created = DateTimeText::parse(query.value(1));
    // Sixty seconds allows for a slow run while still catching an offset of an hour or more.
    QVERIFY2(qAbs(created.secsTo(QDateTime::currentDateTime())) < 60,
             qPrintable(DateTimeText::fromDatabase(query.value(1))));
    // Clears the row so the SQLite and PostgreSQL rows each find exactly one job.
    SqlText(QStringLiteral("DELETE FROM jobs")).exec(db);
}

void TestDatabase::inventoryStatementsAccepted_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("expected");
    // Taken once when the rows are built, so all rows of a run share one timestamp.
    const QString now = DateTimeText::now();
    // Fills both created_at and updated_at, for example "'t','t'" for a timestamp t.
    const QString dates = QStringLiteral("'%1','%1'").arg(now);
    for (const char *driver : {"QSQLITE", "QPSQL"}) {
        // Exponent and decimal numbers go unquoted into the numeric columns; only cpu_numbers 2 is
        // checked.
        QTest::addRow("%s aggregate totals unquoted", driver)
            << driver
            << QStringLiteral("INSERT INTO "
                              "aggregate_values(memory_size,cpu_numbers,drive_size,mid,created_at,"
                              "updated_at) VALUES (1.04858e+06,2,1397.27,5,%1)")
                   .arg(dates)
            << "SELECT cpu_numbers FROM aggregate_values WHERE mid=5"
            << "2";
        // A newline separates two statements, which the test runs one after another; the expected
        // "12.50" shows the value must come back as the text written.
        QTest::addRow("%s drive available then free space", driver)
            << driver
            << QStringLiteral("INSERT into drives (name, description, filesystem, size, "
                              "volumeSerialNumber, mid, available, created_at,updated_at) VALUES "
                              "('C:','Local Fixed Disk','ext4','465.76','A1B2', 5, 0,  %1)")
                       .arg(dates) +
                   QStringLiteral("\nUPDATE drives SET available='12.50' where name='C:' AND mid=5")
            << "SELECT available FROM drives WHERE mid=5"
            << "12.50";
        QTest::addRow("%s os_details mid quoted", driver)
            << driver
            << QStringLiteral("INSERT into os_details (OS_Caption, OS_Version, OS_Servicepack, "
                              "OS_Architecture, OS_SerialNumber, name, mid, created_at,updated_at) "
                              "VALUES ('Debian','12','','64-bit','', 'PC-042','5', %1)")
                   .arg(dates)
            << "SELECT name FROM os_details WHERE mid=5"
            << "PC-042";
        // Escaped markup lands in size, so that column must take text rather than only numbers.
        QTest::addRow("%s inventory text not numeric", driver)
            << driver
            << QStringLiteral("INSERT into memories (memory_id, form, detail, memory_type, size, "
                              "speed, mid, created_at,updated_at) VALUES ('BANK "
                              "0','DIMM','Synchronous','DDR4','&lt;unknown&gt;','', 5, %1)")
                   .arg(dates)
            << "SELECT size FROM memories WHERE mid=5"
            << "&lt;unknown&gt;";
        // After mid and the two dates, the quoted values fill the columns in order, so
        // netAdapterUsagePercentage receives '3.5' and battery '0'.
        QTest::addRow("%s monitoring row", driver)
            << driver
            << QStringLiteral(
                   "INSERT into monitorings (mid, created_at,updated_at, cpuUsagePercentage, "
                   "memoryUsagePercentage, numberOfProcess, numberOfThread, diskUsagePercentage, "
                   "netAdapterUsagePercentage, battery) VALUES (5, %1, '7', '41.5', '210', '1500', "
                   "'0', '3.5', '0')")
                   .arg(dates)
            << "SELECT netAdapterUsagePercentage FROM monitorings WHERE mid=5"
            << "3.5";
        QTest::addRow("%s alarm id quoted", driver)
            << driver
            << QStringLiteral("INSERT into alarms (alarm_id, data, mid, created_at, updated_at) "
                              "VALUES ('3', 'notepad.exe', 5, %1)")
                   .arg(dates)
            << "SELECT alarm_id FROM alarms WHERE mid=5"
            << "3";
        // status is written as quoted text and must read back as "0" after the update.
        QTest::addRow("%s machine status as text", driver)
            << driver
            << QStringLiteral("INSERT INTO machines (name, peerip, agentType, port, created_at, "
                              "status) VALUES ('PC','10.0.0.1','0','0','%1', '1')\nUPDATE machines "
                              "SET status='0' WHERE peerip='10.0.0.1'")
                   .arg(now)
            << "SELECT status FROM machines WHERE peerip='10.0.0.1'"
            << "0";
    }
}

void TestDatabase::inventoryStatementsAccepted()
{
    QFETCH(QString, driver);
    QFETCH(QString, statement);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    SKIP_WITHOUT_PG(driver);
    const QSqlDatabase db = database(driver);
    // Each part runs as its own exec, so one call never carries two statements.
    for (const QString &part : statement.split(QLatin1Char('\n'))) {
        QSqlQuery query(db);
        QVERIFY2(query.exec(part), qPrintable(part));
    }
    QSqlQuery query(db);
    QVERIFY(query.exec(check));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), expected);
    // Clears every table these rows write, whatever the row; results of these deletes are not
    // checked.
    for (const char *table : {"aggregate_values", "drives", "os_details", "memories", "monitorings",
                              "alarms", "machines"})
        query.exec(QStringLiteral("DELETE FROM ") + QLatin1String(table));
}

// A wrong password must fail cleanly and leave no registered connection behind.
void TestDatabase::openFailures()
{
    if (!pgReady)
        QSKIP("PostgreSQL not available");
    DatabaseConnection connection;
    connection.setPort(pg.port());
    // "wrong" is the password argument; the last argument is the connection name.
    QVERIFY(!connection.openNamed(QStringLiteral("QPSQL"), pg.host(), pg.userName(),
                                  QStringLiteral("wrong"), pg.databaseName(),
                                  QStringLiteral("wrongpw")));
    // The text is the server's own message, so the error must carry the driver's text through.
    QVERIFY2(connection.lastErrorText().contains(QLatin1String("password authentication failed")),
             qPrintable(connection.lastErrorText()));
    connection.closeAndRemove();
    // Shows closeAndRemove unregistered the name even though the open failed.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("wrongpw")));
}

// The SQLite driver creates a missing file on open; this checks the connection refuses instead.
void TestDatabase::missingSqliteFileIsNotCreated()
{
    QTemporaryDir dir;
    DatabaseConnection connection;
    // The relative file name is resolved against this directory, as the full path in the error
    // text shows.
    connection.setBaseDir(dir.path());
    QVERIFY(!connection.openDefault(QStringLiteral("QSQLITE"), QString(), QString(), QString(),
                                    QStringLiteral("absent.sqlite")));
    QVERIFY(connection.lastErrorText().contains(dir.filePath(QStringLiteral("absent.sqlite"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("absent.sqlite"))));
}

// Runs a whole server, cuts its database away and back, and expects a log line for each state
// while its thread keeps running.
void TestDatabase::checkDbWhileClusterStopped()
{
    if (!pgReady)
        QSKIP("PostgreSQL not available");
    QTemporaryDir dir;
    // Combines the cluster's connection settings with lines for a free listening port.
    QVERIFY(ServerProcess::writeServerIni(dir.path(),
                                          pg.serverIniLines() + ServerProcess::freePortLines()));

    QStringList messages;
    auto *server = new MasterServer(dir.path());
    ServerRunner runner(server);
    // Queued, so each message is appended on the test thread while QTRY_ pumps its event loop, not
    // from the server's thread.
    connect(
        server, &MasterServer::writeUILog, this,
        [&messages](const QString &msg) { messages << msg; }, Qt::QueuedConnection);
    runner.start();
    // Waits for the startup log line before touching the cluster.
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("Kelvarix Server is running .....")),
                             30000);

    QVERIFY2(pg.stop(), qPrintable(pg.errorText()));
    // Queued so that checkDB runs in the server's own thread.
    QMetaObject::invokeMethod(server, "checkDB", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("Connection to DB failed")), 30000);
    // A failed check must leave the server thread alive.
    QVERIFY(runner.serverThread()->isRunning());

    QVERIFY2(pg.restart(), qPrintable(pg.errorText()));
    // After the restart, the same check must report success.
    QMetaObject::invokeMethod(server, "checkDB", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("Connection to DB successful")),
                             30000);
    // Only the temporary connection came and went; the default one stays registered.
    QCOMPARE(messages.count(QStringLiteral("Connection to DB failed")), 1);
}

// A QCoreApplication without GUI; its event loop delivers the queued calls and signals of the last
// test.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
