// The run command's seeding of the station's settings with the line server's address, read back
// through the station's own settings code.

#include "tools/democenter/commands.h"

#include "common/codepage.h"
#include "common/stationfields.h"
#include "settings/dmu.h"
#include "settings/setuprows.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;

namespace {

// The "tcp" row as the station reads it at start: VAL1 and INT1, or empty.
QString tcpRow(const QString& dir) {
    TStationFields fields;
    const CodePage codePage;
    Tdmf dm(dir, fields, codePage);
    const std::optional<ServerRow> row = ReadServerRow(dm, QStringLiteral("test:"));
    return row ? row->host + ":" + QString::number(row->port) : QString();
}

} // namespace

class TestSeedSettings : public QObject {
    Q_OBJECT
private slots:
    void seedsOnlyWhenNoAddressIsStored();
};

void TestSeedSettings::seedsOnlyWhenNoAddressIsStored() {
    QTemporaryDir dir;
    QVERIFY(seedStationLinkAddress(dir.path(), 17077));
    QVERIFY(QFile::exists(dir.filePath(QLatin1String(kSettingsFileName))));
    QCOMPARE(tcpRow(dir.path()), QString("127.0.0.1:17077"));

    // A stored address, the operator's own, is left alone.
    QVERIFY(!seedStationLinkAddress(dir.path(), 27077));
    QCOMPARE(tcpRow(dir.path()), QString("127.0.0.1:17077"));
}

QTEST_GUILESS_MAIN(TestSeedSettings)
#include "test_seedsettings.moc"
