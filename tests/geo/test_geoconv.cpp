/*
 * Checks TGeoConv, which converts between geographic degrees and plane coordinates in metres on
 * two ellipsoids, with a datum shift when the ellipsoids differ. Expected values come from three
 * sources: fixed numbers, a conversion there and back, and ConvPlain, whose results Conv must
 * match to a millimetre. Further tests pin down the edges: longitudes outside the usual range,
 * points past the poles, input that is not a number, enum values out of range, and the carry when
 * degrees are split into minutes and seconds.
 */
#include "geo/geoconv.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <random>

using namespace tarnwick;

namespace {

constexpr double kToDeg = 180.0 / std::numbers::pi;

const char* ellipsName(int e) {
    return e == GEO_BESSEL1984 ? "bessel" : "wgs84";
}

// The enum value is used directly as the index, so the names must stand in the order of
// GeoSystem's values and the argument must lie in 0 to 6; nothing here checks it.
const char* systemName(int s) {
    static const char* const names[] = {"geographic", "tmwest", "tmmid", "tmeast", "katec", "utm52", "utm51"};
    return names[s];
}

// Distance in metres between two results of the same system (degrees are turned into metres on the ground).
double distance(GeoSystem system, double x1, double y1, double x2, double y2) {
    // Plane systems are already in metres, so the straight distance will do.
    if (system != GEO_GEOGRAPHIC)
        return std::hypot(x1 - x2, y1 - y2);
    // One degree of latitude comes to about 111319.5 m at this radius. A degree of longitude is
    // scaled by the cosine of the latitude, so at 60 degrees it counts for half of that. This
    // needs x as longitude and y as latitude.
    const double metresPerDegree = 6378137.0 / kToDeg;
    return std::hypot((x1 - x2) * metresPerDegree * std::cos(y1 / kToDeg), (y1 - y2) * metresPerDegree);
}

} // namespace

class TestGeoConv : public QObject {
    Q_OBJECT

private slots:
    void originGivesFalseOrigin_data();
    void originGivesFalseOrigin();
    void geographicToGeographicSameEllipsoid();
    void knownPointWgs84ToKatec();
    void katecRoundTripThroughWgs84_data();
    void katecRoundTripThroughWgs84();
    void convMatchesPlainFormulas_data();
    void convMatchesPlainFormulas();
    void convMatchesPlainFormulasAwayFromKorea_data();
    void convMatchesPlainFormulasAwayFromKorea();
    void longitudeIsNotWrapped();
    void footpointBeyondPoleGivesPole();
    void notANumberFailsToConverge_data();
    void notANumberFailsToConverge();
    void setTypeDerivesParametersAgain();
    void outOfRangeInputIsRefused();
    void d2dms_data();
    void d2dms();
};

void TestGeoConv::originGivesFalseOrigin_data() {
    QTest::addColumn<int>("ellips");
    QTest::addColumn<int>("system");
    QTest::addColumn<double>("lon0");
    QTest::addColumn<double>("lat0");
    QTest::addColumn<double>("fe");
    QTest::addColumn<double>("fn");
    struct Row {
        GeoSystem system;
        double lon0, lat0, fe, fn;
    };
    // Longitude and latitude are in radians and are turned into degrees when the row is added:
    // 0.663225115757845 is 38 degrees and 2.23402144255274 is 128 degrees. The false easting and
    // northing are in metres.
    const Row rows[] = {
        {GEO_TMWEST, 2.18171200985643, 0.663225115757845, 200000, 500000},
        {GEO_TMMID, 2.21661859489632, 0.663225115757845, 200000, 500000},
        {GEO_TMEAST, 2.2515251799362, 0.663225115757845, 200000, 500000},
        {GEO_KATEC, 2.23402144255274, 0.663225115757845, 400000, 600000},
        {GEO_UTM52, 2.25147473507269, 0.0, 500000, 0},
        {GEO_UTM51, 2.14675497995303, 0.0, 500000, 0},
    };
    for (int e = 0; e < kGeoEllipsCount; ++e)
        for (const Row& r : rows)
            QTest::addRow("%s %s", ellipsName(e), systemName(r.system))
                << e << int(r.system) << r.lon0 * kToDeg << r.lat0 * kToDeg << r.fe << r.fn;
}

void TestGeoConv::originGivesFalseOrigin() {
    QFETCH(int, ellips);
    QFETCH(int, system);
    QFETCH(double, lon0);
    QFETCH(double, lat0);
    QFETCH(double, fe);
    QFETCH(double, fn);
    // The same ellipsoid on both sides keeps the datum shift out, so only the projection is
    // tested: its origin must land on the false origin. For KATEC, 128 E 38 N gives 400000,
    // 600000.
    const TGeoConv conv{GeoEllips(ellips), GEO_GEOGRAPHIC, GeoEllips(ellips), GeoSystem(system)};
    double x, y;
    conv.Conv(lon0, lat0, x, y);
    QVERIFY2(std::fabs(x - fe) < 1e-6, qPrintable(QString::number(x, 'f', 9)));
    QVERIFY2(std::fabs(y - fn) < 1e-6, qPrintable(QString::number(y, 'f', 9)));
}

void TestGeoConv::geographicToGeographicSameEllipsoid() {
    for (int e = 0; e < kGeoEllipsCount; ++e) {
        const TGeoConv conv(GeoEllips(e), GEO_GEOGRAPHIC, GeoEllips(e), GEO_GEOGRAPHIC);
        double x, y;
        conv.Conv(126.9784, 37.5667, x, y);
        // 1e-12 degrees is about a tenth of a micrometre on the ground, so this case must hand the
        // input back practically untouched.
        QVERIFY(std::fabs(x - 126.9784) < 1e-12);
        QVERIFY(std::fabs(y - 37.5667) < 1e-12);
    }
}

void TestGeoConv::knownPointWgs84ToKatec() {
    const TGeoConv conv(GEO_WGS84, GEO_GEOGRAPHIC, GEO_BESSEL1984, GEO_KATEC);
    double x, y;
    conv.Conv(126.9784, 37.5667, x, y);
    // Scaling by 100 before rounding compares whole centimetres: the expected point is 309947.26,
    // 552096.16. ConvPlain must round to the same centimetre below.
    QCOMPARE(std::llround(x * 100), 30994726LL);
    QCOMPARE(std::llround(y * 100), 55209616LL);
    conv.ConvPlain(126.9784, 37.5667, x, y);
    QCOMPARE(std::llround(x * 100), 30994726LL);
    QCOMPARE(std::llround(y * 100), 55209616LL);
}

void TestGeoConv::katecRoundTripThroughWgs84_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("Seoul") << 309947.0 << 552096.0;
    QTest::newRow("Busan") << 493000.0 << 283000.0;
    QTest::newRow("Jeju") << 170000.0 << 40000.0;
    QTest::newRow("Ulleungdo") << 661000.0 << 492000.0;
    QTest::newRow("northern border") << 350000.0 << 720000.0;
}

void TestGeoConv::katecRoundTripThroughWgs84() {
    QFETCH(double, x);
    QFETCH(double, y);
    const TGeoConv toWgs(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
    const TGeoConv toKatec(GEO_WGS84, GEO_GEOGRAPHIC, GEO_BESSEL1984, GEO_KATEC);
    double lon, lat, bx, by;
    toWgs.Conv(x, y, lon, lat);
    toKatec.Conv(lon, lat, bx, by);
    // The shift to WGS84 and the shift back are each worked out from their own starting point and
    // are not exact inverses, so the limit is 10 cm and not the millimetre used elsewhere.
    QVERIFY2(std::hypot(bx - x, by - y) < 0.1,
             qPrintable(QStringLiteral("%1 %2").arg(bx, 0, 'f', 4).arg(by, 0, 'f', 4)));
}

// Conv reorders the arithmetic of the formulas; it must stay within a millimetre of their plain transcription
// for every pair of systems.
void TestGeoConv::convMatchesPlainFormulas_data() {
    QTest::addColumn<int>("srcEllips");
    QTest::addColumn<int>("srcSystem");
    QTest::addColumn<int>("dstEllips");
    QTest::addColumn<int>("dstSystem");
    // With two ellipsoids and seven systems this gives 196 rows, including those where source and
    // target are the same.
    for (int se = 0; se < kGeoEllipsCount; ++se)
        for (int ss = 0; ss < kGeoSystemCount; ++ss)
            for (int de = 0; de < kGeoEllipsCount; ++de)
                for (int ds = 0; ds < kGeoSystemCount; ++ds)
                    QTest::addRow("%s:%s -> %s:%s", ellipsName(se), systemName(ss), ellipsName(de), systemName(ds))
                        << se << ss << de << ds;
}

void TestGeoConv::convMatchesPlainFormulas() {
    QFETCH(int, srcEllips);
    QFETCH(int, srcSystem);
    QFETCH(int, dstEllips);
    QFETCH(int, dstSystem);
    // Braces are needed: in parentheses, four arguments of the form Type(name) would be read as
    // the declaration of a function.
    const TGeoConv conv{GeoEllips(srcEllips), GeoSystem(srcSystem), GeoEllips(dstEllips), GeoSystem(dstSystem)};
    const TGeoConv toSource(GEO_WGS84, GEO_GEOGRAPHIC, GeoEllips(srcEllips), GeoSystem(srcSystem));
    // The seed is built from the row's own values, so a failing row draws the same points again
    // when the same build is rerun. Source 0:4 with target 1:0, for example, gives 410.
    std::mt19937_64 rng(srcEllips * 1000 + srcSystem * 100 + dstEllips * 10 + dstSystem);
    std::uniform_real_distribution<double> lon(122.0, 134.0), lat(32.0, 40.0);
    double worst = 0;
    for (int i = 0; i < 20000; ++i) {
        double x, y, fx, fy, px, py;
        // The random point is drawn in WGS84 degrees and first brought into the source system, so
        // the area covered is the same whether the source takes degrees or metres.
        toSource.ConvPlain(lon(rng), lat(rng), x, y);
        conv.Conv(x, y, fx, fy);
        conv.ConvPlain(x, y, px, py);
        // Only the largest difference is kept, so the message for a failing row shows how far
        // apart the two methods get, not just the first point over the limit.
        worst = std::max(worst, distance(GeoSystem(dstSystem), fx, fy, px, py));
    }
    QVERIFY2(worst < 0.001, qPrintable(QStringLiteral("largest difference %1 m").arg(worst)));
}

void TestGeoConv::convMatchesPlainFormulasAwayFromKorea_data() {
    QTest::addColumn<int>("srcSystem");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("geographic near the north pole") << int(GEO_GEOGRAPHIC) << 128.0 << 89.9;
    QTest::newRow("geographic near the south pole") << int(GEO_GEOGRAPHIC) << 10.0 << -85.0;
    QTest::newRow("geographic on the equator") << int(GEO_GEOGRAPHIC) << 130.0 << 0.0;
    QTest::newRow("geographic far west of the meridian") << int(GEO_GEOGRAPHIC) << 100.0 << 45.0;
    QTest::newRow("geographic over 180 degrees away") << int(GEO_GEOGRAPHIC) << 330.0 << 37.0;
    // KATEC input counts from the false origin 400000, 600000. A northing of 5100000 is therefore
    // 4500 km north of 38 N, and an easting of 1900000 is 1500 km east of 128 E.
    QTest::newRow("katec at 80 degrees north") << int(GEO_KATEC) << 400000.0 << 5100000.0;
    QTest::newRow("katec in the southern hemisphere") << int(GEO_KATEC) << 400000.0 << -5000000.0;
    QTest::newRow("katec 1500 km east") << int(GEO_KATEC) << 1900000.0 << 600000.0;
    QTest::newRow("katec 1500 km west") << int(GEO_KATEC) << -1100000.0 << 600000.0;
    QTest::newRow("utm52 on the equator") << int(GEO_UTM52) << 500000.0 << 0.0;
}

void TestGeoConv::convMatchesPlainFormulasAwayFromKorea() {
    QFETCH(int, srcSystem);
    QFETCH(double, x);
    QFETCH(double, y);
    for (int dstSystem = 0; dstSystem < kGeoSystemCount; ++dstSystem) {
        for (int de = 0; de < kGeoEllipsCount; ++de) {
            // The source ellipsoid stays Bessel while the target runs over both, so each point is
            // tried with and without a datum shift.
            const TGeoConv conv(GEO_BESSEL1984, GeoSystem(srcSystem), GeoEllips(de), GeoSystem(dstSystem));
            double fx, fy, px, py;
            conv.Conv(x, y, fx, fy);
            conv.ConvPlain(x, y, px, py);
            const double d = distance(GeoSystem(dstSystem), fx, fy, px, py);
            QVERIFY2(d < 0.001,
                     qPrintable(
                         QStringLiteral("to %1:%2 differs by %3 m").arg(ellipsName(de), systemName(dstSystem)).arg(d)));
        }
    }
}

void TestGeoConv::longitudeIsNotWrapped() {
    const TGeoConv shift(GEO_BESSEL1984, GEO_GEOGRAPHIC, GEO_WGS84, GEO_GEOGRAPHIC);
    double lon, lat;
    shift.Conv(330.0, 37.0, lon, lat);
    // The datum shift may move the longitude a little, which the 0.01 degree margin allows for. A
    // result wrapped to -30, or to 160 in the next check, would miss by 360 degrees.
    QVERIFY2(std::fabs(lon - 330.0) < 0.01, qPrintable(QString::number(lon, 'f', 9)));
    shift.Conv(-200.0, 37.0, lon, lat);
    QVERIFY2(std::fabs(lon + 200.0) < 0.01, qPrintable(QString::number(lon, 'f', 9)));

    // 128 + 200 degrees is not 128 - 160 degrees: the far side is projected as given.
    const TGeoConv toKatec(GEO_BESSEL1984, GEO_GEOGRAPHIC, GEO_BESSEL1984, GEO_KATEC);
    double x1, y1, x2, y2;
    // 328 and -32 name the same meridian, but seen from 128 E they are offsets of +200 and -160
    // degrees. Without wrapping they project to different eastings.
    toKatec.Conv(328.0, 37.0, x1, y1);
    toKatec.Conv(-32.0, 37.0, x2, y2);
    QVERIFY(std::isfinite(x1) && std::isfinite(y1));
    QVERIFY(std::fabs(x1 - x2) > 1000.0);
}

void TestGeoConv::footpointBeyondPoleGivesPole() {
    const TGeoConv conv(GEO_BESSEL1984, GEO_KATEC, GEO_BESSEL1984, GEO_GEOGRAPHIC);
    double lon, lat;
    // From 38 N the north pole is roughly 5800 km away, so 7000 km runs past it and the latitude
    // stops at exactly 90. The easting equals the false easting, which leaves the longitude on the
    // central meridian.
    conv.Conv(400000.0, 600000.0 + 7000000.0, lon, lat);
    QCOMPARE(lat, 90.0);
    QVERIFY(std::fabs(lon - 2.23402144255274 * kToDeg) < 1e-12);
    // The south pole is roughly 14200 km from 38 N, so 15000 km overshoots it as well. Here the
    // easting lies off the meridian and only the latitude is checked.
    conv.Conv(123456.0, 600000.0 - 15000000.0, lon, lat);
    QCOMPARE(lat, -90.0);
}

void TestGeoConv::notANumberFailsToConverge_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("northing not a number") << 300000.0 << std::nan("");
    QTest::newRow("easting not a number") << std::nan("") << 500000.0;
    QTest::newRow("northing infinite") << 300000.0 << HUGE_VAL;
}

void TestGeoConv::notANumberFailsToConverge() {
    QFETCH(double, x);
    QFETCH(double, y);
    const TGeoConv conv(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
    double ox, oy;
    // Decides which outcome the row must have: a bad easting returns normally with both results
    // not a number, while a bad northing must throw.
    const bool nanEasting = std::isnan(x);
    try {
        conv.Conv(x, y, ox, oy);
        // The footpoint iteration only sees the northing; a bad easting reaches the result instead.
        QVERIFY2(nanEasting, "no failure");
        QVERIFY(std::isnan(ox) && std::isnan(oy));
    } catch (const GeoConvError& e) {
        QVERIFY(!nanEasting);
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Latitude failed to converge"));
    }
}

void TestGeoConv::setTypeDerivesParametersAgain() {
    // Starts with no datum shift and no projection, then turns into WGS84 -> Bessel KATEC.
    TGeoConv conv(GEO_WGS84, GEO_GEOGRAPHIC, GEO_WGS84, GEO_GEOGRAPHIC);
    conv.SetDstType(GEO_BESSEL1984, GEO_KATEC);
    double x, y;
    conv.Conv(126.9784, 37.5667, x, y);
    // These are the numbers of knownPointWgs84ToKatec. Reaching them shows that changing only the
    // target renews the datum shift as well as the projection.
    QCOMPARE(std::llround(x * 100), 30994726LL);
    QCOMPARE(std::llround(y * 100), 55209616LL);

    // And back the other way round by replacing both sides.
    conv.SetSrcType(GEO_BESSEL1984, GEO_KATEC);
    conv.SetDstType(GEO_WGS84, GEO_GEOGRAPHIC);
    const TGeoConv fresh(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
    double lon1, lat1, lon2, lat2;
    conv.Conv(x, y, lon1, lat1);
    fresh.Conv(x, y, lon2, lat2);
    QCOMPARE(lon1, lon2);
    QCOMPARE(lat1, lat2);
}

void TestGeoConv::outOfRangeInputIsRefused() {
    // Valid systems are 0 to 6 and valid ellipsoids 0 and 1, so 7 and 2 are the first values past
    // the end.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, TGeoConv(GEO_WGS84, GeoSystem(7), GEO_WGS84, GEO_KATEC));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, TGeoConv(GEO_WGS84, GEO_KATEC, GeoEllips(2), GEO_KATEC));
    TGeoConv conv(GEO_WGS84, GEO_KATEC, GEO_WGS84, GEO_KATEC);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, conv.SetSrcType(GeoEllips(5), GEO_KATEC));
    // Whole degrees are 32-bit integers.
    std::int32_t d, m;
    double s;
    // 3e9 is above 2147483647, the largest 32-bit value, and a value that is not a number has no
    // whole degrees at all; both must throw instead of being cast.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, TGeoConv::D2Dms(3e9, d, m, s));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, TGeoConv::D2Dms(std::nan(""), d, m, s));
}

void TestGeoConv::d2dms_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("degree");
    QTest::addColumn<int>("minute");
    QTest::addColumn<double>("second");
    QTest::newRow("half degree") << 37.5 << 37 << 30 << 0.0;
    // Split plainly this is 37 degrees, 59 minutes and 59.9999964 seconds, close enough to 60 to
    // be carried up through the minutes. The row "just below the carry" has 59.99964 seconds and
    // must stay as it is.
    QTest::newRow("carry into the degrees") << 37.999999999 << 38 << 0 << 0.0;
    QTest::newRow("carry into the minutes") << 37.49999999999 << 37 << 30 << 0.0;
    QTest::newRow("just below the carry") << 37.9999999 << 37 << 59 << 59.99964;
    // The sign goes to each part, so adding degrees, minutes / 60 and seconds / 3600 still gives
    // the value.
    QTest::newRow("negative") << -37.5 << -37 << -30 << 0.0;
    QTest::newRow("negative never carries") << -37.999999999 << -37 << -59 << -59.9999964;
    // 0.9784 * 60 = 58.704 minutes, and 0.704 * 60 = 42.24 seconds.
    QTest::newRow("seconds") << 126.9784 << 126 << 58 << 42.24;
    QTest::newRow("zero") << 0.0 << 0 << 0 << 0.0;
}

void TestGeoConv::d2dms() {
    QFETCH(double, value);
    QFETCH(int, degree);
    QFETCH(int, minute);
    QFETCH(double, second);
    std::int32_t d, m;
    double s;
    TGeoConv::D2Dms(value, d, m, s);
    QCOMPARE(d, degree);
    QCOMPARE(m, minute);
    // The margin is absolute because several rows expect 0.0 seconds, where QCOMPARE's relative
    // comparison would accept nothing but an exact zero.
    QVERIFY2(std::fabs(s - second) < 1e-6, qPrintable(QString::number(s, 'f', 9)));
}

QTEST_GUILESS_MAIN(TestGeoConv)
#include "test_geoconv.moc"
