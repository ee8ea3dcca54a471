/*
 * Exercises the manager command-line tool end to end against a PostgreSQL test cluster. Before
 * each test, init() empties and reseeds the tables. Commands then run in-process through tool(),
 * which captures the ManagerTool exit code and both text streams, and rows() checks what the
 * database holds afterwards. Every command shares one temporary configuration directory whose
 * Server.ini is written once in initTestCase(); tests that need a broken or embedded database pass
 * their own directory instead. The last test starts the real server and a separate listener
 * process, so requests, notices and uploads cross real sockets.
 */
#include "managertool.h"
#include "pgcluster.h"
#include "serverprocess.h"
#include "servertestdatabase.h"
#include "testports.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

// The manager tool against a real PostgreSQL database and, for requests and notices, the
// real server program. Commands run in-process through ManagerTool; the notice listener
// runs as the real program, as a script would start it.
class TestManagerTool : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void listsMachines();
    void createsJobsAndAssignments_data();
    void createsJobsAndAssignments();
    void assignsAndWaitsForResults();
    void unknownNamesWriteNothing_data();
    void unknownNamesWriteNothing();
    void unreachableDatabase_data();
    void unreachableDatabase();
    void reenrolsTrustedMachines_data();
    void reenrolsTrustedMachines();
    void requestsReachTheServerAndNoticesArePrinted();

private:
    // Outcome of one in-process tool run: the value returned by ManagerTool::run and everything
    // written to its output and error streams.
    struct Result {
        int code;
        QString out;
        QString err;
    };
    // Runs the tool with --config-dir prepended; an empty configDir selects the shared
    // configuration directory.
    Result tool(const QStringList &arguments, const QString &configDir = QString());
    // Rows of a query on the test cluster, or on an SQLite file when one is given.
    QList<QVariantMap> rows(const QString &sql, const QString &sqliteFile = QString());
    // Runs a statement as the cluster's superuser and marks the current test failed with the
    // cluster's error text when it does not succeed.
    void exec(const QString &sql);
    // Statements on an SQLite file, one at a time; false with the reason in error.
    static bool execSqlite(const QString &file, const QStringList &statements, QString *error);

    // Test cluster shared by every test; init() truncates and reseeds its tables before each one.
    PgCluster pg;
    // Holds the shared Server.ini; in the last test the server also stores uploaded installers
    // below it.
    QTemporaryDir config;
};

namespace
{

// Fixed creation and update time for seeded rows, so listings that print it can be compared
// exactly; the tool prints it back in ISO form with a T separator.
const QString kTimestamp = QStringLiteral("2026-01-02 03:04:05");

QStringList lines(const QString &text)
{
    // Empty lines are dropped, so the trailing newline of the tool's output adds no entry to a
    // compared list.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TestManagerTool::Result TestManagerTool::tool(const QStringList &arguments,
                                              const QString &configDir)
{
    QString out;
    QString err;
    int code = 0;
    {
        // The streams and the tool live in this inner scope so the streams are destroyed, flushing
        // into out and err, before the strings are copied into the result.
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        ManagerTool manager(outStream, errStream);
        // The caller's arguments follow the prepended option, so tool({"machines"}) runs as
        // --config-dir <shared path> machines.
        code = manager.run(QStringList{QStringLiteral("--config-dir"),
                                       configDir.isEmpty() ? config.path() : configDir} +
                           arguments);
    }
    return {code, out, err};
}

void TestManagerTool::exec(const QString &sql)
{
    QVERIFY2(pg.execAsSuperUser(sql), qPrintable(pg.errorText()));
}

QList<QVariantMap> TestManagerTool::rows(const QString &sql, const QString &sqliteFile)
{
    QList<QVariantMap> result;
    {
        // A fixed connection name is added and removed on every call. The inner scope destroys db
        // and query before removeDatabase, which otherwise complains that the connection is still
        // in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(
            sqliteFile.isEmpty() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
            QStringLiteral("check"));
        if (sqliteFile.isEmpty()) {
            db.setHostName(pg.host());
            db.setPort(pg.port());
            db.setUserName(pg.userName());
            db.setPassword(pg.password());
            db.setDatabaseName(pg.databaseName());
        } else {
            db.setDatabaseName(sqliteFile);
        }
        // If the connection does not open, or the query fails, no row is read and the result is
        // empty, so callers comparing counts see zero.
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(sql);
            while (query.next()) {
                QVariantMap row;
                const QSqlRecord record = query.record();
                // Field names are lowercased so PostgreSQL and SQLite rows are read with the same
                // keys; for example, a scheduleType column is looked up as scheduletype.
                for (int i = 0; i < record.count(); ++i)
                    row.insert(record.fieldName(i).toLower(), record.value(i));
                result.append(row);
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

bool TestManagerTool::execSqlite(const QString &file, const QStringList &statements, QString *error)
{
    // done stays true only while the file opens and each statement succeeds. The loop stops at the
    // first failure, so later statements never run.
    bool done = true;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqlite-exec"));
        db.setDatabaseName(file);
        done = db.open();
        // The query is created even when opening failed; the loop then breaks before executing
        // anything.
        QSqlQuery query(db);
        for (const QString &statement : statements) {
            if (!done)
                break;
            done = query.exec(statement);
            // The failing statement is put in front of the driver's message, so the reason names
            // which statement was refused.
            if (!done)
                *error = statement + QStringLiteral(": ") + query.lastError().text();
        }
        // An open failure replaces error with the connection's own message. An empty statement
        // list on a file that opens returns true and leaves error untouched.
        if (!db.isOpen())
            *error = db.lastError().text();
    }
    // Called after the scope has destroyed db and query, for the same reason as in rows().
    QSqlDatabase::removeDatabase(QStringLiteral("sqlite-exec"));
    return done;
}

void TestManagerTool::initTestCase()
{
    KELVARIX_REQUIRE_PG(pg);
    QVERIFY(config.isValid());
    // The cluster's connection lines and the port lines go into one Server.ini in config.path().
    // This same directory is given to the in-process tool and to ServerProcess.
    QVERIFY(ServerProcess::writeServerIni(config.path(),
                                          pg.serverIniLines() + ServerProcess::freePortLines()));
}

void TestManagerTool::init()
{
    // RESTART IDENTITY resets the sequences, so ids created by a test start at 1. The expected
    // "job 1", "assignment 1" and "application 1" lines rely on this.
    exec(QStringLiteral("TRUNCATE users, machines, jobs, job_machines, job_groups, applications, "
                        "discoveries, os_details, monitorings RESTART IDENTITY"));
    // The administrator every request and job is made for, as the configuration run creates it.
    exec(QStringLiteral(
        "INSERT INTO users (id, username) OVERRIDING SYSTEM VALUE VALUES (1, 'admin'), "
        "(2, 'second')"));
    // Machines as the server registers them; one name needs escaping. Loopback addresses
    // only: the server sends wake-ups to machines whose agents wait for them.
    exec(QStringLiteral("INSERT INTO machines (id, name, peerip, port, agentType, status, uuid, "
                        "created_at, updated_at) OVERRIDING SYSTEM VALUE VALUES "
                        "(1, 'pc-01', '127.0.0.1', 0, 0, 1, 1, '%1', '%1'), "
                        "(2, 'O''Brien''s PC', '127.0.0.2', 6800, 1, 0, 2, '%1', '%1')")
             .arg(kTimestamp));
    // Application 7 gives deployment jobs a known id; unknownNamesWriteNothing expects exactly
    // this one row to remain after each refused command.
    exec(QStringLiteral("INSERT INTO applications (id, name, fileName, execName) VALUES "
                        "(7, 'editor', 'editor.zip', 'setup.sh')"));
}

void TestManagerTool::listsMachines()
{
    const Result list = tool({QStringLiteral("machines")});
    QCOMPARE(list.code, int(ManagerTool::Ok));
    // Machine 1 has agentType 0 and status 1, listed as polls and online; machine 2 has agentType
    // 1 and status 0, listed as woken and offline. The second name keeps both apostrophes in the
    // listing.
    QCOMPARE(
        lines(list.out),
        QStringList({QStringLiteral("id\tname\taddress\tport\tmode\tstatus\tlast_registration"),
                     QStringLiteral("1\tpc-01\t127.0.0.1\t0\tpolls\tonline\t2026-01-02T03:04:05"),
                     QStringLiteral("2\tO'Brien's PC\t127.0.0.2\t6800\twoken\toffline\t"
                                    "2026-01-02T03:04:05")}));
    QVERIFY(list.err.isEmpty());

    // A machine by its name, apostrophes and all, with what its agent reported so far.
    exec(QStringLiteral(
        "INSERT INTO os_details (OS_Caption, OS_Version, OS_Architecture, name, mid) "
        "VALUES ('Debian GNU/Linux 12', '6.1', 'x86_64', 'obrien', 2)"));
    // Two monitoring rows five minutes apart: the count covers both, while only the later row's
    // values must be shown as the latest.
    exec(QStringLiteral("INSERT INTO monitorings (mid, created_at, cpuUsagePercentage, "
                        "memoryUsagePercentage, numberOfProcess, numberOfThread, "
                        "diskUsagePercentage, netAdapterUsagePercentage, battery) VALUES "
                        "(2, '%1', '5', '40', '120', '300', '61', '0', '0'), "
                        "(2, '2026-01-02 03:09:05', '7', '41', '121', '301', '62', '0', '0')")
             .arg(kTimestamp));
    // Looked up by its name rather than its id.
    const Result shown = tool({QStringLiteral("machine"), QStringLiteral("O'Brien's PC")});
    QCOMPARE(shown.code, int(ManagerTool::Ok));
    const QStringList text = lines(shown.out);
    QCOMPARE(text.value(0), QStringLiteral("Machine: 2"));
    QVERIFY(text.contains(QStringLiteral("Status: offline")));
    QVERIFY(text.contains(QStringLiteral("Operating system: Debian GNU/Linux 12")));
    QVERIFY(text.contains(QStringLiteral("Packages: 0")));
    QVERIFY(text.contains(QStringLiteral("Monitoring rows: 2")));
    // Every figure comes from the later row: 7, 41, 121, 301 and 62.
    QVERIFY2(text.contains(QStringLiteral("Latest monitoring: 2026-01-02T03:09:05 cpu 7%, memory "
                                          "41%, 121 processes, 301 threads, disk 62%, network "
                                          "0%, battery 0")),
             qPrintable(shown.out));
}

void TestManagerTool::createsJobsAndAssignments_data()
{
    // Each row pairs add-job arguments with the jobs columns they must produce. prm3 carries
    // command text or inventory section flags; machines lists the ids expected in assignment
    // order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("prm");
    QTest::addColumn<int>("prm2");
    QTest::addColumn<QString>("prm3");
    QTest::addColumn<int>("scheduleType");
    QTest::addColumn<QString>("scheduleDate"); // empty: not compared
    QTest::addColumn<int>("scheduleCount");
    QTest::addColumn<QList<int>>("machines");

    // A bare command with no --schedule stores scheduleType 5 and prm3 as ten "1" flags, one per
    // section.
    QTest::addRow("inventory of every section, immediately")
        << QStringList{QStringLiteral("--cmd"), QStringLiteral("inventory"), QStringLiteral("1")}
        << 2 << 0 << 0 << QStringLiteral("1111111111") << 5 << QString() << 0 << QList<int>{1};
    // The command text is stored exactly as given, doubled quote included. Machines may be given
    // by id or by name, and --every lands in scheduleCount.
    QTest::addRow("command line every 5 minutes on two machines")
        << QStringList{QStringLiteral("--cmd"),      QStringLiteral("command-line"),
                       QStringLiteral("--text"),     QStringLiteral("echo 'it''s'"),
                       QStringLiteral("--schedule"), QStringLiteral("minutes"),
                       QStringLiteral("--every"),    QStringLiteral("5"),
                       QStringLiteral("--date"),     QStringLiteral("2026-03-04 05:06:07"),
                       QStringLiteral("1"),          QStringLiteral("O'Brien's PC")}
        << 4 << 0 << 0 << QStringLiteral("echo 'it''s'") << 0
        << QStringLiteral("2026-03-04T05:06:07") << 5 << QList<int>{1, 2};
    // --prm2 goes straight into the prm2 column, and the schedule name "online" stores type 6.
    QTest::addRow("cpu rule above 80 percent once online")
        << QStringList{QStringLiteral("--cmd"),      QStringLiteral("cpu-rule"),
                       QStringLiteral("--prm2"),     QStringLiteral("80"),
                       QStringLiteral("--schedule"), QStringLiteral("online"),
                       QStringLiteral("2")}
        << 22 << 0 << 80 << QString() << 6 << QString() << 0 << QList<int>{2};
    // The +1h date depends on the clock, so only its validity is checked. The application id lands
    // in prm2 and --prm in prm.
    QTest::addRow("deployment waiting for the installer, once in an hour")
        << QStringList{QStringLiteral("--cmd"),         QStringLiteral("deploy-with-switches"),
                       QStringLiteral("--application"), QStringLiteral("7"),
                       QStringLiteral("--prm"),         QStringLiteral("1"),
                       QStringLiteral("--text"),        QStringLiteral("--quiet"),
                       QStringLiteral("--schedule"),    QStringLiteral("once"),
                       QStringLiteral("--date=+1h"),    QStringLiteral("1")}
        << 19 << 1 << 7 << QStringLiteral("--quiet") << 7 << QString() << 0 << QList<int>{1};
    // A numeric --cmd and a numeric --schedule are stored as given, and a job naming no machine is
    // still created, with no assignment.
    QTest::addRow("unnamed code for every new machine, no machine yet")
        << QStringList{QStringLiteral("--cmd"), QStringLiteral("99"), QStringLiteral("--schedule"),
                       QStringLiteral("8")}
        << 99 << 0 << 0 << QString() << 8 << QString() << 0 << QList<int>{};
}

void TestManagerTool::createsJobsAndAssignments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, cmd);
    QFETCH(int, prm);
    QFETCH(int, prm2);
    QFETCH(QString, prm3);
    QFETCH(int, scheduleType);
    QFETCH(QString, scheduleDate);
    QFETCH(int, scheduleCount);
    QFETCH(QList<int>, machines);

    // init() empties the tables before each row, so the job is always id 1 and assignments are
    // numbered from 1 in the order the machines were given.
    const Result created = tool(QStringList{QStringLiteral("add-job")} + arguments);
    QCOMPARE(created.code, int(ManagerTool::Ok));
    QStringList expected{QStringLiteral("job 1")};
    for (int i = 0; i < machines.size(); ++i)
        expected << QStringLiteral("assignment %1 machine %2").arg(i + 1).arg(machines.at(i));
    QCOMPARE(lines(created.out), expected);

    const QList<QVariantMap> jobs = rows(QStringLiteral("SELECT * FROM jobs"));
    QCOMPARE(jobs.size(), 1);
    const QVariantMap &job = jobs.first();
    // Without --user, the creator is administrator 1.
    QCOMPARE(job.value(QStringLiteral("creator")).toInt(), 1);
    QCOMPARE(job.value(QStringLiteral("cmd")).toInt(), cmd);
    QCOMPARE(job.value(QStringLiteral("prm")).toInt(), prm);
    QCOMPARE(job.value(QStringLiteral("prm2")).toInt(), prm2);
    QCOMPARE(job.value(QStringLiteral("prm3")).toString(), prm3);
    QCOMPARE(job.value(QStringLiteral("scheduletype")).toInt(), scheduleType);
    QCOMPARE(job.value(QStringLiteral("schedulecount")).toInt(), scheduleCount);
    const QDateTime date = job.value(QStringLiteral("scheduledate")).toDateTime();
    // Every job gets a valid schedule date, including one that runs immediately.
    QVERIFY(date.isValid());
    if (!scheduleDate.isEmpty())
        QCOMPARE(date.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")), scheduleDate);

    // What the scheduler dispatches: one waiting, pending row per machine, owned by the creator.
    const QList<QVariantMap> assigned =
        rows(QStringLiteral("SELECT * FROM job_machines ORDER BY id"));
    QCOMPARE(assigned.size(), machines.size());
    for (int i = 0; i < machines.size(); ++i) {
        QCOMPARE(assigned.at(i).value(QStringLiteral("machine")).toInt(), machines.at(i));
        QCOMPARE(assigned.at(i).value(QStringLiteral("job")).toInt(), 1);
        QCOMPARE(assigned.at(i).value(QStringLiteral("creator")).toInt(), 1);
        // Fresh assignments carry active 0 and status 235 on every row.
        QCOMPARE(assigned.at(i).value(QStringLiteral("active")).toInt(), 0);
        QCOMPARE(assigned.at(i).value(QStringLiteral("status")).toInt(), 235);
    }
}

void TestManagerTool::assignsAndWaitsForResults()
{
    // --user comes before the command name and makes administrator 2 the job's creator.
    const Result created =
        tool({QStringLiteral("--user"), QStringLiteral("2"), QStringLiteral("add-job"),
              QStringLiteral("--cmd"), QStringLiteral("command-line"), QStringLiteral("--text"),
              QStringLiteral("uptime"), QStringLiteral("1")});
    QCOMPARE(created.code, int(ManagerTool::Ok));
    // Assigned later, by whoever runs the tool: the row still belongs to the job's creator.
    const Result assigned =
        tool({QStringLiteral("assign"), QStringLiteral("1"), QStringLiteral("2")});
    // Assignment ids continue across commands: add-job made assignment 1, so this one is
    // assignment 2.
    QCOMPARE(assigned.code, int(ManagerTool::Ok));
    QCOMPARE(lines(assigned.out),
             QStringList({QStringLiteral("job 1"), QStringLiteral("assignment 2 machine 2")}));
    // Read from the table, since the assign output does not show the creator.
    QCOMPARE(rows(QStringLiteral("SELECT creator FROM job_machines WHERE id=2"))
                 .value(0)
                 .value(QStringLiteral("creator"))
                 .toInt(),
             2);

    // Still pending: the wait ends at its time-out with a failure.
    Result waited = tool({QStringLiteral("wait-job"), QStringLiteral("1"),
                          QStringLiteral("--timeout"), QStringLiteral("0")});
    // A timeout of 0 makes the wait give up at once instead of blocking the test.
    QCOMPARE(waited.code, int(ManagerTool::Failed));
    QVERIFY2(waited.err.contains(QStringLiteral("no result from every machine")),
             qPrintable(waited.err));

    // Machine 1 finishes with status 236 and a report, machine 2 with status 237 and an empty
    // report; the listing below shows these as succeeded and failed.
    exec(QStringLiteral("UPDATE job_machines SET active=2, status=236, reportData='up 3 days', "
                        "updated_at='%1' WHERE id=1")
             .arg(kTimestamp));
    // updated_at is left unset for row 2, so its output line is checked only by prefix.
    exec(QStringLiteral("UPDATE job_machines SET active=2, status=237, reportData='' WHERE id=2"));
    // Every row is finished, so the wait returns without a timeout, yet one failed row still makes
    // the result Failed.
    waited = tool({QStringLiteral("wait-job"), QStringLiteral("1")});
    QCOMPARE(waited.code, int(ManagerTool::Failed));
    // The third expected line is copied from the output itself. The comparison therefore checks
    // the header, the first row and that there are exactly three lines.
    QCOMPARE(
        lines(waited.out),
        QStringList({QStringLiteral("assignment\tmachine\tname\tactive\tstatus\tupdated\treport"),
                     QStringLiteral("1\t1\tpc-01\tfinished\tsucceeded\t2026-01-02T03:04:05\tup "
                                    "3 days"),
                     lines(waited.out).value(2)}));
    QVERIFY(lines(waited.out)
                .value(2)
                .startsWith(QStringLiteral("2\t2\tO'Brien's PC\tfinished\tfailed\t")));
    QVERIFY(waited.err.contains(QStringLiteral("did not succeed")));

    // Once both rows carry status 236, the same wait succeeds.
    exec(QStringLiteral("UPDATE job_machines SET status=236 WHERE id=2"));
    QCOMPARE(tool({QStringLiteral("wait-job"), QStringLiteral("1")}).code, int(ManagerTool::Ok));
    const Result report = tool({QStringLiteral("report"), QStringLiteral("1")});
    // The stored report text comes back exactly, followed by one newline.
    QCOMPARE(report.out, QStringLiteral("up 3 days\n"));
}

void TestManagerTool::unknownNamesWriteNothing_data()
{
    // Each case must be refused before anything is written: code is the expected exit value and
    // message a fragment of the error text.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // A numeric machine argument that matches no id is reported with the argument quoted.
    QTest::addRow("job for an unknown machine id")
        << QStringList{QStringLiteral("add-job"), QStringLiteral("--cmd"),
                       QStringLiteral("inventory"), QStringLiteral("1"), QStringLiteral("99")}
        << int(ManagerTool::NotFound) << QStringLiteral("no machine \"99\"");
    QTest::addRow("job for an unknown machine name")
        << QStringList{QStringLiteral("add-job"), QStringLiteral("--cmd"),
                       QStringLiteral("inventory"), QStringLiteral("nobody's")}
        << int(ManagerTool::NotFound) << QStringLiteral("no machine \"nobody's\"");
    QTest::addRow("assignment of an unknown job")
        << QStringList{QStringLiteral("assign"), QStringLiteral("42"), QStringLiteral("1")}
        << int(ManagerTool::NotFound) << QStringLiteral("no job with id 42");
    QTest::addRow("deployment of an unknown application")
        << QStringList{QStringLiteral("add-job"), QStringLiteral("--cmd"),
                       QStringLiteral("deploy"),  QStringLiteral("--application"),
                       QStringLiteral("9"),       QStringLiteral("1")}
        << int(ManagerTool::NotFound) << QStringLiteral("no application with id 9");
    // A --user naming no users row is refused even though the machine exists.
    QTest::addRow("job of an unknown administrator")
        << QStringList{QStringLiteral("--user"),    QStringLiteral("5"),
                       QStringLiteral("add-job"),   QStringLiteral("--cmd"),
                       QStringLiteral("inventory"), QStringLiteral("1")}
        << int(ManagerTool::NotFound) << QStringLiteral("no administrator (users row) with id 5");
    QTest::addRow("inventory of an unknown machine")
        << QStringList{QStringLiteral("machine"), QStringLiteral("99")}
        << int(ManagerTool::NotFound) << QStringLiteral("no machine \"99\"");
    QTest::addRow("removal of an unknown application")
        << QStringList{QStringLiteral("delete-application"), QStringLiteral("9")}
        << int(ManagerTool::NotFound) << QStringLiteral("no application with id 9");
    QTest::addRow("unknown command name")
        << QStringList{QStringLiteral("add-job"), QStringLiteral("--cmd"), QStringLiteral("reboot"),
                       QStringLiteral("1")}
        << int(ManagerTool::Usage) << QStringLiteral("unknown command \"reboot\"");
    // For command 2, --text must be section flags; "all" is a usage error.
    QTest::addRow("inventory text that is no section flags")
        << QStringList{QStringLiteral("add-job"), QStringLiteral("--cmd"), QStringLiteral("2"),
                       QStringLiteral("--text"),  QStringLiteral("all"),   QStringLiteral("1")}
        << int(ManagerTool::Usage) << QStringLiteral("one \"1\" or \"0\" per section");
    // 256 is one past the range the message names, so it is refused as usage.
    QTest::addRow("application id beyond the 8-bit flag")
        << QStringList{QStringLiteral("add-job"),  QStringLiteral("--cmd"),
                       QStringLiteral("undeploy"), QStringLiteral("--application"),
                       QStringLiteral("256"),      QStringLiteral("1")}
        << int(ManagerTool::Usage)
        << QStringLiteral("--application takes a whole number from 1 to 255");
}

void TestManagerTool::unknownNamesWriteNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Result result = tool(arguments);
    QCOMPARE(result.code, code);
    // Every error line starts with the program's own prefix.
    QVERIFY2(result.err.startsWith(QStringLiteral("kelvarix-manager: ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
    QCOMPARE(rows(QStringLiteral("SELECT id FROM jobs")).size(), 0);
    QCOMPARE(rows(QStringLiteral("SELECT id FROM job_machines")).size(), 0);
    // applications still holds only init()'s row 7, so the refused removal deleted nothing.
    QCOMPARE(rows(QStringLiteral("SELECT id FROM applications")).size(), 1);
}

void TestManagerTool::unreachableDatabase_data()
{
    // Each case gives the Server.ini lines, or none at all, and a fragment of the expected error.
    QTest::addColumn<QStringList>("iniLines");
    QTest::addColumn<QString>("message");

    QTest::addRow("wrong password") << pg.serverIniLines(QStringLiteral("not-the-password"))
                                    << QStringLiteral("password authentication failed");
    // The port line is rewritten to a port from freeTcpPort(), where no database server listens,
    // so the connection is refused.
    QStringList stopped = pg.serverIniLines();
    stopped.replaceInStrings(QRegularExpression(QStringLiteral("^dbPort=.*")),
                             QStringLiteral("dbPort=%1").arg(freeTcpPort()));
    QTest::addRow("no database server at the port")
        << stopped << QStringLiteral("Connection refused");
    // An SQLite configuration naming a file that does not exist in the fresh directory.
    QTest::addRow("missing embedded database")
        << QStringList{QStringLiteral("dbType=QSQLITE"), QStringLiteral("dbName=missing.sqlite")}
        << QStringLiteral("Database file not found");
    // An empty list means no Server.ini is written at all.
    QTest::addRow("no Server.ini") << QStringList() << QStringLiteral("cannot read");
}

void TestManagerTool::unreachableDatabase()
{
    QFETCH(QStringList, iniLines);
    QFETCH(QString, message);
    // A fresh directory per case keeps the shared configuration untouched.
    QTemporaryDir dir;
    if (!iniLines.isEmpty())
        QVERIFY(ServerProcess::writeServerIni(dir.path(), iniLines));
    const Result result = tool({QStringLiteral("machines")}, dir.path());
    QCOMPARE(result.code, int(ManagerTool::DatabaseUnreachable));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // The "cannot open the " wording is expected only when a Server.ini exists; without one, only
    // the "cannot read" fragment is checked.
    if (!iniLines.isEmpty())
        QVERIFY2(result.err.contains(QStringLiteral("cannot open the ")), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

void TestManagerTool::reenrolsTrustedMachines_data()
{
    // The same checks run once on the cluster and once on an SQLite file, covering credential
    // handling on both database types.
    QTest::addColumn<bool>("sqlite");
    QTest::addRow("postgresql") << false;
    QTest::addRow("embedded sqlite") << true;
}

void TestManagerTool::reenrolsTrustedMachines()
{
    QFETCH(bool, sqlite);
    // The cluster's machines from init(), or the same ones in an embedded database file.
    QTemporaryDir sqliteDir;
    // An empty sqliteFile makes rows() query the cluster.
    const QString sqliteFile =
        sqlite ? sqliteDir.filePath(QStringLiteral("zvndb.sqlite")) : QString();
    // For SQLite, Server.ini is written in the same directory as the database file, and dbName
    // names that file without a path.
    const QString configDir = sqlite ? sqliteDir.path() : config.path();
    // The database's complaint, or nothing when every statement ran.
    const auto run = [&](const QStringList &statements) {
        QString error;
        if (sqlite) {
            // execSqlite can fail without filling error, so an empty reason is replaced; callers
            // detect failure only by a non-empty string.
            if (!execSqlite(sqliteFile, statements, &error) && error.isEmpty())
                error = QStringLiteral("failed");
            return error;
        }
        // On the cluster, the first failing statement stops the list and its error text is
        // returned.
        for (const QString &statement : statements)
            if (!pg.execAsSuperUser(statement))
                return pg.errorText();
        return error;
    };
    // The embedded database starts without rows, so it is created and given the same two machine
    // ids and names that init() puts on the cluster.
    if (sqlite) {
        QString error;
        QVERIFY2(ServerTestDatabase::createSqliteFile(sqliteFile, &error), qPrintable(error));
        QVERIFY(ServerProcess::writeServerIni(
            configDir, {QStringLiteral("dbType=QSQLITE"), QStringLiteral("dbName=zvndb.sqlite")}));
        const QString refused = run({QStringLiteral(
            "INSERT INTO machines (id, name, peerip) VALUES (1, 'pc-01', '127.0.0.1'), "
            "(2, 'O''Brien''s PC', '127.0.0.2')")});
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
    }
    const auto enrolledMachines = [&]() {
        QList<int> ids;
        for (const QVariantMap &row :
             rows(QStringLiteral("SELECT machine FROM machine_credentials ORDER BY machine"),
                  sqliteFile))
            ids.append(row.value(QStringLiteral("machine")).toInt());
        return ids;
    };
    const auto shown = [&](const QString &machine) {
        return lines(tool({QStringLiteral("machine"), machine}, configDir).out);
    };

    // Two credentials: machine 1 enrolled at the fixed timestamp, machine 2 at a later time.
    QString refused = run({QStringLiteral("INSERT INTO machine_credentials (machine, credential, "
                                          "created_at) VALUES (1, 'salt$hash-1', '%1'), "
                                          "(2, 'salt$hash-2', '2026-02-03 04:05:06')")
                               .arg(kTimestamp)});
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    // The enrolment time shown is the created_at of machine 1's credential row.
    QVERIFY(shown(QStringLiteral("pc-01"))
                .contains(QStringLiteral("Trusted: enrolled "
                                         "2026-01-02T03:04:05")));

    Result result = tool({QStringLiteral("reenrol"), QStringLiteral("pc-01")}, configDir);
    QCOMPARE(result.code, int(ManagerTool::Ok));
    QCOMPARE(result.out,
             QStringLiteral("Machine 1 (pc-01) may enrol again with the enrolment secret\n"));
    QVERIFY(result.err.isEmpty());
    // Only machine 1's credential row was removed.
    QCOMPARE(enrolledMachines(), QList<int>{2});
    QVERIFY(shown(QStringLiteral("1")).contains(QStringLiteral("Trusted: not enrolled")));

    // Again: nothing left to remove is no failure, and the other machine keeps its row.
    result = tool({QStringLiteral("reenrol"), QStringLiteral("1")}, configDir);
    QCOMPARE(result.code, int(ManagerTool::Ok));
    QCOMPARE(result.out, QStringLiteral("Machine 1 (pc-01) is not enrolled on the trusted link; "
                                        "nothing changed\n"));
    // An unknown machine is NotFound and leaves machine 2's credential in place.
    result = tool({QStringLiteral("reenrol"), QStringLiteral("99")}, configDir);
    QCOMPARE(result.code, int(ManagerTool::NotFound));
    QVERIFY2(result.err.contains(QStringLiteral("no machine \"99\"")), qPrintable(result.err));
    QCOMPARE(enrolledMachines(), QList<int>{2});

    // A database made before trusted agents has no credentials table: no machine is
    // enrolled, and removing a credential has nothing to do.
    refused = run({QStringLiteral("ALTER TABLE machine_credentials RENAME TO "
                                  "machine_credentials_aside")});
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    // The guard renames the table back and empties it when the function returns, even after a
    // failed check. The cluster keeps machine_credentials between tests, since init() does not
    // truncate it.
    const auto restore = qScopeGuard([&]() {
        run({QStringLiteral("ALTER TABLE machine_credentials_aside RENAME TO "
                            "machine_credentials"),
             QStringLiteral("DELETE FROM machine_credentials")});
    });
    // Machine 2 shows as not enrolled although its credential row still exists in the renamed
    // table.
    QVERIFY(shown(QStringLiteral("O'Brien's PC"))
                .contains(QStringLiteral("Trusted: not "
                                         "enrolled")));
    // Reenrolment reports that nothing changed and writes no error, rather than failing on the
    // missing table.
    result = tool({QStringLiteral("reenrol"), QStringLiteral("O'Brien's PC")}, configDir);
    QCOMPARE(result.code, int(ManagerTool::Ok));
    QCOMPARE(result.out, QStringLiteral("Machine 2 (O'Brien's PC) is not enrolled on the "
                                        "trusted link; nothing changed\n"));
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
}

void TestManagerTool::requestsReachTheServerAndNoticesArePrinted()
{
    // Nothing listens yet: the request is not delivered, and says so.
    Result result = tool({QStringLiteral("hello")});
    QCOMPARE(result.code, int(ManagerTool::ServerUnreachable));
    QVERIFY2(result.err.contains(QStringLiteral("cannot reach the server at 127.0.0.1:")),
             qPrintable(result.err));

    // The server reads the same configuration directory, so it uses the same cluster and listens
    // where the tool connects.
    ServerProcess server(config.path());
    QVERIFY(server.start());
    QVERIFY(server.waitForMessage(QStringLiteral("Kelvarix Server is running .....")));

    // An immediate job for a machine that is offline: the job check closes it and tells
    // the managers present.
    QCOMPARE(tool({QStringLiteral("add-job"), QStringLiteral("--cmd"), QStringLiteral("inventory"),
                   QStringLiteral("2")})
                 .code,
             int(ManagerTool::Ok));

    // The server prints this line for each request it receives; counting it shows when the
    // listener's hello has been handled.
    const QString requestLine = QStringLiteral("Receive request from: 127.0.0.1");
    QProcess listener;
    // The listener runs as a separate process and exits after 2 notices or 120 seconds. The two
    // notices expected below are the job result and the application removal.
    listener.start(QStringLiteral(MANAGER_PROGRAM),
                   {QStringLiteral("--config-dir"), config.path(), QStringLiteral("listen"),
                    QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--timeout"),
                    QStringLiteral("120")});
    QVERIFY(listener.waitForStarted(10000));
    QByteArray listenerErrors;
    // Standard error is accumulated across polls, since each read returns only new bytes. The
    // listener reports its progress there, keeping standard output for notices.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (listenerErrors += listener.readAllStandardError()).contains("listening for notices"),
        listenerErrors.constData(), 30000);
    QVERIFY2(listenerErrors.contains("sent 10 ManagerHello to 127.0.0.1:"),
             listenerErrors.constData());
    // The listener's presence has been handled before the job check is sent.
    QTRY_COMPARE_WITH_TIMEOUT(server.messages().count(requestLine), 1, 20000);

    // This request makes the server run the job check that closes the immediate job for the
    // offline machine.
    result = tool({QStringLiteral("job-check")});
    QCOMPARE(result.code, int(ManagerTool::Ok));
    QVERIFY(result.out.startsWith(QStringLiteral("sent 12 Hello to 127.0.0.1:")));
    // Polled because the server updates the assignment after the tool has returned; status 251 is
    // what the closed assignment must show.
    QTRY_COMPARE_WITH_TIMEOUT(rows(QStringLiteral("SELECT status FROM job_machines WHERE id=1"))
                                  .value(0)
                                  .value(QStringLiteral("status"))
                                  .toInt(),
                              251, 20000);

    // An installer upload lands below the server's upload directory; removing the
    // application removes it again and is announced.
    QTemporaryDir files;
    const QString installer = files.filePath(QStringLiteral("tool.zip"));
    // A 250000-byte file with its first four bytes replaced; after the upload, every byte is
    // compared.
    QByteArray bytes(250000, 'x');
    bytes.replace(0, 4, "PK\x03\x04");
    {
        QFile file(installer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The inner scope closes the file before the tool uploads it.
        file.write(bytes);
    }
    // The running server stores the upload below upload/<name>/ in the configuration directory, as
    // checked below.
    result = tool({QStringLiteral("add-application"), QStringLiteral("--name"),
                   QStringLiteral("tool"), QStringLiteral("--exec"), QStringLiteral("setup.sh"),
                   QStringLiteral("--upload"), installer});
    QCOMPARE(result.code, int(ManagerTool::Ok));
    QCOMPARE(lines(result.out).value(0), QStringLiteral("application 1"));
    const QString stored = config.filePath(QStringLiteral("upload/tool/tool.zip"));
    // The size is polled because the server may still be writing the file after the tool returns.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(stored).size(), qint64(bytes.size()), 20000);
    QFile storedFile(stored);
    QVERIFY(storedFile.open(QIODevice::ReadOnly));
    QCOMPARE(storedFile.readAll(), bytes);

    // Deleting application 1 produces the second notice, which ends the listener's count of 2.
    QCOMPARE(tool({QStringLiteral("delete-application"), QStringLiteral("1")}).code,
             int(ManagerTool::Ok));
    // The listener exits with code 0 once both notices are printed.
    QVERIFY(listener.waitForFinished(30000));
    QCOMPARE(listener.exitCode(), 0);
    const QStringList printed = lines(QString::fromUtf8(listener.readAllStandardOutput()));
    // Only notices on the output, so that a script can read them line by line.
    QCOMPARE(
        printed,
        QStringList({QStringLiteral("14 JobResult agentId=0 reference=0 value=0 flag=0"),
                     QStringLiteral("7 MachinesChanged agentId=0 reference=0 value=0 flag=0")}));
    // The application's whole upload directory is removed, not just the installer file.
    QVERIFY(!QFileInfo::exists(config.filePath(QStringLiteral("upload/tool"))));
    QCOMPARE(rows(QStringLiteral("SELECT id FROM applications WHERE id=1")).size(), 0);
    server.stop();
}

// QTEST_GUILESS_MAIN starts a QCoreApplication, since none of the tests needs a GUI.
QTEST_GUILESS_MAIN(TestManagerTool)
#include "tst_managertool.moc"
