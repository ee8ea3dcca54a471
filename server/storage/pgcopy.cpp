/*
 * Works with PostgreSQL through libpq directly, on the PGconn held by Qt's QPSQL driver. It is
 * used for COPY FROM STDIN loads, multi-statement scripts and named prepared statements. Each
 * entry point first fetches that handle through nativeConnection and fails with "no PostgreSQL
 * connection" when there is no open QPSQL connection with a healthy handle. appendField and
 * appendFields build the COPY text-format rows that copy then sends. Each call reads or clears
 * every result it gets, so that the Qt driver finds the connection idle afterwards.
 */
#include "pgcopy.h"

#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QVariant>
#include <algorithm>
#include <libpq-fe.h>

namespace
{

PGconn *nativeConnection(const QSqlDatabase &db)
{
    // Only an open QPSQL connection has a libpq handle to borrow.
    if (!db.isOpen() || db.driverName() != QLatin1String("QPSQL") || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The driver's handle is a QVariant holding a PGconn*; checking the type name first keeps the
    // cast below valid.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    // A connection that libpq reports as not OK is treated as no connection at all.
    return connection && PQstatus(connection) == CONNECTION_OK ? connection : nullptr;
}

QString messageOf(PGconn *connection)
{
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}

// Reads every result the statement left, so that the driver finds the connection idle; the
// last error wins.
bool drainResults(PGconn *connection, QString *error)
{
    bool ok = true;
    while (PGresult *result = PQgetResult(connection)) {
        // Each result is cleared. Any status other than COMMAND_OK marks a failure, and its
        // message replaces any earlier one.
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            ok = false;
            *error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        }
        PQclear(result);
    }
    return ok;
}

} // namespace

bool PgCopy::available(const QSqlDatabase &db)
{
    return nativeConnection(db) != nullptr;
}

void PgCopy::appendField(QByteArray &data, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    const auto special = [](char c) {
        // These are the characters that COPY's text format gives a meaning: tab separates fields,
        // newline ends a row and backslash starts an escape.
        return c == '\\' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
    };
    // Most values hold nothing to escape: they go in with one copy.
    if (std::none_of(utf8.cbegin(), utf8.cend(), special)) {
        data += utf8;
        return;
    }
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            data += "\\\\";
            break;
        case '\t':
            data += "\\t";
            break;
        case '\n':
            data += "\\n";
            break;
        case '\r':
            data += "\\r";
            break;
        // NUL bytes are dropped because a PostgreSQL text value cannot hold them. For example,
        // "a<tab>b" goes out as a, backslash, t, b.
        case '\0':
            break;
        default:
            data += c;
        }
    }
}

void PgCopy::appendFields(QByteArray &data, const QStringList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        // Fields are separated by tabs; no row terminator is added here.
        if (i > 0)
            data += '\t';
        appendField(data, values.at(i));
    }
}

bool PgCopy::copy(const QSqlDatabase &db, const QString &statement, const QByteArray &data,
                  QString *error)
{
    PGconn *connection = nativeConnection(db);
    if (!connection) {
        *error = QStringLiteral("no PostgreSQL connection");
        return false;
    }
    // Only a statement that puts the connection into COPY-in state goes on; any other result
    // status ends the call as a failure.
    PGresult *start = PQexec(connection, statement.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(start);
    if (status != PGRES_COPY_IN) {
        *error = QString::fromUtf8(PQresultErrorMessage(start)).trimmed();
        PQclear(start);
        // The remaining results are read so that the connection is left idle; a later message may
        // replace the error text.
        drainResults(connection, error);
        return false;
    }
    PQclear(start);
    // The connection blocks, so each call returns once the data is queued or sent.
    bool sent = data.isEmpty() || PQputCopyData(connection, data.constData(), data.size()) == 1;
    if (!sent)
        *error = messageOf(connection);
    // Passing an error message to PQputCopyEnd makes the server abort the COPY, so rows that were
    // only partly sent are not stored.
    if (PQputCopyEnd(connection, sent ? nullptr : "the rows could not be sent") != 1) {
        *error = messageOf(connection);
        sent = false;
    }
    // The COPY's final outcome is known only from the results read after PQputCopyEnd.
    return drainResults(connection, error) && sent;
}

bool PgCopy::execute(const QSqlDatabase &db, const QString &statements, QString *error)
{
    PGconn *connection = nativeConnection(db);
    if (!connection) {
        *error = QStringLiteral("no PostgreSQL connection");
        return false;
    }
    // PQexec runs the statements in order, stops at the first that fails and returns its error.
    PGresult *result = PQexec(connection, statements.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    // A null result carries no message of its own, so the connection's message is used instead.
    if (!ok)
        *error = result ? QString::fromUtf8(PQresultErrorMessage(result)).trimmed()
                        : messageOf(connection);
    PQclear(result);
    return ok;
}

int PgCopy::executePrepared(const QSqlDatabase &db, const QByteArray &name,
                            const QByteArray &statement, const QVector<QByteArray> &parameters,
                            QString *error)
{
    PGconn *connection = nativeConnection(db);
    if (!connection) {
        *error = QStringLiteral("no PostgreSQL connection");
        return -1;
    }
    // The statements prepared on each connection of this thread. Only a hint: a connection
    // opened again may get the address of one closed, so a statement found missing is
    // prepared again.
    thread_local QHash<PGconn *, QSet<QByteArray>> prepared;
    // operator[] creates an empty set the first time a connection is seen.
    QSet<QByteArray> &names = prepared[connection];
    QVector<const char *> values;
    values.reserve(parameters.size());
    // All parameters go as text, without lengths or formats; the pointers stay valid for as long
    // as parameters lives, which covers every call below.
    for (const QByteArray &parameter : parameters)
        values.append(parameter.constData());
    const auto failed = [error](PGresult *result) {
        *error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        PQclear(result);
        return -1;
    };
    for (int attempt = 0;; ++attempt) {
        if (!names.contains(name)) {
            PGresult *result = PQprepare(connection, name.constData(), statement.constData(),
                                         parameters.size(), nullptr);
            const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            // Already there (duplicate_prepared_statement): this connection prepared it before.
            if (PQresultStatus(result) != PGRES_COMMAND_OK && qstrcmp(state, "42P05") != 0)
                return failed(result);
            PQclear(result);
            names.insert(name);
        }
        PGresult *result = PQexecPrepared(connection, name.constData(), values.size(),
                                          values.constData(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            // PQcmdTuples gives the affected or returned row count as text, and toInt turns an
            // empty one into 0. For example, an UPDATE of three rows gives "3" and returns 3.
            const int rows = QByteArray(PQcmdTuples(result)).toInt();
            PQclear(result);
            return rows;
        }
        // invalid_sql_statement_name: the connection is not the one prepared on.
        if (attempt == 0 && qstrcmp(PQresultErrorField(result, PG_DIAG_SQLSTATE), "26000") == 0) {
            names.remove(name);
            PQclear(result);
            continue;
        }
        return failed(result);
    }
}
