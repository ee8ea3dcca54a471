// Jobs and their assignments, written the way the web manager writes them: one jobs row,
// one job_machines row per machine, waiting (active 0) and pending (235).
#include "command.h"
#include "datetimetext.h"
#include "jobcodes.h"
#include "jobstable.h"
#include "managertool.h"
#include "rowfields.h"
#include "sqltext.h"
#include "toolarguments.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>
#include <climits>

namespace
{

// waitJob reads the assignments this often, about four times a second.
constexpr int kPollIntervalMs = 250;
// Five minutes, used when wait-job gets no --timeout.
constexpr int kDefaultJobWaitSeconds = 300;
// Longer first lines of a report are cut so that the assignments table stays one row per line.
constexpr int kReportColumnChars = 60;
constexpr int kMaxValue = 65535; // the Command's 16-bit value
constexpr int kMaxFlag = 255;    // the Command's 8-bit flag

// An assignment counts as finished once it has a status other than pending. A NULL status, which
// the agent has not filled in, is treated the same as pending.
bool isFinished(const QSqlRecord &assignment)
{
    const QVariant status = assignment.value(QStringLiteral("status"));
    return !status.isNull() && status.toInt() != ResultCode::Pending;
}

// Keeps only the trimmed first line of a report. An 80-character line becomes its first 57
// characters plus "...", exactly 60 in total.
QString reportColumn(const QString &report)
{
    QString line = report.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.size() > kReportColumnChars)
        line = line.left(kReportColumnChars - 3) + QStringLiteral("...");
    return line;
}

} // namespace

// Validates every option and looks up every named row before opening a transaction, so a usage
// error or unknown name leaves the database untouched. Each positional argument is a machine. With
// none, the job row is stored and printed without any assignments.
int ManagerTool::addJob(const QStringList &args)
{
    ToolArguments parser({QStringLiteral("cmd"), QStringLiteral("text"), QStringLiteral("prm"),
                          QStringLiteral("prm2"), QStringLiteral("application"),
                          QStringLiteral("schedule"), QStringLiteral("date"),
                          QStringLiteral("every")},
                         {});
    if (!parseArguments(parser, args, 0, -1))
        return exitCode;
    if (!parser.isSet(QStringLiteral("cmd")))
        return fail(Usage, QStringLiteral("add-job needs --cmd (one of %1, or a number)")
                               .arg(JobCodes::commandNames().join(QStringLiteral(", "))));
    // Accepts a command name or a number. A negative result means neither matched.
    const int cmd = JobCodes::commandCode(parser.value(QStringLiteral("cmd")));
    if (cmd < 0)
        return fail(Usage, QStringLiteral("unknown command \"%1\"; one of %2, or a number 0-255")
                               .arg(parser.value(QStringLiteral("cmd")),
                                    JobCodes::commandNames().join(QStringLiteral(", "))));
    // With no --schedule the job runs immediately.
    const int scheduleType = JobCodes::scheduleType(
        parser.value(QStringLiteral("schedule"), QStringLiteral("immediately")));
    if (scheduleType < 0)
        return fail(Usage, QStringLiteral("unknown schedule \"%1\"; one of %2, or 0-8")
                               .arg(parser.value(QStringLiteral("schedule")),
                                    JobCodes::scheduleNames().join(QStringLiteral(", "))));
    int prm = 0;
    int prm2 = 0;
    int application = 0;
    // Repeating schedules default --every to 1 and refuse 0. Other schedules default to 0 and
    // accept any non-negative value.
    int every = JobCodes::isRepeating(scheduleType) ? 1 : 0;
    // The limits follow the Command's fields: prm must fit 16 bits, while prm2 and --application
    // must fit 8 bits.
    if (!parser.number(QStringLiteral("prm"), 0, kMaxValue, &prm) ||
        !parser.number(QStringLiteral("prm2"), 0, kMaxFlag, &prm2) ||
        !parser.number(QStringLiteral("application"), 1, kMaxFlag, &application) ||
        !parser.number(QStringLiteral("every"), JobCodes::isRepeating(scheduleType) ? 1 : 0,
                       INT_MAX, &every))
        return fail(Usage, parser.errorText());
    // --application is another way to set prm2. For example, "--application 7 --prm2 7" passes,
    // but "--application 7 --prm2 3" is refused rather than letting one silently win.
    if (application > 0) {
        if (parser.isSet(QStringLiteral("prm2")) && prm2 != application)
            return fail(Usage, QStringLiteral("--application and --prm2 name the same parameter"));
        prm2 = application;
    }
    // For commands that install or remove an application, prm2 must name one, so 0 is refused.
    if (JobCodes::usesApplication(cmd) && prm2 == 0)
        return fail(Usage,
                    QStringLiteral("%1 needs --application ID").arg(JobCodes::commandName(cmd)));

    QString text = parser.value(QStringLiteral("text"));
    // An inventory's text selects sections. Without --text every section is requested; otherwise
    // the flags are checked. Command-line and process-rule jobs need non-blank text.
    if (cmd == CommandType::Inventory) {
        if (!parser.isSet(QStringLiteral("text")))
            text = JobCodes::allInventorySections;
        else if (!JobCodes::isInventoryFlags(text))
            return fail(Usage, QStringLiteral("an inventory's text is one \"1\" or \"0\" per "
                                              "section, for example %1")
                                   .arg(JobCodes::allInventorySections));
    } else if ((cmd == CommandType::CommandLine || cmd == CommandType::ProcessRule) &&
               text.trimmed().isEmpty()) {
        return fail(Usage, QStringLiteral("%1 needs --text").arg(JobCodes::commandName(cmd)));
    }
    // Only a warning: the full text is still stored, and the limit is measured in Latin-1 bytes.
    if (text.toLatin1().size() > kTextSize)
        err << "kelvarix-manager: warning: --text has more than " << kTextSize
            << " bytes; the agent receives only the first " << kTextSize << "\n";

    // Relative forms are resolved against the current time. Without --date, the call is expected
    // to yield a valid date or the job would be refused below.
    const QDateTime date =
        JobCodes::scheduleDate(parser.value(QStringLiteral("date")), QDateTime::currentDateTime());
    if (!date.isValid())
        return fail(Usage, QStringLiteral("unreadable --date \"%1\" (now, +90s, -2h, or "
                                          "\"yyyy-MM-dd hh:mm:ss\")")
                               .arg(parser.value(QStringLiteral("date"))));

    // Everything named must exist before anything is written.
    QSqlRecord row;
    // checkUser confirms that the configured user exists, since config.userId becomes the job's
    // creator.
    int code = checkUser();
    if (code != Ok)
        return code;
    if (JobCodes::usesApplication(cmd)) {
        // Resolves prm2 as an application id, so a job never points at a missing application.
        code = findRow(QStringLiteral("applications"), QStringLiteral("application"),
                       QString::number(prm2), &row);
        if (code != Ok)
            return code;
    }
    QList<int> machineIds;
    // Every machine is resolved before writing; the first unknown name ends the command with its
    // exit code.
    for (const QString &name : parser.positional()) {
        code = findMachine(name, &row);
        if (code != Ok)
            return code;
        machineIds.append(field(row, "id").toInt());
    }

    // One transaction covers the job row and all its assignments. assign either commits or rolls
    // back, so a job is never left half assigned.
    if (!database.begin())
        return fail(Failed, QStringLiteral("cannot start a transaction: ") + database.errorText());
    const QString now = DateTimeText::now();
    const int jobId = database.insert(SqlText(JobsTable::kInsert)
                                          .number(config.userId)
                                          .number(cmd)
                                          .number(prm)
                                          .number(prm2)
                                          .text(text)
                                          .number(scheduleType)
                                          .text(DateTimeText::toDatabase(date))
                                          .number(every)
                                          .text(now)
                                          .text(now));
    if (jobId < 0) {
        // The error text is read before the rollback, so the message reports the failed insert and
        // not the rollback.
        const QString why = database.errorText();
        database.rollback();
        return fail(Failed, QStringLiteral("the job was not stored: ") + why);
    }
    return assign(jobId, config.userId, machineIds);
}

// Precondition: a transaction has been started by the caller. Each machine gets one pending
// assignment row owned by `creator`. On the first failure everything is rolled back. Output is
// collected and printed only after the commit, so every printed id is really stored.
int ManagerTool::assign(int jobId, int creator, const QList<int> &machineIds)
{
    // Called inside a transaction; the job line is printed only once everything is stored.
    QStringList lines;
    for (int machineId : machineIds) {
        const int id = database.insert(SqlText(JobsTable::kInsertManagerAssignment)
                                           .number(creator)
                                           .number(machineId)
                                           .number(jobId)
                                           .number(int(ResultCode::Pending))
                                           .text(DateTimeText::now()));
        if (id < 0) {
            const QString why = database.errorText();
            database.rollback();
            return fail(Failed, QStringLiteral("the assignment to machine %1 was not stored: %2")
                                    .arg(machineId)
                                    .arg(why));
        }
        lines.append(QStringLiteral("assignment %1 machine %2").arg(id).arg(machineId));
    }
    if (!database.commit())
        return fail(Failed, QStringLiteral("nothing was stored: ") + database.errorText());
    printLine(QStringLiteral("job %1").arg(jobId));
    for (const QString &line : qAsConst(lines))
        printLine(line);
    return Ok;
}

// Expects a job, then one or more machines. It adds assignments to an existing job without
// changing the job row.
int ManagerTool::assignJob(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 2, -1))
        return exitCode;
    QSqlRecord job;
    int code =
        findRow(QStringLiteral("jobs"), QStringLiteral("job"), parser.positional().at(0), &job);
    if (code != Ok)
        return code;
    QList<int> machineIds;
    QSqlRecord machine;
    for (const QString &name : parser.positional().mid(1)) {
        code = findMachine(name, &machine);
        if (code != Ok)
            return code;
        machineIds.append(field(machine, "id").toInt());
    }
    if (!database.begin())
        return fail(Failed, QStringLiteral("cannot start a transaction: ") + database.errorText());
    // The assignment belongs to whoever created the job, so that their job check finds it.
    return assign(field(job, "id").toInt(), field(job, "creator").toInt(), machineIds);
}

// The query also counts each job's assignments. Command and schedule codes are shown as names.
int ManagerTool::listJobs(const QStringList &args)
{
    return listAll(args, SqlText(JobsTable::kSelectAllWithAssignmentCounts), QStringLiteral("jobs"),
                   {QStringLiteral("id"), QStringLiteral("creator"), QStringLiteral("cmd"),
                    QStringLiteral("prm"), QStringLiteral("prm2"), QStringLiteral("prm3"),
                    QStringLiteral("schedule"), QStringLiteral("date"), QStringLiteral("every"),
                    QStringLiteral("assignments")},
                   [](const QSqlRecord &j) {
                       return QStringList{field(j, "id"),
                                          field(j, "creator"),
                                          JobCodes::commandName(field(j, "cmd").toInt()),
                                          field(j, "prm"),
                                          field(j, "prm2"),
                                          field(j, "prm3"),
                                          JobCodes::scheduleName(field(j, "scheduleType").toInt()),
                                          dateField(j, "scheduleDate"),
                                          field(j, "scheduleCount"),
                                          field(j, "assignments")};
                   });
}

// A job without assignments reports false for both flags. That keeps waitJob from treating
// "nothing assigned" as done. An assignment counts as succeeded only if it is finished and its
// status is Succeeded. A NULL status is printed as pending.
int ManagerTool::printAssignments(int jobId, bool *allFinished, bool *allSucceeded)
{
    QList<QSqlRecord> rows;
    if (!database.select(SqlText(JobsTable::kSelectAssignmentsWithMachineNames).number(jobId),
                         &rows))
        return fail(Failed, QStringLiteral("reading assignments failed: ") + database.errorText());
    *allFinished = !rows.isEmpty();
    *allSucceeded = !rows.isEmpty();
    QList<QStringList> table;
    for (const QSqlRecord &a : qAsConst(rows)) {
        const bool finished = isFinished(a);
        *allFinished = *allFinished && finished;
        *allSucceeded =
            *allSucceeded && finished && field(a, "status").toInt() == ResultCode::Succeeded;
        const QVariant status = a.value(QStringLiteral("status"));
        table.append({field(a, "id"), field(a, "machine"), field(a, "machine_name"),
                      JobCodes::activeName(field(a, "active").toInt()),
                      status.isNull() ? JobCodes::statusName(ResultCode::Pending)
                                      : JobCodes::statusName(status.toInt()),
                      DateTimeText::fromDatabase(a.value(QStringLiteral("updated_at"))),
                      reportColumn(field(a, "reportData"))});
    }
    printTable({QStringLiteral("assignment"), QStringLiteral("machine"), QStringLiteral("name"),
                QStringLiteral("active"), QStringLiteral("status"), QStringLiteral("updated"),
                QStringLiteral("report")},
               table);
    return Ok;
}

// Prints the job as "Label: value" lines followed by its assignments table. The finished and
// succeeded flags are only needed by printAssignments and are ignored here.
int ManagerTool::showJob(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    QSqlRecord j;
    const int code =
        findRow(QStringLiteral("jobs"), QStringLiteral("job"), parser.positional().at(0), &j);
    if (code != Ok)
        return code;
    const int cmd = field(j, "cmd").toInt();
    const int type = field(j, "scheduleType").toInt();
    printLine(QStringLiteral("Job: ") + field(j, "id"));
    printLine(QStringLiteral("Creator: ") + field(j, "creator"));
    printLine(QStringLiteral("Command: %1 %2").arg(cmd).arg(JobCodes::commandName(cmd)));
    printLine(QStringLiteral("Parameter: ") + field(j, "prm"));
    printLine(QStringLiteral("Second parameter: ") + field(j, "prm2"));
    printLine(QStringLiteral("Text: ") + field(j, "prm3"));
    printLine(QStringLiteral("Schedule: %1 %2").arg(type).arg(JobCodes::scheduleName(type)));
    printLine(QStringLiteral("Date: ") +
              DateTimeText::fromDatabase(j.value(QStringLiteral("scheduleDate"))));
    printLine(QStringLiteral("Every: ") + field(j, "scheduleCount"));
    printLine(QStringLiteral("Assignments:"));
    bool finished = false;
    bool succeeded = false;
    return printAssignments(field(j, "id").toInt(), &finished, &succeeded);
}

// Polls until every assignment is finished or the timeout runs out, then prints the table. The
// result is Ok only if all assignments succeeded. The timeout is capped at INT_MAX/1000 seconds so
// the value stays within int range in milliseconds. With --timeout 0 the assignments are read once
// and the result is decided right away.
int ManagerTool::waitJob(const QStringList &args)
{
    ToolArguments parser({QStringLiteral("timeout")}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    int timeout = kDefaultJobWaitSeconds;
    if (!parser.number(QStringLiteral("timeout"), 0, INT_MAX / 1000, &timeout))
        return fail(Usage, parser.errorText());
    QSqlRecord j;
    int code =
        findRow(QStringLiteral("jobs"), QStringLiteral("job"), parser.positional().at(0), &j);
    if (code != Ok)
        return code;
    const int jobId = field(j, "id").toInt();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QList<QSqlRecord> rows;
        if (!database.select(SqlText(JobsTable::kSelectAssignmentsOfJob).number(jobId), &rows))
            return fail(Failed,
                        QStringLiteral("reading assignments failed: ") + database.errorText());
        // Waiting on a job with no assignments could never end, so it fails at once.
        if (rows.isEmpty())
            return fail(Failed, QStringLiteral("job %1 is assigned to no machine").arg(jobId));
        bool all = true;
        for (const QSqlRecord &a : qAsConst(rows))
            all = all && isFinished(a);
        // The timeout is checked after a read, so the last state before giving up is always a
        // fresh one.
        if (all || clock.elapsed() >= qint64(timeout) * 1000)
            break;
        QThread::msleep(kPollIntervalMs);
    }
    bool finished = false;
    bool succeeded = false;
    // The table is read once more, so it may show results that arrived after the loop's last
    // check.
    code = printAssignments(jobId, &finished, &succeeded);
    if (code != Ok)
        return code;
    // Timed out with at least one assignment still pending or without a status.
    if (!finished)
        return fail(Failed, QStringLiteral("job %1 has no result from every machine after %2 s")
                                .arg(jobId)
                                .arg(timeout));
    // Every machine answered, but at least one did not report success.
    if (!succeeded)
        return fail(Failed, QStringLiteral("job %1 did not succeed everywhere").arg(jobId));
    return Ok;
}

// Expects one assignment id from job_machines. It prints that assignment's full report, not the
// shortened first line shown in tables.
int ManagerTool::showReport(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    QSqlRecord a;
    const int code = findRow(QStringLiteral("job_machines"), QStringLiteral("assignment"),
                             parser.positional().at(0), &a);
    if (code != Ok)
        return code;
    const QString report = field(a, "reportData");
    // A newline is added only after a non-empty report that lacks one. So "ok" prints as "ok\n",
    // and an empty report prints nothing.
    out << report << (report.endsWith(QLatin1Char('\n')) || report.isEmpty() ? "" : "\n");
    out.flush();
    return Ok;
}
