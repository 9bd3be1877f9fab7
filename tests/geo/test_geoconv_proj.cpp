// Cross-checks TGeoConv against PROJ: the plane systems against tmerc on the same ellipsoid, and the Bessel
// KATEC <-> WGS84 conversion against an inverse/forward tmerc + Molodensky pipeline with the same shift.
#include "geo/geoconv.h"

#include <QtTest>

#include <proj.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

using namespace tarnwick;

namespace {

constexpr double kToDeg = 180.0 / std::numbers::pi;
// Radians, equal to 38 degrees; tmerc() turns it into degrees for PROJ.
constexpr double kLat0 = 0.663225115757845;
// Semi-major and semi-minor axes in metres. PROJ is given these very numbers, so the comparison is
// meaningful only while TGeoConv works with the same ellipsoids.
constexpr double kBesselA = 6377397.155, kBesselB = 6356078.96325;
constexpr double kWgsA = 6378137.0, kWgsB = 6356752.3142;
constexpr double kTolerance = 0.001; // metres

// Seventeen significant digits let a double be read back from text without loss, so PROJ works
// with the same constants. The longest such text has 24 characters, well within the buffer.
std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string ellipsoidParams(GeoEllips e) {
    return e == GEO_BESSEL1984 ? " +a=" + num(kBesselA) + " +b=" + num(kBesselB)
                               : " +a=" + num(kWgsA) + " +b=" + num(kWgsB);
}

struct SystemParams {
    GeoSystem system;
    const char* name;
    // Longitude and latitude of the origin in radians, the scale on the central meridian, then
    // false easting and northing in metres.
    double lon0, lat0, k, fe, fn;
};

// Test rows refer to these entries by index, and the Molodensky test takes entry 3 as KATEC, so a
// new system belongs at the end.
const SystemParams kPlaneSystems[] = {
    {GEO_TMWEST, "tmwest", 2.18171200985643, kLat0, 1.0, 200000, 500000},
    {GEO_TMMID, "tmmid", 2.21661859489632, kLat0, 1.0, 200000, 500000},
    {GEO_TMEAST, "tmeast", 2.2515251799362, kLat0, 1.0, 200000, 500000},
    {GEO_KATEC, "katec", 2.23402144255274, kLat0, 0.9999, 400000, 600000},
    {GEO_UTM52, "utm52", 2.25147473507269, 0.0, 0.9996, 500000, 0},
    {GEO_UTM51, "utm51", 2.14675497995303, 0.0, 0.9996, 500000, 0},
};

// The origin goes into the definition in degrees, yet the resulting operation takes its
// coordinates in radians; callers must convert them.
std::string tmerc(const SystemParams& p, GeoEllips e) {
    return "+proj=tmerc +lat_0=" + num(p.lat0 * kToDeg) + " +lon_0=" + num(p.lon0 * kToDeg) + " +k=" + num(p.k) +
           " +x_0=" + num(p.fe) + " +y_0=" + num(p.fn) + ellipsoidParams(e);
}

// Molodensky from the source ellipsoid e with the converter's shift for (e -> other).
std::string molodensky(GeoEllips e) {
    const GeoEllips other = e == GEO_BESSEL1984 ? GEO_WGS84 : GEO_BESSEL1984;
    // The difference of the enum values gives the direction. From Bessel to WGS84 it is 0 - 1 =
    // -1, so the shift is -128, 481, 664; the other way the signs flip.
    const int step = int(e) - int(other);
    // Indexed by enum value, which requires Bessel to be 0 and WGS84 to be 1.
    const double a[] = {kBesselA, kWgsA}, b[] = {kBesselB, kWgsB};
    // PROJ wants target minus source for both differences. Flattening is 1 - b/a, so the source's
    // b/a minus the target's b/a is the change in flattening. From Bessel to WGS84, da is 739.845
    // m.
    return "+proj=molodensky" + ellipsoidParams(e) + " +dx=" + num(step * 128) + " +dy=" + num(step * -481) +
           " +dz=" + num(step * -664) + " +da=" + num(a[other] - a[e]) +
           " +df=" + num(b[e] / a[e] - b[other] / a[other]);
}

struct ProjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using ProjHandle = std::unique_ptr<PJ, ProjDeleter>;

ProjHandle makeProj(const std::string& definition) {
    ProjHandle p(proj_create(PJ_DEFAULT_CTX, definition.c_str()));
    // qFatal ends the program, so callers never see an empty handle and can use get() unchecked.
    if (!p)
        qFatal("PROJ refused \"%s\"", definition.c_str());
    return p;
}

// Units are those of the operation passed in: radians and metres for a bare tmerc, degrees or
// metres for the pipelines built below. Height and time are set to 0.
PJ_COORD trans(PJ* p, PJ_DIRECTION dir, double x, double y) {
    return proj_trans(p, dir, proj_coord(x, y, 0, 0));
}

// Takes differences in degrees. The latitude is needed because a degree of longitude gets shorter
// towards the poles.
double groundMetres(double dLonDeg, double dLatDeg, double latDeg) {
    const double perDeg = kWgsA / kToDeg;
    return std::hypot(dLonDeg * perDeg * std::cos(latDeg / kToDeg), dLatDeg * perDeg);
}

} // namespace

class TestGeoConvProj : public QObject {
    Q_OBJECT

private slots:
    void planeSystemsAgreeWithTmerc_data();
    void planeSystemsAgreeWithTmerc();
    void katecWgs84AgreesWithMolodensky_data();
    void katecWgs84AgreesWithMolodensky();
};

void TestGeoConvProj::planeSystemsAgreeWithTmerc_data() {
    QTest::addColumn<int>("ellips");
    QTest::addColumn<int>("index");
    for (int e = 0; e < kGeoEllipsCount; ++e)
        for (int i = 0; i < int(std::size(kPlaneSystems)); ++i)
            QTest::addRow("%s %s", e == GEO_BESSEL1984 ? "bessel" : "wgs84", kPlaneSystems[i].name) << e << i;
}

// 33-39 N, within 3 degrees of the central meridian, both directions.
void TestGeoConvProj::planeSystemsAgreeWithTmerc() {
    QFETCH(int, ellips);
    QFETCH(int, index);
    const SystemParams& sp = kPlaneSystems[index];
    const GeoEllips e = GeoEllips(ellips);
    // Reference and converter use one ellipsoid throughout, so no datum shift takes part and a
    // difference can only come from the projection formulas.
    const ProjHandle proj = makeProj(tmerc(sp, e));
    const TGeoConv forward(e, GEO_GEOGRAPHIC, e, sp.system);
    const TGeoConv inverse(e, sp.system, e, GEO_GEOGRAPHIC);
    const double lon0 = sp.lon0 * kToDeg;
    double worstForward = 0, worstInverse = 0;
    // Adding 0.1 repeatedly is inexact and may end slightly above 39, so the 1e-9 keeps the last
    // step in. The grid has 61 by 61 points.
    for (double lat = 33.0; lat <= 39.0 + 1e-9; lat += 0.1) {
        for (double dl = -3.0; dl <= 3.0 + 1e-9; dl += 0.1) {
            const double lon = lon0 + dl;
            const PJ_COORD ref = trans(proj.get(), PJ_FWD, proj_torad(lon), proj_torad(lat));
            double x, y;
            forward.Conv(lon, lat, x, y);
            worstForward = std::max(worstForward, std::hypot(x - ref.xy.x, y - ref.xy.y));
            double lonBack, latBack;
            // The inverse starts from PROJ's coordinates and not from the forward result, so an
            // error in one direction can neither hide nor add to one in the other.
            inverse.Conv(ref.xy.x, ref.xy.y, lonBack, latBack);
            worstInverse = std::max(worstInverse, groundMetres(lonBack - lon, latBack - lat, lat));
        }
    }
    qInfo("largest difference from tmerc: forward %.6f m, inverse %.6f m", worstForward, worstInverse);
    QVERIFY2(worstForward <= kTolerance, qPrintable(QStringLiteral("forward %1 m").arg(worstForward)));
    QVERIFY2(worstInverse <= kTolerance, qPrintable(QStringLiteral("inverse %1 m").arg(worstInverse)));
}

void TestGeoConvProj::katecWgs84AgreesWithMolodensky_data() {
    QTest::addColumn<int>("srcEllips");
    QTest::addColumn<int>("srcSystem");
    QTest::addColumn<int>("dstSystem");
    // Applies only beyond 3 degrees from 128 E; nearer points are held to kTolerance in all rows.
    QTest::addColumn<double>("farTolerance");
    // Up to 3 degrees from the central meridian everything agrees within 1 mm. Between 3 and 4 degrees the
    // inverse series (terms up to D^6) parts from PROJ's by up to 2.3 mm; the datum shift itself agrees exactly.
    QTest::newRow("bessel katec -> wgs84 geographic")
        << int(GEO_BESSEL1984) << int(GEO_KATEC) << int(GEO_GEOGRAPHIC) << 0.0025;
    QTest::newRow("wgs84 geographic -> bessel katec")
        << int(GEO_WGS84) << int(GEO_GEOGRAPHIC) << int(GEO_KATEC) << kTolerance;
    QTest::newRow("bessel geographic -> wgs84 geographic")
        << int(GEO_BESSEL1984) << int(GEO_GEOGRAPHIC) << int(GEO_GEOGRAPHIC) << kTolerance;
    QTest::newRow("wgs84 geographic -> bessel geographic")
        << int(GEO_WGS84) << int(GEO_GEOGRAPHIC) << int(GEO_GEOGRAPHIC) << kTolerance;
}

// 33-39 N, 124-132 E, against PROJ pipelines of tmerc and molodensky with the converter's shift.
void TestGeoConvProj::katecWgs84AgreesWithMolodensky() {
    QFETCH(int, srcEllips);
    QFETCH(int, srcSystem);
    QFETCH(int, dstSystem);
    QFETCH(double, farTolerance);
    const GeoEllips from = GeoEllips(srcEllips);
    const GeoEllips to = from == GEO_BESSEL1984 ? GEO_WGS84 : GEO_BESSEL1984;
    const bool fromKatec = srcSystem == GEO_KATEC;
    const bool toKatec = dstSystem == GEO_KATEC;
    const SystemParams& katec = kPlaneSystems[3];
    QCOMPARE(katec.system, GEO_KATEC);

    // The tmerc and molodensky steps exchange angles in radians, while the converter uses degrees.
    // A unit step is therefore added at an end of the pipeline only where that end is geographic.
    const std::string unitsIn = " +step +proj=unitconvert +xy_in=deg +xy_out=rad";
    const std::string unitsOut = " +step +proj=unitconvert +xy_in=rad +xy_out=deg";
    std::string pipeline = "+proj=pipeline";
    if (fromKatec)
        pipeline += " +step +inv " + tmerc(katec, GEO_BESSEL1984);
    else
        pipeline += unitsIn;
    pipeline += " +step " + molodensky(from);
    pipeline += toKatec ? " +step " + tmerc(katec, GEO_BESSEL1984) : unitsOut;
    const ProjHandle reference = makeProj(pipeline);
    const ProjHandle besselKatec = makeProj(tmerc(katec, GEO_BESSEL1984));
    const TGeoConv conv{from, GeoSystem(srcSystem), to, GeoSystem(dstSystem)};

    double worstNear = 0, worstFar = 0;
    for (double lat = 33.0; lat <= 39.0 + 1e-9; lat += 0.1) {
        for (double lon = 124.0; lon <= 132.0 + 1e-9; lon += 0.1) {
            double inX = lon, inY = lat;
            if (fromKatec) {
                // The grid is laid out in degrees, so KATEC input is first made from it with PROJ.
                // Converter and pipeline then start from identical metres.
                const PJ_COORD in = trans(besselKatec.get(), PJ_FWD, proj_torad(lon), proj_torad(lat));
                inX = in.xy.x;
                inY = in.xy.y;
            }
            const PJ_COORD ref = trans(reference.get(), PJ_FWD, inX, inY);
            double x, y;
            conv.Conv(inX, inY, x, y);
            const double d =
                toKatec ? std::hypot(x - ref.xy.x, y - ref.xy.y) : groundMetres(x - ref.xy.x, y - ref.xy.y, lat);
            // Picks the maximum this point counts towards: 131.0 E still belongs to the near
            // group, 131.1 E to the far one. The small margin absorbs the rounding of the loop
            // steps.
            double& worst = std::fabs(lon - 128.0) <= 3.0 + 1e-9 ? worstNear : worstFar;
            worst = std::max(worst, d);
        }
    }
    qInfo("largest difference from the PROJ pipeline: %.6f m within 3 degrees of 128 E, %.6f m beyond", worstNear,
          worstFar);
    QVERIFY2(worstNear <= kTolerance, qPrintable(QStringLiteral("%1 m").arg(worstNear)));
    QVERIFY2(worstFar <= farTolerance, qPrintable(QStringLiteral("%1 m beyond 3 degrees").arg(worstFar)));
}

QTEST_GUILESS_MAIN(TestGeoConvProj)
#include "test_geoconv_proj.moc"
