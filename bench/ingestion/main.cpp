// Speed of storing a full inventory document into PostgreSQL, beside storing the same rows
// by hand with multi-row INSERTs and with COPY, in one run against a throwaway cluster. Not part of
// ctest; see README.md.
#include "databaseconnection.h"
#include "documentguard.h"
#include "ingestionworker.h"
#include "inventorydocument.h"
#include "inventorystore.h"
#include "inventorytemplates.h"
#include "parseinventoryxml.h"
#include "pgcluster.h"
#include "pgcopy.h"
#include "sqltext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <functional>

namespace
{

// Documents rotate over kMachines machine ids per measurement, so each one replaces the rows of
// one of five machines.
constexpr int kDefaultDocuments = 10;
constexpr int kDefaultRounds = 5;
constexpr int kMachines = 5;

// Peak resident memory of this process so far, in KiB.
qint64 peakMemoryKiB()
{
    // Linux only; -1 when the file cannot be read or has no VmHWM line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Pairs a table with the section of parsed rows that fills it; the columns must be listed in the
// order the section's values come in.
struct TableRows {
    const char *table;
    const char *columns;
    InventoryTemplates::Section section;
};

// The tables a full document replaces, with the columns their rows fill.
const TableRows kTables[] = {
    {"memories", "memory_id, form, detail, memory_type, size, speed", InventoryTemplates::Memory},
    {"drives", "name, description, filesystem, size, volumeSerialNumber",
     InventoryTemplates::Drives},
    {"cpus",
     "cpu_id, name, manufacturer, description, processorid, architecture, numberofcores, "
     "maxclockspeed",
     InventoryTemplates::Processors},
    {"video_controllers",
     "name,adapterram,acceleratorcapabilities,adapterdactype,driverversion,installeddrivers,"
     "videomode,videoarch,videomemtype",
     InventoryTemplates::Video},
    {"network_adapters",
     "name,adaptertype,manufacturer,macaddress,dhcpenabled,ipaddress,ipsubnet,defaultipgateway,"
     "dhcpserver",
     InventoryTemplates::NetworkAdapters},
    {"softwares", "displayName,publisher,version,installLocation,unistallString",
     InventoryTemplates::RegistrySoftware},
    {"processes", "pid, name, path", InventoryTemplates::Processes},
    {"environment_variables", "name, systemvariable, variablevalue",
     InventoryTemplates::Environment},
    {"os_services", "display_name,name,process_id,path_name,state,start_mode,error_control",
     InventoryTemplates::Services},
    {"printers", "caption,name,status,sharename,portname,network,shared",
     InventoryTemplates::Printers},
    {"start_up_applications", "name,description,command,username,location",
     InventoryTemplates::StartUpApplications},
    {"updates", "name,status,hotfixid,caption,InstalledOn,ServicePackInEffect",
     InventoryTemplates::Updates},
    {"os_users", "caption,domain,fullname,name", InventoryTemplates::Users},
    {"shares", "name,description,caption,path", InventoryTemplates::Shares},
};

// The peers below replace the same rows by hand in one transaction, as a program that knew
// its rows in advance would: what the database alone costs, without reading the document.

void deleteRows(QSqlDatabase db, const TableRows &table, int machineId)
{
    // mid is the machine's column, so only that machine's rows go.
    SqlText(QStringLiteral("DELETE FROM %1 WHERE mid=%2"))
        .fragment(QLatin1String(table.table))
        .number(qint64(machineId))
        .exec(db);
}

// One multi-row INSERT per table.
void insertMultiRow(QSqlDatabase db, int machineId, const QVector<ValueRows> &sections,
                    const QString &timestamp)
{
    // Deletes and inserts of all tables commit together, as one document's replacement.
    db.transaction();
    for (const TableRows &table : kTables) {
        deleteRows(db, table, machineId);
        const ValueRows &rows = sections.at(table.section);
        // An empty section still has its old rows deleted but gets no INSERT, since VALUES needs
        // at least one tuple.
        if (rows.isEmpty())
            continue;
        QStringList tuples;
        for (const QStringList &row : rows) {
            QStringList literals;
            for (const QString &value : row)
                literals << SqlText::literal(value);
            // A row of two values becomes its two literals followed by the machine id and the
            // timestamp twice, for created_at and updated_at.
            tuples << QStringLiteral("(%1, %2, '%3', '%3')")
                          .arg(literals.join(QStringLiteral(", ")))
                          .arg(machineId)
                          .arg(timestamp);
        }
        SqlText(QStringLiteral("INSERT INTO %1 (%2, mid, created_at, updated_at) VALUES %3"))
            .fragment(QLatin1String(table.table))
            .fragment(QLatin1String(table.columns))
            .fragment(tuples.join(QStringLiteral(", ")))
            .exec(db);
    }
    db.commit();
}

// One COPY per table.
bool copyDirectly(QSqlDatabase db, int machineId, const QVector<ValueRows> &sections,
                  const QString &timestamp, QString *error)
{
    db.transaction();
    // The same ending closes every line: a tab, the machine id and the timestamp twice,
    // tab-separated, then the newline that ends a COPY text row.
    const QByteArray tail = '\t' + QByteArray::number(machineId) + '\t' + timestamp.toUtf8() +
                            '\t' + timestamp.toUtf8() + '\n';
    for (const TableRows &table : kTables) {
        deleteRows(db, table, machineId);
        const ValueRows &rows = sections.at(table.section);
        if (rows.isEmpty())
            continue;
        QByteArray data;
        for (const QStringList &row : rows) {
            PgCopy::appendFields(data, row);
            data += tail;
        }
        const QString statement =
            QStringLiteral("COPY %1 (%2, mid, created_at, updated_at) FROM STDIN")
                .arg(QLatin1String(table.table), QLatin1String(table.columns));
        // A refused COPY rolls back the deletes already made and leaves the reason in error.
        if (!PgCopy::copy(db, statement, data, error)) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// Runs work(connection, document index) on workers threads at once, each over a connection of
// its own, as the server's ingestion workers do; the milliseconds per document overall.
double inParallel(const PgCluster &pg, int workers, int documents,
                  const std::function<void(QSqlDatabase, int, int)> &work)
{
    QVector<QThread *> threads;
    QElapsedTimer timer;
    timer.start();
    for (int w = 0; w < workers; ++w) {
        // pg and work are captured by reference; every thread is joined below before they go out
        // of scope.
        threads << QThread::create([&pg, &work, w, workers, documents] {
            // Each thread opens its own named connection, since a Qt database connection may be
            // used only by the thread that made it.
            DatabaseConnection connection;
            connection.setPort(pg.port());
            if (!connection.openNamed(QStringLiteral("QPSQL"), pg.host(), pg.userName(),
                                      pg.password(), pg.databaseName(),
                                      QStringLiteral("worker-%1").arg(w)))
                return;
            // Documents are dealt out in stride: with 3 workers and 10 documents, worker 0 takes
            // 0, 3, 6, 9, worker 1 takes 1, 4, 7, and worker 2 takes 2, 5, 8.
            for (int i = w; i < documents; i += workers)
                work(connection.database(), w, i);
            connection.closeAndRemove();
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    // Wall time from the first start to the last join, over all documents: 10 documents in 250 ms
    // gives 25 ms each.
    return timer.nsecsElapsed() / 1e6 / documents;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // [4, 1, 3] sorts to 1, 3, 4 and gives 3; [4, 1, 3, 2] gives (2 + 3) / 2 = 2.5. Each row holds
    // at least one sample, since rounds is at least 1.
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Inventory ingestion into PostgreSQL"));
    parser.addHelpOption();
    const QCommandLineOption documentsOption(
        QStringLiteral("documents"), QStringLiteral("Documents stored per measurement."),
        QStringLiteral("n"), QString::number(kDefaultDocuments));
    parser.addOption(documentsOption);
    const QCommandLineOption packagesOption(QStringLiteral("packages"),
                                            QStringLiteral("Installed packages in the document."),
                                            QStringLiteral("n"), QStringLiteral("2000"));
    parser.addOption(packagesOption);
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Rounds of measurements (medians)."),
                                          QStringLiteral("n"), QString::number(kDefaultRounds));
    parser.addOption(roundsOption);
    const QCommandLineOption workersOption(
        QStringLiteral("workers"), QStringLiteral("Connections storing at once."),
        QStringLiteral("n"),
        QString::number(IngestionWorker::workerCount(QStringLiteral("QPSQL"))));
    parser.addOption(workersOption);
    parser.process(app);
    // Zero, negative or non-numeric values become 1, so no division by zero documents.
    const int rounds = qMax(1, parser.value(roundsOption).toInt());
    const int workers = qMax(1, parser.value(workersOption).toInt());
    const int documents = qMax(1, parser.value(documentsOption).toInt());
    QTextStream out(stdout);

    PgCluster pg;
    if (!pg.start()) {
        out << "PostgreSQL cluster did not start: " << pg.errorText() << '\n';
        return 1;
    }
    DatabaseConnection connection;
    connection.setPort(pg.port());
    if (!connection.openDefault(QStringLiteral("QPSQL"), pg.host(), pg.userName(), pg.password(),
                                pg.databaseName())) {
        out << "no connection: " << connection.lastErrorText() << '\n';
        return 1;
    }
    // The default connection, which openDefault just opened.
    QSqlDatabase db = QSqlDatabase::database();

    InventoryDocument::Counts counts;
    // A negative package count becomes 0.
    counts.packages = qMax(0, parser.value(packagesOption).toInt());
    const QByteArray document = InventoryDocument::build(counts);
    const QString payload = QString::fromLatin1(document.constData(), document.size());
    // Parsed once here so the peers below measure the database alone.
    const QVector<ValueRows> sections =
        ParseInventoryXml::evaluateValues(document, InventoryTemplates::sectionTemplates());
    int rows = 0;
    for (const ValueRows &section : sections)
        rows += section.size();
    out << "document: " << document.size() << " bytes, " << rows << " rows\n";
    const qint64 memoryBefore = peakMemoryKiB();

    // Warm the caches of both sides once.
    ParseInventoryXml::storeInventory(1, payload);
    QString copyError;
    // Machine 150 is also the Copy measurement's first machine.
    if (!copyDirectly(db, 150, sections, QStringLiteral("2026-01-01 00:00:00"), &copyError)) {
        out << "COPY refused: " << copyError << '\n';
        return 1;
    }

    // Each round measures every row in turn, so that a slow moment of the shared machine
    // touches all of them alike; the medians are printed.
    enum Row {
        Transport,
        Guard,
        Stream,
        Engine,
        StoreInventory,
        StoreRows,
        MultiRow,
        Copy,
        ParallelStore,
        ParallelCopy,
        RowCount
    };
    // One list per row, gaining one sample per round.
    QVector<QVector<double>> samples(RowCount);
    const QStringList templates = InventoryTemplates::sectionTemplates();
    const QString timestamp = QStringLiteral("2026-01-01 00:00:00");
    QElapsedTimer timer;
    // Every document replaces rows, and the dead ones pile up far faster than autovacuum
    // (once a minute) clears them, which would slow whichever measurement comes later; a
    // deployed server replaces a machine's rows a few times a day. So each measurement starts
    // from vacuumed tables.
    auto vacuum = [&] {
        QSqlQuery query(db);
        for (const TableRows &table : kTables)
            query.exec(QStringLiteral("VACUUM %1").arg(QLatin1String(table.table)));
    };
    // The vacuum runs before the timer restarts, so its time is not counted.
    auto measure = [&](Row row, const std::function<void(int)> &work) {
        vacuum();
        timer.restart();
        for (int i = 0; i < documents; ++i)
            work(i);
        // The average milliseconds per document for this round.
        samples[row] << timer.nsecsElapsed() / 1e6 / documents;
    };
    for (int round = 0; round < rounds; ++round) {
        // These four rows read or check the document without touching the database.
        measure(Transport, [&](int) { DocumentGuard::transportBytes(payload); });
        measure(Guard, [&](int) { DocumentGuard::check(document); });
        measure(Stream, [&](int) { ParseInventoryXml::evaluateValues(document, templates); });
        measure(Engine, [&](int) { ParseInventoryXml::evaluateWithQueries(document, templates); });
        // Machine ids 1 to 5, the ones the final check counts.
        measure(StoreInventory,
                [&](int i) { ParseInventoryXml::storeInventory(1 + i % kMachines, payload); });
        measure(StoreRows,
                [&](int i) { InventoryStore::store(db, 50 + i % kMachines, sections, timestamp); });
        measure(MultiRow,
                [&](int i) { insertMultiRow(db, 100 + i % kMachines, sections, timestamp); });
        measure(Copy, [&](int i) {
            copyDirectly(db, 150 + i % kMachines, sections, timestamp, &copyError);
        });
        // Machines are kept apart per worker, as the server keeps one machine's documents on
        // one worker.
        vacuum();
        // Worker w writes machines 200 + w * 5 to 204 + w * 5: worker 2 with document 7 stores
        // machine 212, so no two connections replace the same machine.
        samples[ParallelStore] << inParallel(
            pg, workers, documents, [&](QSqlDatabase workerDb, int worker, int i) {
                ParseInventoryXml::storeInventory(200 + worker * kMachines + i % kMachines, payload,
                                                  ParseInventoryXml::LogFunction(), workerDb);
            });
        vacuum();
        samples[ParallelCopy] << inParallel(
            pg, workers, documents, [&](QSqlDatabase workerDb, int worker, int i) {
                QString error;
                // Each call's error is kept to itself and not reported.
                copyDirectly(workerDb, 300 + worker * kMachines + i % kMachines, sections,
                             timestamp, &error);
            });
    }
    const qint64 memoryPeak = peakMemoryKiB();
    QVector<double> ms(RowCount);
    for (int row = 0; row < RowCount; ++row)
        ms[row] = median(samples.at(row));

    QSqlQuery check(db);
    // Counts the software rows left on machines 1 to 5, which the warm-up and the StoreInventory
    // measurement wrote.
    check.exec(
        QStringLiteral("SELECT COUNT(*) FROM softwares WHERE mid BETWEEN 1 AND %1").arg(kMachines));
    check.next();

    auto line = [&](const char *what, double value) {
        // The label is left-aligned in 36 characters; 25.0 ms per document prints as 40.0
        // documents/s.
        out << QStringLiteral("%1 %2 ms per document, %3 documents/s\n")
                   .arg(QLatin1String(what), -36)
                   .arg(value, 7, 'f', 1)
                   .arg(1000.0 / value, 7, 'f', 1);
    };
    out << "medians of " << rounds << " rounds of " << documents << " documents\n";
    line("payload to bytes:", ms[Transport]);
    line("checking the document (guard):", ms[Guard]);
    line("reading it, one streaming pass:", ms[Stream]);
    line("reading it with the query engine:", ms[Engine]);
    line("storeInventory (check, read, store):", ms[StoreInventory]);
    line("storing the rows already read:", ms[StoreRows]);
    line("peer: one multi-row INSERT per table:", ms[MultiRow]);
    line("peer: one COPY per table:", ms[Copy]);
    out << workers << " connections at once (the server's ingestion workers):\n";
    line("  storeInventory:", ms[ParallelStore]);
    line("  peer: one COPY per table:", ms[ParallelCopy]);
    const double docsPerSecond = 1000.0 / ms[ParallelStore];
    // A ratio of at least 0.5 means storing takes at most twice COPY's time: COPY 10 ms against 16
    // ms gives 0.63 (met), against 25 ms gives 0.40 (missed).
    const double ratio = ms[Copy] / ms[StoreInventory];
    const double parallelRatio = ms[ParallelCopy] / ms[ParallelStore];
    out << QStringLiteral("documents stored: %1/s on %2 workers (target >= 40); %3x COPY on one "
                          "connection, %4x on %2 (target >= 0.5) -> %5\n")
               .arg(docsPerSecond, 0, 'f', 1)
               .arg(workers)
               .arg(ratio, 0, 'f', 2)
               .arg(parallelRatio, 0, 'f', 2)
               .arg(docsPerSecond >= 40 && ratio >= 0.5 && parallelRatio >= 0.5
                        ? QStringLiteral("met")
                        : QStringLiteral("missed"));
    out << QStringLiteral("peak memory: %1 MiB (%2 MiB before the measurements)\n")
               .arg(memoryPeak / 1024.0, 0, 'f', 1)
               .arg(memoryBefore / 1024.0, 0, 'f', 1);
    out << "software rows of the stored machines: " << check.value(0).toInt() << '\n';
    // The query and the database handle are released first, so the connection has no users when
    // closeAndRemove removes it.
    check = QSqlQuery();
    db = QSqlDatabase();
    connection.closeAndRemove();
    return 0;
}
