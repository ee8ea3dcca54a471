/*
 * Handles one web-manager connection. The constructor wires its outward signals to the master
 * server, payloadFor decides from each header whether a file body is accepted, and processRequest
 * checks the administrator and acts on the first request. After that request, or after an unknown
 * administrator, dropSignalConnections cuts the outward signals, so later messages reach no server
 * slot and processReport only discards files. An uploaded installer is received into fileName and
 * renamed into upload/ only when the application's names pass the checks.
 */
#include "managerserverreceiver.h"

#include "masterserver.h"
#include "sqltext.h"
#include "userstable.h"

#include <QFile>
#include <QSqlQuery>
#include <QTcpSocket>

ManagerServerReceiver::ManagerServerReceiver(QTcpSocket *socket, MasterServer *masterServer)
    : Receiver(socket)
{
    connect(this, &ManagerServerReceiver::writeLog, masterServer, &MasterServer::writeLog);
    connect(this, &ManagerServerReceiver::signalJobCheck, masterServer,
            qOverload<int>(&MasterServer::jobCheck));
    connect(this, &ManagerServerReceiver::signalDiscoveryCheck, masterServer,
            &MasterServer::discoveryCheck);
    connect(this, &ManagerServerReceiver::connectedAdminSignal, masterServer,
            &MasterServer::managerConnected);
    connect(this, &ManagerServerReceiver::reportToManager, masterServer,
            &MasterServer::informAdmins);
    connect(this, &ManagerServerReceiver::refusal, masterServer, &MasterServer::logRefusal);
}

void ManagerServerReceiver::logRefusal(const QString &message)
{
    // Refusals carry the peer address to MasterServer::logRefusal, whose connection stays after
    // the others are dropped.
    emit refusal(peerText(), message);
}

MessageReader::Payload ManagerServerReceiver::payloadFor(const Command &header, QString *why)
{
    if (!isFileCarrying(header.type))
        return MessageReader::Payload::Text;
    // Only a FileUpload in the request phase may carry a file; every other file-carrying header is
    // refused.
    if (phase == Phase::Request && header.type == CommandType::FileUpload) {
        // The administrator is checked from the header alone, ahead of the body.
        QSqlQuery user = SqlText(UsersTable::kSelectById).number(header.agentId).exec();
        if (user.next())
            return MessageReader::Payload::File;
        *why = QStringLiteral("Refused file upload from %1: %2 is no known administrator")
                   .arg(peerText())
                   .arg(header.agentId);
        return MessageReader::Payload::Refused;
    }
    *why = QStringLiteral("Refused file payload of type %1 from manager %2")
               .arg(header.type)
               .arg(peerText());
    return MessageReader::Payload::Refused;
}

void ManagerServerReceiver::fileUploadStatusSlot(int) {}

void ManagerServerReceiver::logMessage(const QString &message)
{
    emit writeLog(message);
}

void ManagerServerReceiver::buildResponse(Command &) {}

void ManagerServerReceiver::processReport(Command report)
{
    // Only the first request counts; a file sent after it has no use and is not kept.
    if (isFileCarrying(report.type))
        discardUpload();
}

void ManagerServerReceiver::processRequest(Command request)
{
    const int uid = request.agentId;
    QSqlQuery user = SqlText(UsersTable::kSelectById).number(uid).exec();
    // An administrator id with no row gets nothing done, whatever the request type.
    if (!user.next()) {
        // Requests of unknown administrators are ignored, and so is what they uploaded.
        if (isFileCarrying(request.type))
            discardUpload();
        dropSignalConnections();
        return;
    }

    switch (request.type) {
    case CommandType::FileUpload:
        // reference is the application id; when its names fail the checks, the received file is
        // removed.
        if (!storeUploadedInstaller(request.reference)) {
            discardUpload();
        } else if (!QFile::rename(fileName, uploadTarget)) {
            logMessage(QStringLiteral("Unable to move uploaded installer to: ") + uploadTarget);
            discardUpload();
        }
        break;
    case CommandType::DeleteApplication:
        deleteApplication(request.reference);
        break;
    // Unlike the other greetings, Identity also asks for a discovery check.
    case CommandType::Identity:
        emit connectedAdminSignal(peerText());
        emit signalDiscoveryCheck();
        break;
    case CommandType::ManagerHello:
    case CommandType::Discovery:
        emit connectedAdminSignal(peerText());
        break;
    // A hello also asks the server to check jobs for this administrator's id.
    case CommandType::Hello:
        emit connectedAdminSignal(peerText());
        emit signalJobCheck(uid);
        break;
    default:
        break;
    }
    // Reached on every path of an admitted request, so only one request per connection reaches the
    // server.
    dropSignalConnections();
}

void ManagerServerReceiver::discardUpload()
{
    // An empty fileName means no file was received.
    if (!fileName.isEmpty() && QFile::exists(fileName))
        QFile::remove(fileName);
}

void ManagerServerReceiver::dropSignalConnections()
{
    // Only the five outward signals (refusals still reach the log): the endpoint's own wiring stays
    // so that the handler can still close and release itself, and nothing here touches the server
    // object.
    disconnect(this, &ManagerServerReceiver::writeLog, nullptr, nullptr);
    disconnect(this, &ManagerServerReceiver::signalJobCheck, nullptr, nullptr);
    disconnect(this, &ManagerServerReceiver::signalDiscoveryCheck, nullptr, nullptr);
    disconnect(this, &ManagerServerReceiver::connectedAdminSignal, nullptr, nullptr);
    disconnect(this, &ManagerServerReceiver::reportToManager, nullptr, nullptr);
}
