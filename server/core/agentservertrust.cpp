// The trusted side of an agent connection: the credential that opens the exchange, what the
// agent may then claim, and the plain port's guard of enrolled machines in a mixed fleet.
#include "agentserverreceiver.h"
#include "credentialstable.h"
#include "machinecredential.h"
#include "masterserver.h"
#include "sqltext.h"

#include <QCryptographicHash>
#include <QSqlQuery>

// Logs the line through logRefusal and returns false, so that each check below can refuse and
// return in one statement.
bool AgentServerReceiver::refuse(const QString &line)
{
    logRefusal(line);
    return false;
}

bool AgentServerReceiver::checkCredential(const Command &message)
{
    // Set whatever the outcome, including each refusal below.
    credentialChecked = true;
    if (message.type != CommandType::Credential)
        return refuse(QStringLiteral("Refused agent %1 on the trusted port: its first message "
                                     "(type %2) is no credential")
                          .arg(peerText())
                          .arg(message.type));
    // A machine credential is hex text, which Latin-1 turns into the same bytes the agent was
    // given.
    const QByteArray secret = message.payload.toLatin1();
    if (message.flag == CredentialKind::Enrolment) {
        const QByteArray expected = masterServer->serverSettings().EnrolmentSecret.toUtf8();
        // An empty configured secret refuses every enrolment, so that an empty presented secret
        // can never match it.
        if (expected.isEmpty())
            return refuse(QStringLiteral("Refused enrolment from %1: Server.ini sets no "
                                         "EnrolmentSecret")
                              .arg(peerText()));
        // Compared as digests, so that the time taken tells nothing of the length either.
        const auto digest = [](const QByteArray &bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        };
        // sameBytes returns at once on unequal sizes; hashing both sides first gives it two
        // 32-byte digests, so that case never arises here.
        if (!MachineCredential::sameBytes(digest(secret), digest(expected)))
            return refuse(QStringLiteral("Refused enrolment from %1: wrong enrolment secret")
                              .arg(peerText()));
        // An accepted enrolment leaves credentialMachine as it was; enrolling steers
        // admitsOnTrustedLink to the enrolment rules instead.
        enrolling = true;
        return true;
    }
    if (message.flag != CredentialKind::Machine)
        return refuse(QStringLiteral("Refused agent %1: unknown kind %2 of credential")
                          .arg(peerText())
                          .arg(message.flag));
    // Looks up the stored hash for the machine id the message claims; that id is proven only by
    // this lookup and the hash match below.
    QSqlQuery query = SqlText(CredentialsTable::kSelectForMachine).number(message.agentId).exec();
    // A failed read refuses rather than admits, so that a database outage does not pass an
    // unchecked agent.
    if (!query.isActive())
        return refuse(QStringLiteral("Refused agent %1: the credential of machine %2 could not "
                                     "be read")
                          .arg(peerText())
                          .arg(message.agentId));
    if (!query.next())
        return refuse(QStringLiteral("Refused agent %1: machine %2 is not enrolled")
                          .arg(peerText())
                          .arg(message.agentId));
    // matches recomputes the salted digest from the stored "sha256$salt$hash" text; a malformed
    // stored value refuses just like a wrong secret.
    if (!MachineCredential::matches(query.value(0).toString(), secret))
        return refuse(QStringLiteral("Refused agent %1: wrong credential for machine %2")
                          .arg(peerText())
                          .arg(message.agentId));
    // From here on, every hello and alarm report on this link must name this id.
    credentialMachine = message.agentId;
    return true;
}

// Returns whether a credential row exists for the machine. *known tells whether the lookup ran at
// all, so that callers can tell "not enrolled" from "could not read"; when the query fails, both
// are false.
bool AgentServerReceiver::isEnrolled(int machine, bool *known)
{
    QSqlQuery query = SqlText(CredentialsTable::kExists).number(machine).exec();
    *known = query.isActive();
    return *known && query.next();
}

bool AgentServerReceiver::admitsOnTrustedLink(const Command &request)
{
    const QString peer = peerText();
    if (request.type == CommandType::Hello) {
        // A machine credential binds the link to one id: a hello for any other id is refused,
        // enrolled or not.
        if (!enrolling) {
            if (request.agentId == credentialMachine)
                return true;
            return refuse(QStringLiteral("Refused hello from %1: it claims machine %2 with the "
                                         "credential of machine %3")
                              .arg(peer)
                              .arg(request.agentId)
                              .arg(credentialMachine));
        }
        // An enrolment may keep a former identity, but never take one already enrolled.
        if (request.agentId != 0) {
            bool known = false;
            const bool enrolled = isEnrolled(request.agentId, &known);
            // Only a readable, absent id may be kept: id 7 with no credential row passes, id 7
            // with a row is refused, and a failed lookup is refused too.
            if (!known || enrolled)
                return refuse(QStringLiteral("Refused enrolment from %1 as machine %2: %3")
                                  .arg(peer)
                                  .arg(request.agentId)
                                  .arg(known ? QStringLiteral("the machine is enrolled; an "
                                                              "administrator can allow it to "
                                                              "enrol again")
                                             : QStringLiteral("its credential could not be "
                                                              "read")));
        }
        // Id 0 reaches this line without any lookup; the flag marks this hello as admitted for a
        // new credential.
        issueCredential = true;
        return true;
    }
    if (request.type == CommandType::AlarmReport) {
        // An enrolling agent holds no machine credential yet, so it may not report alarms on this
        // link.
        if (!enrolling && request.agentId == credentialMachine)
            return true;
        return refuse(QStringLiteral("Refused alarm report from %1 for machine %2: %3")
                          .arg(peer)
                          .arg(request.agentId)
                          .arg(enrolling ? QStringLiteral("the agent is not enrolled")
                                         : QStringLiteral("its credential is for machine %1")
                                               .arg(credentialMachine)));
    }
    // Only Hello and AlarmReport pass the trusted link; every other type is refused.
    return refuse(QStringLiteral("Refused request of type %1 from %2 on the trusted port")
                      .arg(request.type)
                      .arg(peer));
}

bool AgentServerReceiver::admitsOnPlainPort(const Command &request)
{
    const ServerSettings &settings = masterServer->serverSettings();
    // Outside trusted mode the plain port admits every request.
    if (!settings.trustedMode())
        return true;
    if (!settings.PlainAgents)
        return refuse(QStringLiteral("Refused plain agent %1 (machine %2): this server takes "
                                     "agents on its trusted port %3 only")
                          .arg(peerText())
                          .arg(request.agentId)
                          .arg(settings.TrustedAgentPort));
    // Only hellos and alarm reports name a machine to guard; id 0 is an agent with no identity yet
    // and is let through.
    if ((request.type != CommandType::Hello && request.type != CommandType::AlarmReport) ||
        request.agentId == 0)
        return true;
    bool known = false;
    // An id passes only when its lookup ran and found no credential: an enrolled machine must use
    // the trusted port, and an unreadable lookup refuses.
    if (!isEnrolled(request.agentId, &known) && known)
        return true;
    return refuse(QStringLiteral("Refused plain %1 from %2 for machine %3: %4")
                      .arg(request.type == CommandType::Hello ? QStringLiteral("hello")
                                                              : QStringLiteral("alarm report"))
                      .arg(peerText())
                      .arg(request.agentId)
                      .arg(known ? QStringLiteral("the machine is enrolled on the trusted port")
                                 : QStringLiteral("its enrolment could not be read")));
}

void AgentServerReceiver::attachCredential(Command &response)
{
    // With no machine id (zero or negative) there is nothing to store a credential under, so the
    // response becomes NoJob.
    if (machineId <= 0) {
        initCommand(response, -1, CommandType::NoJob, 0);
        return;
    }
    // The plain secret exists only in memory and in this response; the table gets only its salted
    // hash.
    const QByteArray secret = MachineCredential::generate();
    const QSqlQuery stored = SqlText(CredentialsTable::kInsert)
                                 .number(machineId)
                                 .text(MachineCredential::hash(secret))
                                 .exec();
    // When storing fails the agent gets NoJob and no secret, since the server could never check a
    // secret it did not keep.
    if (!stored.isActive()) {
        logMessage(QStringLiteral("Could not store the credential of machine %1; its agent "
                                  "will enrol again")
                       .arg(machineId));
        initCommand(response, -1, CommandType::NoJob, 0);
        return;
    }
    logMessage(QStringLiteral("Machine %1 enrolled from %2").arg(machineId).arg(peerText()));
    // The secret is hex text, so Latin-1 carries it unchanged and payloadLength equals its byte
    // count: 64 for 32 random bytes.
    response.payload = QString::fromLatin1(secret);
    response.payloadLength = response.payload.size();
}
