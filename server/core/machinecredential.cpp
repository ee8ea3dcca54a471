/*
 * Makes and checks machine credentials. generate draws 32 random bytes and gives them as 64 hex
 * characters. hash stores the scheme, a fresh salt and the SHA-256 of salt plus secret, joined by
 * '$'. matches splits that text back and recomputes the digest, and sameBytes compares without
 * stopping at the first difference.
 */
#include "machinecredential.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

namespace
{

constexpr int kSecretBytes = 32;
constexpr int kSaltBytes = 16;
const QLatin1String kScheme("sha256");

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // The system generator draws from the kernel, as secrets need.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

QByteArray digest(const QByteArray &salt, const QByteArray &secret)
{
    return QCryptographicHash::hash(salt + secret, QCryptographicHash::Sha256);
}

} // namespace

QByteArray MachineCredential::generate()
{
    return randomBytes(kSecretBytes).toHex();
}

QString MachineCredential::hash(const QByteArray &secret)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    return kScheme + QLatin1Char('$') + QString::fromLatin1(salt.toHex()) + QLatin1Char('$') +
           QString::fromLatin1(digest(salt, secret).toHex());
}

bool MachineCredential::matches(const QString &stored, const QByteArray &secret)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    // An empty presented secret never matches, nor does stored text with other than three parts or
    // another scheme.
    if (parts.size() != 3 || parts.at(0) != kScheme || secret.isEmpty())
        return false;
    const QByteArray salt = QByteArray::fromHex(parts.at(1).toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts.at(2).toLatin1());
    return !salt.isEmpty() && sameBytes(digest(salt, secret), expected);
}

bool MachineCredential::sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Differences are ORed together, so the loop always runs over every byte.
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
