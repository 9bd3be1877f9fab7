// The demo center's secret files (keys, pass phrase, control token, the station's settings with the
// database password) are readable by their owner alone from the moment they exist. Written under a
// umask of 0 while inotify watches their folder: a file first made wider and narrowed afterwards
// would show as a change of its attributes.

#include "centerdb/fbclient.h"
#include "tools/democenter/certs.h"
#include "tools/democenter/commands.h"
#include "tools/democenter/privatefile.h"
#include "tools/democenter/webhost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace democenter;

namespace {

// Clears the umask for one scope, so a new file gets exactly the mode its creator asks for: under
// the common 022, a request for 0666 would end as 0644 and look narrower than it was. The umask
// belongs to the whole process, so the destructor puts the old one back, even when a failed check
// returns early.
class UmaskZero {
public:
    UmaskZero() : m_old(::umask(0)) {}
    ~UmaskZero() { ::umask(m_old); }
    UmaskZero(const UmaskZero&) = delete;
    UmaskZero& operator=(const UmaskZero&) = delete;

private:
    mode_t m_old;
};

// Names in the watched folders whose attributes (the mode among them) changed.
class AttributeWatch {
public:
    explicit AttributeWatch(const QStringList& dirs) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // A folder that cannot be watched gives descriptor -1, which lands in the map as a key;
        // valid() looks for it there.
        for (const QString& dir : dirs)
            m_dirs.insert(inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_ATTRIB), dir);
    }
    ~AttributeWatch() { ::close(m_fd); }
    AttributeWatch(const AttributeWatch&) = delete;
    AttributeWatch& operator=(const AttributeWatch&) = delete;

    bool valid() const { return m_fd >= 0 && !m_dirs.contains(-1); }

    // Drains the queue, so each event is reported by one call only. The descriptor is
    // non-blocking: once nothing is queued, read returns -1 and the loop ends instead of waiting.
    QStringList changed() {
        QStringList names;
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events about the watched folder itself carry no name and are left out.
                if (event->len > 0)
                    names << QDir(m_dirs.value(event->wd)).filePath(QFile::decodeName(event->name));
                // Records vary in length, as the name is padded with null bytes counted in len:
                // with a 16-byte header and len 16 for "secret", the next record starts 32 bytes
                // on.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd;
    QHash<int, QString> m_dirs;
};

// Permission bits without the file type, or -1 when stat fails, so a missing file never matches an
// expected mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Changes to path itself or to a temporary file made beside it ("path.XXXXXX").
QStringList changesOf(const QStringList& changed, const QString& path) {
    QStringList mine;
    for (const QString& name : changed) {
        // The dot keeps neighbours apart: for "secret", "secret.Ab12Cd" counts but "secrets" does
        // not.
        if (name == path || name.startsWith(path + QLatin1Char('.')))
            mine << name;
    }
    return mine;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT
private slots:
    void privateFileIsOwnerOnlyFromTheStart_data();
    void privateFileIsOwnerOnlyFromTheStart();
    void demoCenterSecretsAreOwnerOnlyFromTheStart();
};

void TestPrivateFiles::privateFileIsOwnerOnlyFromTheStart_data() {
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::newRow("new file") << -1;
    // Here truncating and rewriting the old file in place would keep 0644.
    QTest::newRow("over a file readable by all") << 0644;
    QTest::newRow("over a private file") << 0600;
}

void TestPrivateFiles::privateFileIsOwnerOnlyFromTheStart() {
    QFETCH(int, existingMode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("secret"));
    if (existingMode >= 0) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old secret");
        old.close();
        // Done before the watch is set up, otherwise this change of mode would itself be reported.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }
    const UmaskZero umaskZero;
    AttributeWatch watch({dir.path()});
    QVERIFY(watch.valid());

    writePrivateFile(path, "new secret");

    QCOMPARE(readAll(path), QByteArray("new secret"));
    // Modes are compared as ints, so a failure prints decimal: 0600 shows as 384, 0644 as 420.
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(changesOf(watch.changed(), path), QStringList());
    // Hidden files are listed too, so a leftover temporary file fails the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("secret")});
}

void TestPrivateFiles::demoCenterSecretsAreOwnerOnlyFromTheStart() {
    QTemporaryDir dir;
    const QString web = dir.filePath(QStringLiteral("web"));
    QVERIFY(QDir().mkpath(web));
    const UmaskZero umaskZero;
    // inotify does not descend into subfolders, so web needs its own watch and must exist by now.
    AttributeWatch watch({dir.path(), web});
    QVERIFY(watch.valid());

    WebHostOptions options;
    options.dataDir = web;
    options.signInPort = 0;
    options.webPort = 0;
    WebHost host(options);
    host.start();
    tarnwick::centerdb::FbConnectParams db;
    db.database = dir.filePath(QStringLiteral("deliver_center.fdb"));
    db.password = "db-secret";
    const QString phrase = demoPassPhrase(dir.path());
    // A second call has to return the same phrase, not make a new one.
    QCOMPARE(demoPassPhrase(dir.path()), phrase);
    // Twice each: written over themselves as at every start of the demo center.
    for (int i = 0; i < 2; ++i) {
        writeStationConf(dir.path(), host, db, phrase);
        writeControlToken(dir.path(), "control-token");
    }

    // Kept for all the secrets below, since a second call would find the queue already emptied.
    const QStringList changed = watch.changed();
    const QStringList secrets{
        QDir(web).filePath(QLatin1String(kCaKeyFile)),     QDir(web).filePath(QLatin1String(kServerKeyFile)),
        QDir(web).filePath(QLatin1String(kUpdateKeyFile)), dir.filePath(QLatin1String(kPassPhraseFile)),
        dir.filePath(QLatin1String(kControlTokenFile)),    dir.filePath(QLatin1String(kStationConfFile)),
    };
    for (const QString& secret : secrets) {
        QVERIFY2(modeOf(secret) == 0600, qPrintable(secret));
        QVERIFY2(changesOf(changed, secret).isEmpty(), qPrintable(changesOf(changed, secret).join(' ')));
    }
    // The line breaks on both sides demand a whole line, not a part of a longer one.
    QVERIFY(readAll(dir.filePath(QLatin1String(kStationConfFile))).contains("\ndb_password=db-secret\n"));
    QCOMPARE(readAll(dir.filePath(QLatin1String(kControlTokenFile))), QByteArray("control-token\n"));
    // The certificates and the public key are for everyone; the umask decides.
    QCOMPARE(modeOf(QDir(web).filePath(QLatin1String(kCaCertFile))), 0666);
}

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "test_privatefiles.moc"
