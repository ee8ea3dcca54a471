/*
 * Defines the statement templates for jobs and their assignments, which are job_machines rows plus
 * job_groups, for SqlText. Each template decides its own quoting: some put a value inside quotes
 * and others leave it bare, so a caller must pass text that fits each marker.
 */
#include "jobstable.h"

const QString JobsTable::kSelectAssignmentJob =
    QStringLiteral("SELECT job, cmd, prm, prm2, prm3, scheduleType FROM job_machines as jm, jobs "
                   "as j WHERE j.id=jm.job AND jm.id='%1' LIMIT 1");
// Waiting assignments have active=0; setting 1 keeps this one out of the waiting selections below.
const QString JobsTable::kCloseOnDispatch =
    QStringLiteral("UPDATE job_machines SET active=1 WHERE id='%1'");
// active and status are set together with the quoted report text %3.
const QString JobsTable::kRecordClosingResult = QStringLiteral(
    "UPDATE job_machines SET active=%1, status=%2, reportData='%3', updated_at='%4' WHERE id=%5");
const QString JobsTable::kRecordResult = QStringLiteral(
    "UPDATE job_machines SET reportData='%1', status=%2, updated_at='%3' WHERE id=%4");
// %1 is matched against scheduleType and %2 to %6 against cmd, so a job qualifies through any one
// of them.
const QString JobsTable::kSelectNewMachineJobs =
    QStringLiteral("SELECT * FROM jobs WHERE scheduleType='%1' OR cmd='%2' OR cmd='%3' OR cmd='%4' "
                   "OR cmd='%5' OR cmd='%6'");
const QString JobsTable::kInsertAssignment =
    QStringLiteral("INSERT INTO job_machines (creator, machine, job, active, status, created_at) "
                   "VALUES (%1, %2 ,%3 , %4, %5, '%6')");
// These are one machine's waiting (active=0) assignments whose job has the given schedule type.
const QString JobsTable::kSelectWaitingNewMachineAssignments =
    QStringLiteral("SELECT * from job_machines as jm, jobs as j WHERE jm.active=0 AND "
                   "jm.machine=%1 AND j.scheduletype=%2 AND jm.job=j.id");
// The text ends inside its WHERE clause, so an appended filter has to begin with AND.
const QString JobsTable::kSelectWaitingAssignments = QStringLiteral(
    "SELECT jm.id, m.id as mid, peerip, port, jm.created_at, jm.updated_at, scheduleType, "
    "scheduleDate, scheduleCount, m.status from job_machines as jm, machines as m, jobs as j WHERE "
    "jm.active=0 AND m.id=jm.machine AND j.id=jm.job");
const QString JobsTable::kUpdateAssignmentState =
    QStringLiteral("UPDATE job_machines SET status=%1, active=%2 WHERE id=%3");
const QString JobsTable::kSelectByApplication = QStringLiteral("SELECT * FROM jobs WHERE prm2=%1");
// These are the groups and assignments that refer to a job by its id.
const QString JobsTable::kDeleteGroupsOfJob = QStringLiteral("DELETE FROM job_groups WHERE job=%1");
const QString JobsTable::kDeleteAssignmentsOfJob =
    QStringLiteral("DELETE FROM job_machines WHERE job=%1");
const QString JobsTable::kDelete = QStringLiteral("DELETE FROM jobs WHERE id=%1");
// %7 is the quoted schedule date, and %9 and %10 are the quoted creation and update times.
const QString JobsTable::kInsert =
    QStringLiteral("INSERT INTO jobs (creator, cmd, prm, prm2, prm3, scheduleType, scheduleDate, "
                   "scheduleCount, created_at, updated_at) VALUES (%1, %2, %3, %4, '%5', %6, '%7', "
                   "%8, '%9', '%10') RETURNING id");
// active is fixed at 0, the waiting state that kSelectWaitingAssignments looks for.
const QString JobsTable::kInsertManagerAssignment =
    QStringLiteral("INSERT INTO job_machines (creator, machine, job, active, status, created_at) "
                   "VALUES (%1, %2, %3, 0, %4, '%5') RETURNING id");
// The subquery counts each job's assignments and gives 0 for a job that has none.
const QString JobsTable::kSelectAllWithAssignmentCounts =
    QStringLiteral("SELECT j.*, (SELECT COUNT(*) FROM job_machines jm WHERE jm.job=j.id) AS "
                   "assignments FROM jobs j ORDER BY j.id");
// The LEFT JOIN keeps assignments whose machine row is gone; their machine_name is NULL.
const QString JobsTable::kSelectAssignmentsWithMachineNames =
    QStringLiteral("SELECT jm.*, m.name AS machine_name FROM job_machines jm LEFT JOIN machines m "
                   "ON m.id=jm.machine WHERE jm.job=%1 ORDER BY jm.id");
const QString JobsTable::kSelectAssignmentsOfJob =
    QStringLiteral("SELECT * FROM job_machines WHERE job=%1");
