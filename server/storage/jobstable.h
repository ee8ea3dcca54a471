#pragma once

#include <QString>

// The jobs table and the assignments of jobs to machines (job_machines, job_groups).
// Its statements, as templates for SqlText.
struct JobsTable {
    // The job behind one assignment, as it goes out to the agent.
    static const QString kSelectAssignmentJob;
    static const QString kCloseOnDispatch;
    // The result of a job that ends with its first run.
    static const QString kRecordClosingResult;
    // The result of a repeating job; it stays active.
    static const QString kRecordResult;
    // Jobs every new machine gets: new-machine jobs and alarm rules.
    static const QString kSelectNewMachineJobs;
    static const QString kInsertAssignment;
    static const QString kSelectWaitingNewMachineAssignments;
    // Assignments not handed out yet, with what the due rule needs; the callers add their filter
    // and limit.
    static const QString kSelectWaitingAssignments;
    static const QString kUpdateAssignmentState;
    // Jobs that install or remove an application.
    static const QString kSelectByApplication;
    static const QString kDeleteGroupsOfJob;
    static const QString kDeleteAssignmentsOfJob;
    static const QString kDelete;
    // A manager's new job; returns its id.
    static const QString kInsert;
    // A manager's assignment of a job to a machine, not handed out yet; returns its id.
    static const QString kInsertManagerAssignment;
    static const QString kSelectAllWithAssignmentCounts;
    static const QString kSelectAssignmentsWithMachineNames;
    static const QString kSelectAssignmentsOfJob;
};
