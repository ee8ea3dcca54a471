#include "dpkgdatabase.h"

#include "probelog.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace
{

// Places every package hooks into (commands, configuration, documentation, menus, icons,
// service units, boot hooks, debugging symbols) or keeps its state in say nothing about
// where a package itself lives.
const char *const kSharedPlaces[] = {
    "/etc/",
    "/var/",
    "/bin/",
    "/sbin/",
    "/usr/bin/",
    "/usr/sbin/",
    "/usr/games/",
    "/usr/share/doc/",
    "/usr/share/doc-base/",
    "/usr/share/gtk-doc/",
    "/usr/share/man/",
    "/usr/share/info/",
    "/usr/share/lintian/",
    "/usr/share/bug/",
    "/usr/share/menu/",
    "/usr/share/applications/",
    "/usr/share/icons/",
    "/usr/share/pixmaps/",
    "/usr/share/metainfo/",
    "/usr/share/appdata/",
    "/usr/share/mime/",
    "/usr/share/bash-completion/",
    "/usr/share/zsh/",
    "/usr/share/initramfs-tools/",
    "/lib/systemd/",
    "/usr/lib/systemd/",
    "/lib/udev/",
    "/usr/lib/udev/",
    "/usr/lib/tmpfiles.d/",
    "/usr/lib/sysusers.d/",
    "/usr/lib/debug/",
};

// Marks a directory below which more than one source package has files.
const QString kMixed = QStringLiteral("\n");

// Paths are views into the file list they come from: a list has a hundred thousand paths on
// a desktop, and a copy of each would cost more than reading the lists.
using Path = std::string_view;

bool inSharedPlace(Path path)
{
    static const std::vector<Path> places(std::begin(kSharedPlaces), std::end(kSharedPlaces));
    for (const Path place : places) {
        if (path.compare(0, place.size(), place) == 0)
            return true;
    }
    return false;
}

// "/usr/lib/foo" -> "/usr/lib"; the root is the empty text.
Path parentOf(Path path)
{
    const size_t slash = path.rfind('/');
    return path.substr(0, slash == Path::npos ? 0 : slash);
}

QByteArray bytesOf(Path path)
{
    return QByteArray(path.data(), int(path.size()));
}

void sortUnique(std::vector<Path> &paths)
{
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// The directories that directly hold a package's own files, sorted, as views into `list`.
// A file list names directories as well as files, the root first as "/."; a listed path is
// a directory when another listed path lies in it.
std::vector<Path> fileDirectories(const QByteArray &list)
{
    std::vector<Path> paths;
    paths.reserve(size_t(std::count(list.cbegin(), list.cend(), '\n')) + 1);
    // Looked up once per path: hashing a path is cheaper than comparing it, in a sorted
    // list, with many others that share its beginning.
    std::unordered_set<Path> parents;
    const Path all(list.constData(), size_t(list.size()));
    Path lastAdded = "\n";
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == Path::npos)
            end = all.size();
        const Path path = all.substr(start, end - start);
        paths.push_back(path);
        // Entries of one directory come one after the other; most parents repeat the last.
        const Path parent = parentOf(path);
        if (parent != lastAdded) {
            parents.insert(parent);
            lastAdded = parent;
        }
        start = end + 1;
    }
    std::vector<Path> dirs;
    // A list names a directory's entries one after the other, and whether a path is in a
    // shared place depends on its directory only (every place ends with a slash).
    Path lastParent = "\n";
    bool lastShared = false;
    for (const Path path : paths) {
        if (path.empty() || path.front() != '/' || path == "/.")
            continue;
        const Path parent = parentOf(path);
        if (parent != lastParent) {
            lastParent = parent;
            lastShared = inSharedPlace(path);
        }
        // Most paths lie in shared places: those need no lookup.
        if (lastShared || parents.count(path) != 0)
            continue;
        if (dirs.empty() || dirs.back() != parent)
            dirs.push_back(parent);
    }
    sortUnique(dirs);
    return dirs;
}

bool liesIn(Path dir, Path common)
{
    return dir == common ||
           (dir.size() > common.size() && dir.compare(0, common.size(), common) == 0 &&
            dir[common.size()] == '/');
}

Path commonDirectory(const std::vector<Path> &dirs)
{
    if (dirs.empty())
        return Path();
    Path common = dirs.front();
    for (const Path dir : dirs) {
        while (!common.empty() && !liesIn(dir, common))
            common = parentOf(common);
    }
    return common;
}

QByteArray fileList(const QString &infoDir, const DpkgDatabase::Package &package)
{
    // Packages installable for several architectures name their list with the architecture.
    QFile file(infoDir + QLatin1Char('/') + package.name + QLatin1String(".list"));
    if (!file.exists())
        file.setFileName(infoDir + QLatin1Char('/') + package.name + QLatin1Char(':') +
                         package.architecture + QLatin1String(".list"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// dpkg rewrites the status file on every change and adds or renames file lists in the info
// directory, so their modification times and the status file's size tell whether a reading
// is still current.
struct DatabaseStamp {
    QString statusFile;
    qint64 statusModified = -1;
    qint64 statusSize = -1;
    qint64 infoModified = -1;

    bool operator==(const DatabaseStamp &other) const
    {
        return statusFile == other.statusFile && statusModified == other.statusModified &&
               statusSize == other.statusSize && infoModified == other.infoModified;
    }
};

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

DatabaseStamp stampOf(const QString &statusFile, const QString &infoDir)
{
    DatabaseStamp stamp;
    struct stat status, info;
    if (::stat(QFile::encodeName(statusFile).constData(), &status) != 0)
        return stamp;
    stamp.statusFile = statusFile;
    stamp.statusModified = nanoseconds(status.st_mtim);
    stamp.statusSize = status.st_size;
    if (::stat(QFile::encodeName(infoDir).constData(), &info) == 0)
        stamp.infoModified = nanoseconds(info.st_mtim);
    return stamp;
}

// Reading every file list takes a good part of a second on a loaded machine, and the agent's
// change watch asks for the software list on every tick. Each thread keeps its own last
// reading, so no thread ever waits for another.
struct LastReading {
    DatabaseStamp stamp;
    QVector<DpkgDatabase::Package> packages;
};
thread_local LastReading lastReading;

} // namespace

bool DpkgDatabase::installedPackages(const QString &statusFile, QVector<Package> &packages)
{
    const QString infoDir = QFileInfo(statusFile).absolutePath() + QLatin1String("/info");
    // Taken before reading: a change made meanwhile makes the next call read again.
    const DatabaseStamp stamp = stampOf(statusFile, infoDir);
    if (!stamp.statusFile.isEmpty() && stamp == lastReading.stamp) {
        packages += lastReading.packages;
        return true;
    }
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcProbe) << "dpkg status" << statusFile << "cannot be read";
        return false;
    }
    QVector<Package> found;
    Package current;
    bool installed = false;
    auto finish = [&]() {
        if (installed && !current.name.isEmpty()) {
            if (current.source.isEmpty())
                current.source = current.name;
            found.append(current);
        }
        current = Package();
        installed = false;
    };
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) {
            finish();
            continue;
        }
        // Continuation lines of long fields start with a blank.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0 || raw.startsWith(' ') || raw.startsWith('\t'))
            continue;
        const QString field = line.left(colon);
        const QString value = line.mid(colon + 1).trimmed();
        if (field == QLatin1String("Package"))
            current.name = value;
        else if (field == QLatin1String("Status"))
            installed = value.endsWith(QLatin1String(" installed"));
        else if (field == QLatin1String("Architecture"))
            current.architecture = value;
        else if (field == QLatin1String("Version"))
            current.version = value;
        else if (field == QLatin1String("Maintainer"))
            current.maintainer = value;
        else if (field == QLatin1String("Description"))
            current.summary = value;
        else if (field == QLatin1String("Source"))
            current.source = value.section(QLatin1Char(' '), 0, 0); // "name (version)"
    }
    finish();
    findInstallLocations(infoDir, found);
    packages += found;
    lastReading = {stamp, found};
    return true;
}

void DpkgDatabase::findInstallLocations(const QString &infoDir, QVector<Package> &packages)
{
    QVector<QByteArray> candidates(packages.size());
    // Which source package's files lie below each directory (kMixed for several).
    QHash<QByteArray, QString> owners;
    for (int i = 0; i < packages.size(); ++i) {
        const QByteArray list = fileList(infoDir, packages.at(i));
        const std::vector<Path> dirs = fileDirectories(list);
        candidates[i] = bytesOf(commonDirectory(dirs));
        const QString &source = packages.at(i).source;
        for (Path dir : dirs) {
            for (; !dir.empty(); dir = parentOf(dir)) {
                const QByteArray key = bytesOf(dir);
                auto owner = owners.find(key);
                if (owner == owners.end()) {
                    owners.insert(key, source);
                    continue;
                }
                // Directories above one already marked were marked along with it.
                if (*owner == source || *owner == kMixed)
                    break;
                *owner = kMixed;
            }
        }
    }
    for (int i = 0; i < packages.size(); ++i) {
        // The top directories (/usr, /opt) belong to the system, whoever has files there.
        if (candidates.at(i).lastIndexOf('/') > 0 &&
            owners.value(candidates.at(i)) == packages.at(i).source)
            packages[i].installLocation = QString::fromUtf8(candidates.at(i));
    }
}
