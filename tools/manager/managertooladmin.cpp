// Applications with their installers, administrators and discovery ranges: the rows the web
// manager keeps for the server, and the two application requests.
#include "applicationstable.h"
#include "command.h"
#include "datetimetext.h"
#include "discoveriestable.h"
#include "managertool.h"
#include "rowfields.h"
#include "safename.h"
#include "sqltext.h"
#include "toolarguments.h"
#include "userstable.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTextStream>
#include <climits>

namespace
{

// Used both as the upper bound of --id and to check an id the database chose itself, because an
// application id outside 1-255 cannot be carried in the request.
constexpr int kMaxApplicationId = 255; // travels in the Command's 8-bit flag

} // namespace

// Takes options only, with no positional arguments. It stores one applications row and prints
// "application N". With --upload it then sends that installer to the server in a FileUpload
// request naming the new id, and the request's result becomes the exit code.
int ManagerTool::addApplication(const QStringList &args)
{
    ToolArguments parser({QStringLiteral("name"), QStringLiteral("exec"), QStringLiteral("file"),
                          QStringLiteral("install-switches"), QStringLiteral("uninstall-name"),
                          QStringLiteral("uninstall-switches"), QStringLiteral("id"),
                          QStringLiteral("upload")},
                         {});
    if (!parseArguments(parser, args, 0, 0))
        return exitCode;
    const QString name = parser.value(QStringLiteral("name"));
    const QString upload = parser.value(QStringLiteral("upload"));
    QString fileName = parser.value(QStringLiteral("file"));
    // Without --file the stored file name comes from the upload path, so --upload /tmp/setup.exe
    // stores "setup.exe".
    if (fileName.isEmpty() && !upload.isEmpty())
        fileName = QFileInfo(upload).fileName();
    if (name.isEmpty())
        return fail(Usage, QStringLiteral("add-application needs --name"));
    // The server keeps the installer at upload/NAME/FILE and refuses anything else.
    for (const QString &part : {name, fileName})
        if (!isSafeFileName(part))
            return fail(
                Usage, QStringLiteral("\"%1\" must be a plain name, without / \\ or ..").arg(part));
    int id = 0;
    // An id of 0 means no --id was chosen; the statement choice below then leaves the id to the
    // database.
    if (!parser.number(QStringLiteral("id"), 1, kMaxApplicationId, &id))
        return fail(Usage, parser.errorText());
    // Checked before the database is touched, so no row is stored for an installer that could not
    // be sent.
    if (!upload.isEmpty() && !QFileInfo(upload).isReadable())
        return fail(Usage, QStringLiteral("cannot read the installer %1").arg(upload));
    if (!openDatabase())
        return DatabaseUnreachable;

    const QString now = DateTimeText::now();
    SqlText insert(id > 0 ? ApplicationsTable::kInsertWithId : ApplicationsTable::kInsert);
    insert.text(name)
        .text(fileName)
        .text(parser.value(QStringLiteral("exec")))
        .text(parser.value(QStringLiteral("install-switches")))
        .text(parser.value(QStringLiteral("uninstall-name")))
        .text(parser.value(QStringLiteral("uninstall-switches")))
        .text(now)
        .number(id);
    const int newId = database.insert(insert);
    // A refused row is reported as Failed. Duplicate ids or ids out of range are the likely
    // causes, as the message suggests.
    if (newId < 0)
        return fail(Failed, QStringLiteral("the application was not stored (ids run from 1 to "
                                           "255): ") +
                                database.errorText());
    // An auto-assigned id can grow past the limit. For example, if the database hands out 256, the
    // row is deleted again and the user must rerun with --id in 1-255.
    if (newId > kMaxApplicationId) {
        database.exec(SqlText(ApplicationsTable::kDelete).number(newId));
        return fail(Failed, QStringLiteral("the database gave id %1; application ids must lie in "
                                           "1-255, pass --id")
                                .arg(newId));
    }
    printLine(QStringLiteral("application %1").arg(newId));
    if (upload.isEmpty())
        return Ok;
    // The row stays stored even if this send fails. Rerunning upload-installer with the printed id
    // retries the transfer without adding a second application.
    return sendRequest(CommandType::FileUpload, newId, upload);
}

int ManagerTool::listApplications(const QStringList &args)
{
    // The header names are the command's output columns. The lambda reads the database field
    // names, which differ from them in spelling and case.
    return listAll(args, SqlText(ApplicationsTable::kSelectAll), QStringLiteral("applications"),
                   {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("file"),
                    QStringLiteral("exec"), QStringLiteral("install_switches"),
                    QStringLiteral("uninstall_name"), QStringLiteral("uninstall_switches")},
                   [](const QSqlRecord &a) {
                       return QStringList{field(a, "id"),
                                          field(a, "name"),
                                          field(a, "fileName"),
                                          field(a, "execName"),
                                          field(a, "installSwitches"),
                                          field(a, "uninstallname"),
                                          field(a, "uninstallSwitches")};
                   });
}

// Expects exactly two positional arguments: the application, resolved through findRow, and the
// installer path. The request carries the stored id rather than the text typed, so both must name
// the same row.
int ManagerTool::uploadInstaller(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 2, 2))
        return exitCode;
    QSqlRecord application;
    const int code = findRow(QStringLiteral("applications"), QStringLiteral("application"),
                             parser.positional().at(0), &application);
    if (code != Ok)
        return code;
    const QString path = parser.positional().at(1);
    // Stricter than add-application's check: a directory or other non-regular path is refused here
    // even if it is readable.
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable())
        return fail(Usage, QStringLiteral("cannot read the installer %1").arg(path));
    return sendRequest(CommandType::FileUpload, field(application, "id").toInt(), path);
}

// Only confirms that the application exists and reads its id. The row itself is not deleted by the
// tool; the server is asked to remove the application through a DeleteApplication request.
int ManagerTool::deleteApplication(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    QSqlRecord application;
    const int code = findRow(QStringLiteral("applications"), QStringLiteral("application"),
                             parser.positional().at(0), &application);
    if (code != Ok)
        return code;
    return sendRequest(CommandType::DeleteApplication, field(application, "id").toInt());
}

// Exactly one positional argument, the username. --level accepts any value from 0 to INT_MAX, and
// the new row's id is printed as "user N".
int ManagerTool::addUser(const QStringList &args)
{
    ToolArguments parser({QStringLiteral("full-name"), QStringLiteral("level")}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    int level = 0;
    if (!parser.number(QStringLiteral("level"), 0, INT_MAX, &level))
        return fail(Usage, parser.errorText());
    if (!openDatabase())
        return DatabaseUnreachable;
    // The web manager's password is its own business; the server only needs the row.
    const QString now = DateTimeText::now();
    // Values are bound in the statement's column order: username, full name, level, creation time.
    const int id = database.insert(SqlText(UsersTable::kInsert)
                                       .text(parser.positional().at(0))
                                       .text(parser.value(QStringLiteral("full-name")))
                                       .number(level)
                                       .text(now));
    if (id < 0)
        return fail(Failed, QStringLiteral("the user was not stored: ") + database.errorText());
    printLine(QStringLiteral("user %1").arg(id));
    return Ok;
}

int ManagerTool::listUsers(const QStringList &args)
{
    return listAll(args, SqlText(UsersTable::kSelectAll), QStringLiteral("users"),
                   {QStringLiteral("id"), QStringLiteral("username"), QStringLiteral("full_name"),
                    QStringLiteral("level")},
                   [](const QSqlRecord &u) {
                       return QStringList{field(u, "id"), field(u, "username"),
                                          field(u, "full_name"), field(u, "user_level")};
                   });
}

// Expects NETWORK and MASK as positional arguments. --port is optional and limited to 0-65535.
int ManagerTool::addDiscovery(const QStringList &args)
{
    ToolArguments parser({QStringLiteral("port")}, {});
    if (!parseArguments(parser, args, 2, 2))
        return exitCode;
    int port = 0;
    if (!parser.number(QStringLiteral("port"), 0, 65535, &port))
        return fail(Usage, parser.errorText());
    const QString network = parser.positional().at(0);
    const QString mask = parser.positional().at(1);
    QHostAddress address;
    // Only NETWORK is checked. A host name or an IPv6 address such as ::1 is refused, while MASK
    // is stored as typed.
    if (!address.setAddress(network) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(
            Usage,
            QStringLiteral("NETWORK must be a dotted IPv4 address, not \"%1\"").arg(network));
    if (!openDatabase())
        return DatabaseUnreachable;
    const QString now = DateTimeText::now();
    const int id = database.insert(
        SqlText(DiscoveriesTable::kInsert).text(network).text(mask).number(port).text(now));
    if (id < 0)
        return fail(Failed,
                    QStringLiteral("the discovery range was not stored: ") + database.errorText());
    printLine(QStringLiteral("discovery %1").arg(id));
    return Ok;
}

int ManagerTool::listDiscoveries(const QStringList &args)
{
    // Uses the query ordered by id, so ranges appear in the order they were added.
    return listAll(args, SqlText(DiscoveriesTable::kSelectAllById), QStringLiteral("discoveries"),
                   {QStringLiteral("id"), QStringLiteral("network"), QStringLiteral("mask"),
                    QStringLiteral("port")},
                   [](const QSqlRecord &d) {
                       return QStringList{field(d, "id"), field(d, "net_ip"), field(d, "mask"),
                                          field(d, "port")};
                   });
}
