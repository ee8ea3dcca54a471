// The application side of a manager connection: installers kept below upload/ and the
// removal of an application with its jobs.
#include "applicationstable.h"
#include "jobstable.h"
#include "managerserverreceiver.h"
#include "safename.h"
#include "sqltext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSqlQuery>
#include <QSqlRecord>

// Built from the current directory at each call, so a change of working directory moves it.
static QString uploadDirectory()
{
    return QDir::currentPath() + QLatin1Char('/') + QLatin1String(kUploadDirName);
}

void ManagerServerReceiver::removeDirectoryTree(const QString &path)
{
    const QFileInfo top(path);
    // A link is removed itself and never followed, so the removal stays within the tree it was
    // given.
    if (top.isSymLink()) {
        QFile::remove(path);
        return;
    }
    QDir dir(path);
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::DirsFirst);
    for (const QFileInfo &entry : entries) {
        // Only real directories are recursed into; files and links, including links to
        // directories, are removed as entries.
        if (entry.isDir() && !entry.isSymLink())
            removeDirectoryTree(entry.absoluteFilePath());
        else
            QFile::remove(entry.absoluteFilePath());
    }
    // Removal results are not checked, and rmdir leaves in place a directory that still holds
    // something.
    QDir().rmdir(path);
}

bool ManagerServerReceiver::storeUploadedInstaller(int applicationId)
{
    // Cleared first, so that a refused upload leaves no target from an earlier one.
    uploadTarget.clear();
    QSqlQuery query = SqlText(ApplicationsTable::kSelectById).number(applicationId).exec();
    if (!query.next()) {
        // Without a name the path would be upload/ itself; nothing there is replaced.
        logMessage(QStringLiteral("No application with id %1: uploaded installer discarded")
                       .arg(applicationId));
        return false;
    }
    const QSqlRecord row = query.record();
    const QString name = row.value(QStringLiteral("name")).toString();
    const QString installerName = row.value(QStringLiteral("fileName")).toString();
    // Both names come from the database and become parts of a path, so each is checked with
    // isSafeFileName before the join.
    if (!isSafeFileName(name) || !isSafeFileName(installerName)) {
        logMessage(QStringLiteral("Refused installer outside the upload directory: ") +
                   QLatin1String(kUploadDirName) + QLatin1Char('/') + name + QLatin1Char('/') +
                   installerName);
        return false;
    }

    QDir cwd = QDir::current();
    if (!cwd.exists(QLatin1String(kUploadDirName)))
        cwd.mkdir(QLatin1String(kUploadDirName));
    const QString target = uploadDirectory() + QLatin1Char('/') + name;
    const QFileInfo targetInfo(target);
    // isSymLink is asked too because exists follows links and is false for a dangling one; the old
    // tree or link goes before the new directory is made.
    if (targetInfo.exists() || targetInfo.isSymLink())
        removeDirectoryTree(target);
    QDir().mkdir(target);
    // processRequest renames the received file to this path.
    uploadTarget = target + QLatin1Char('/') + installerName;
    return true;
}

void ManagerServerReceiver::deleteApplication(int applicationId)
{
    QSqlQuery query = SqlText(ApplicationsTable::kSelectById).number(applicationId).exec();
    // An unknown id still goes on to the table deletes below.
    if (!query.next()) {
        logMessage(QStringLiteral("No application with id %1: upload directory left untouched")
                       .arg(applicationId));
    } else if (QDir::current().exists(QLatin1String(kUploadDirName))) {
        const QString name = query.record().value(QStringLiteral("name")).toString();
        if (isSafeFileName(name))
            removeDirectoryTree(uploadDirectory() + QLatin1Char('/') + name);
        else
            logMessage(QStringLiteral("Refused to delete outside the upload directory: ") +
                       QLatin1String(kUploadDirName) + QLatin1Char('/') + name);
    }

    // The application row goes even when its directory was refused or missing.
    SqlText(ApplicationsTable::kDelete).number(applicationId).exec();

    // Every job that installs or removes this application goes, whatever its command.
    QList<int> jobIds;
    // The whole result is read before any delete runs.
    QSqlQuery jobs = SqlText(JobsTable::kSelectByApplication).number(applicationId).exec();
    while (jobs.next())
        jobIds.append(jobs.value(0).toInt());
    for (int id : qAsConst(jobIds)) {
        // A job's groups and assignments go before the job itself.
        SqlText(JobsTable::kDeleteGroupsOfJob).number(id).exec();
        SqlText(JobsTable::kDeleteAssignmentsOfJob).number(id).exec();
        SqlText(JobsTable::kDelete).number(id).exec();
    }

    Command notice;
    // reportToManager reaches MasterServer::informAdmins through the constructor's connection,
    // which is still in place here.
    initCommand(notice, 0, CommandType::MachinesChanged, 0);
    emit reportToManager(&notice);
}
