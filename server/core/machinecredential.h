#pragma once

#include <QByteArray>
#include <QString>

// The secrets of the trusted agent link. A machine's credential is 32 random bytes, given to
// its agent once (as hex) and stored by the server only as a salted SHA-256 hash: the secret
// has full entropy, so a slow key-derivation function would add nothing.
class MachineCredential
{
public:
    // A new credential, as the hex text the agent keeps and presents.
    static QByteArray generate();
    // "sha256$<salt hex>$<hash hex>" with a fresh salt.
    static QString hash(const QByteArray &secret);
    // Whether a presented secret is the one a stored hash was made from.
    static bool matches(const QString &stored, const QByteArray &secret);
    // Comparison in time independent of where the two first differ.
    static bool sameBytes(const QByteArray &a, const QByteArray &b);
};
