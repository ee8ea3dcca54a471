/*
 * Runs one report's statements inside a single transaction, giving each statement its own
 * savepoint so that a refused statement is undone alone while the rest stay to be committed. run
 * sends one statement; where PgCopy reports it available, the savepoint, statement and release go
 * in one call, otherwise in three plain queries. insertRows cuts tuples into bounded batches,
 * runBatch retries a refused batch row by row, and copyRows tries COPY under the same savepoint.
 * The constructor starts the transaction and the destructor commits it, and failures counts every
 * statement the database refused.
 */
#include "reporttransaction.h"

#include "ingestionlog.h"
#include "pgcopy.h"

#include <QSqlError>
#include <QSqlQuery>

namespace
{

// Keeps single statements well below the drivers' limits (SQLite refuses texts above 1 MB).
constexpr int kMaxRowsPerStatement = 250;
// Counted in characters of the joined tuples, separators included: 256 * 1024 = 262144.
constexpr int kMaxStatementChars = 256 * 1024;

// One savepoint name serves every statement; each is released before the next run, so the name
// never stands for two savepoints at once.
const QString kSavepoint = QStringLiteral("SAVEPOINT kx_statement");
const QString kRollbackTo = QStringLiteral("ROLLBACK TO SAVEPOINT kx_statement");
const QString kRelease = QStringLiteral("RELEASE SAVEPOINT kx_statement");

bool execPlain(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    qCWarning(lcIngestion) << statement << "failed:" << query.lastError().text();
    return false;
}

} // namespace

ReportTransaction::ReportTransaction(const QSqlDatabase &db) : db(db)
{
    // Savepoints belong inside a transaction, so when none could be started every statement runs
    // bare and a failure undoes only itself.
    open = this->db.isOpen() && this->db.transaction();
    if (!open)
        qCWarning(lcIngestion) << "no transaction, statements run one by one:"
                               << this->db.lastError().text();
    copying = PgCopy::available(this->db);
}

ReportTransaction::~ReportTransaction()
{
    // Commits even when the owner never called commit; commit clears open, so after an earlier
    // call this does nothing.
    commit();
}

bool ReportTransaction::run(const SqlText &statement)
{
    QSqlQuery query(db);
    const QString text = statement.toString();
    if (open && copying) {
        // PostgreSQL takes the savepoint, the statement and the release in one round trip;
        // a failing statement stops the rest, and its savepoint is already there to roll
        // back to.
        QString error;
        if (PgCopy::execute(
                db, kSavepoint + QLatin1String("; ") + text + QLatin1String("; ") + kRelease,
                &error))
            return true;
        // Counted before the rollback, so a statement counts as failed even when its rollback
        // fails too.
        ++failures;
        qCWarning(lcIngestion) << "statement failed:" << text.left(300) << error;
        // Rolling back to the savepoint and releasing it lets the transaction accept the next
        // statements.
        if (!PgCopy::execute(db, kRollbackTo + QLatin1String("; ") + kRelease, &error))
            qCWarning(lcIngestion) << kRollbackTo << "failed:" << error;
        return false;
    }
    if (open)
        execPlain(db, kSavepoint);
    const bool ok = query.exec(text);
    if (!ok) {
        ++failures;
        qCWarning(lcIngestion) << "statement failed:" << text.left(300) << query.lastError().text();
        // Undoes only this statement; the earlier ones stay in the transaction.
        if (open)
            execPlain(db, kRollbackTo);
    }
    // Released after success and failure alike, so savepoints do not pile up over a long report.
    if (open)
        execPlain(db, kRelease);
    return ok;
}

bool ReportTransaction::copyRows(const QString &statement, const QByteArray &rows)
{
    if (!copying)
        return false;
    if (open)
        execPlain(db, kSavepoint);
    QString error;
    const bool ok = PgCopy::copy(db, statement, rows, &error);
    if (!ok) {
        // The rows go again as statements, which log the ones refused.
        qCInfo(lcIngestion).noquote()
            << statement << "refused, inserting the rows instead:" << error;
        if (open)
            execPlain(db, kRollbackTo);
    }
    if (open)
        execPlain(db, kRelease);
    return ok;
}

QString ReportTransaction::tuple(const QStringList &literals)
{
    return QLatin1Char('(') + literals.join(QStringLiteral(", ")) + QLatin1Char(')');
}

bool ReportTransaction::runBatch(const QString &insertPrefix, const QStringList &tuples)
{
    // A single tuple is run once; the row-by-row retry would only repeat the same statement.
    if (tuples.size() == 1)
        return run(SqlText(insertPrefix + QStringLiteral("%1")).fragment(tuples.first()));
    if (run(SqlText(insertPrefix + QStringLiteral("%1"))
                .fragment(tuples.join(QStringLiteral(", ")))))
        return true;
    // The failed batch counted once; now find the rows the database refuses.
    --failures;
    bool all = true;
    for (const QString &row : tuples)
        all = run(SqlText(insertPrefix + QStringLiteral("%1")).fragment(row)) && all;
    return all;
}

void ReportTransaction::insertRows(const QString &insertPrefix, const QStringList &tuples)
{
    QStringList batch;
    int chars = 0;
    for (const QString &row : tuples) {
        // The batch goes before this row is added, once it holds 250 rows or the row would push it
        // past the character limit; a non-empty batch is required, so a row longer than the limit
        // still goes, alone.
        if (!batch.isEmpty() &&
            (batch.size() >= kMaxRowsPerStatement || chars + row.size() > kMaxStatementChars)) {
            runBatch(insertPrefix, batch);
            batch.clear();
            chars = 0;
        }
        batch << row;
        // The 2 covers the ", " that joins the row to the next; 250 rows of 100 characters count
        // 25500.
        chars += row.size() + 2;
    }
    if (!batch.isEmpty())
        runBatch(insertPrefix, batch);
}

void ReportTransaction::commit()
{
    if (!open)
        return;
    // Cleared before committing, so a failed commit is not tried again by the destructor.
    open = false;
    if (!db.commit()) {
        qCWarning(lcIngestion) << "commit failed:" << db.lastError().text();
        // After a failed commit the transaction is rolled back, and none of the report's
        // statements are kept.
        db.rollback();
    }
}
