/*
 * Converts points between longitude/latitude in degrees and transverse Mercator planes, across two
 * ellipsoids, with a datum shift where the ellipsoids differ. The constructor fills the parameter
 * tables and then runs both setters; each setter derives its side's constants and rebuilds the
 * shared datum and fast-path constants, so the tables must be filled first. Conv takes a point
 * through up to three steps: inverse projection to radians, datum shift, forward projection. It
 * uses rearranged formulas that carry sines and cosines from step to step, and hands input outside
 * their range to ConvPlain, which runs the textbook formulas and reports failures by throwing.
 */
#include "geo/geoconv.h"

#include <cmath>
#include <numbers>

namespace tarnwick {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2.0;
// In radians: on an earth-sized ellipsoid 1e-10 is about 0.6 mm along the meridian.
constexpr double kConvergence = 1e-10;
// The counter starts at 0 and is tested after the correction, so up to seven corrections are made
// before the iteration gives up.
constexpr int kLastCorrection = 6;
const char* const kMsgNoConvergence = "Latitude failed to converge";
const char* const kMsgInfinite = "지정하신 점이 무한대로 갑니다";

// Conv's own path covers latitudes (and footpoint arcs) below 1.4 rad, about 80 degrees, where its angle steps
// stay small; anything else (poles, far-off or non-finite input) goes through the plain formulas.
constexpr double kFastLatLimit = 1.4;
// Longitudes (radians) beyond this also take the plain formulas, so that extreme input fails the same way.
constexpr double kFastLonLimit = 1000.0;
// Largest angle the short series below turn into sine and cosine to full double precision.
constexpr double kSmallAngle = 0.1;

inline void sinCos(double x, double& s, double& c) {
#if defined(__GLIBC__)
    ::sincos(x, &s, &c);
#else
    s = std::sin(x);
    c = std::cos(x);
#endif
}

// sin h and cos h for |h| <= kSmallAngle by their Taylor series; the first left-out terms are below 1e-18.
inline void smallSinCos(double h, double& s, double& c) {
    // Both series are nested (Horner) in h squared: the sine goes up to h^9, the cosine up to
    // h^10.
    const double h2 = h * h;
    s = h * (1.0 - h2 * (1.0 / 6.0 - h2 * (1.0 / 120.0 - h2 * (1.0 / 5040.0 - h2 * (1.0 / 362880.0)))));
    c = 1.0 - h2 * (0.5 - h2 * (1.0 / 24.0 - h2 * (1.0 / 720.0 - h2 * (1.0 / 40320.0 - h2 * (1.0 / 3628800.0)))));
}

// Turns (sin x, cos x) into (sin(x + h), cos(x + h)) for |h| <= kSmallAngle.
inline void rotate(double& s, double& c, double h) {
    double sh, ch;
    smallSinCos(h, sh, ch);
    // Angle addition formulas. The new sine waits in ns because the cosine line still needs the
    // old one.
    const double ns = s * ch + c * sh;
    c = c * ch - s * sh;
    s = ns;
}

// The same for the footpoint corrections, which stay below 0.01 while |mu| < kFastLatLimit; the terms left out
// are below 1e-19.
inline void rotateTiny(double& s, double& c, double h) {
    const double h2 = h * h;
    const double sh = h * (1.0 - h2 * (1.0 / 6.0 - h2 * (1.0 / 120.0)));
    const double ch = 1.0 - h2 * (0.5 - h2 * (1.0 / 24.0 - h2 * (1.0 / 720.0)));
    const double ns = s * ch + c * sh;
    c = c * ch - s * sh;
    s = ns;
}

} // namespace

// Both selections are stored before either setter runs, because SetSrcType already ends in
// SetDatumShift and PrepareFast, which index the tables by the destination too. SetDstType then
// repeats those two with the destination's own series constants in place.
TGeoConv::TGeoConv(GeoEllips eSrcEllips, GeoSystem eSrcSystem, GeoEllips eDstEllips, GeoSystem eDstSystem) {
    if (eSrcEllips >= kGeoEllipsCount || eDstEllips >= kGeoEllipsCount || eSrcSystem >= kGeoSystemCount ||
        eDstSystem >= kGeoSystemCount)
        throw std::out_of_range("unknown ellipsoid or coordinate system");
    InitParams();
    m_eSrcEllips = eSrcEllips;
    m_eSrcSystem = eSrcSystem;
    m_eDstEllips = eDstEllips;
    m_eDstSystem = eDstSystem;
    SetSrcType(eSrcEllips, eSrcSystem);
    SetDstType(eDstEllips, eDstSystem);
}

// Semi-axes are in metres. Must run before SetSrcType and SetDstType, which read these tables.
void TGeoConv::InitParams() {
    m_arMajor[GEO_BESSEL1984] = 6377397.155;
    m_arMinor[GEO_BESSEL1984] = 6356078.96325;
    m_arMajor[GEO_WGS84] = 6378137.0;
    m_arMinor[GEO_WGS84] = 6356752.3142;

    // 38 degrees in radians; the centre longitudes and latitudes below are radians as well, and go
    // straight into the trigonometric functions.
    const double lat38 = 0.663225115757845;
    struct Row {
        GeoSystem system;
        double lon0, lat0, k, fe, fn;
    };
    // Columns: centre longitude and latitude, scale on the central meridian, false easting and
    // northing in metres. The geographic row's scale of 1 keeps 1 / (k a) in PrepareFast finite.
    // Entries are stored by enumerator, so the order of rows is free, but a new system needs a row
    // of its own.
    const Row rows[] = {
        {GEO_GEOGRAPHIC, 0.0, 0.0, 1.0, 0.0, 0.0},
        {GEO_TMWEST, 2.18171200985643, lat38, 1.0, 200000.0, 500000.0},
        {GEO_TMMID, 2.21661859489632, lat38, 1.0, 200000.0, 500000.0},
        {GEO_TMEAST, 2.2515251799362, lat38, 1.0, 200000.0, 500000.0},
        {GEO_KATEC, 2.23402144255274, lat38, 0.9999, 400000.0, 600000.0},
        {GEO_UTM52, 2.25147473507269, 0.0, 0.9996, 500000.0, 0.0},
        {GEO_UTM51, 2.14675497995303, 0.0, 0.9996, 500000.0, 0.0},
    };
    for (const Row& r : rows) {
        m_arLonCenter[r.system] = r.lon0;
        m_arLatCenter[r.system] = r.lat0;
        m_arScaleFactor[r.system] = r.k;
        m_arFalseEasting[r.system] = r.fe;
        m_arFalseNorthing[r.system] = r.fn;
    }
}

// The range check comes before any assignment, so a refused call leaves the object as it was.
// SetDatumShift needs the new ellipsoid stored, and PrepareFast copies what all the other steps
// derive, so it has to stay last.
void TGeoConv::SetSrcType(GeoEllips eEllips, GeoSystem eSystem) {
    if (eEllips >= kGeoEllipsCount || eSystem >= kGeoSystemCount)
        throw std::out_of_range("unknown ellipsoid or coordinate system");
    m_eSrcEllips = eEllips;
    m_eSrcSystem = eSystem;
    // Squared eccentricity from the axes, 1 - (b/a)^2: for WGS84 the ratio is about 0.996647,
    // which gives about 0.006694.
    const double ratio = m_arMinor[eEllips] / m_arMajor[eEllips];
    m_dSrcEs = 1.0 - ratio * ratio;
    m_dSrcE = std::sqrt(m_dSrcEs);
    m_dSrcE0 = SeriesE0(m_dSrcEs);
    m_dSrcE1 = SeriesE1(m_dSrcEs);
    m_dSrcE2 = SeriesE2(m_dSrcEs);
    m_dSrcE3 = SeriesE3(m_dSrcEs);
    // Meridian distance from the equator to the system's origin latitude. Northings count from
    // that origin, so the inverse projection adds this distance back; it is 0 for the UTM rows,
    // whose origin is the equator.
    m_dSrcMl0 = m_arMajor[eEllips] * MeridianArc(m_arLatCenter[eSystem], m_dSrcE0, m_dSrcE1, m_dSrcE2, m_dSrcE3);
    m_dSrcEsp = m_dSrcEs / (1.0 - m_dSrcEs);
    m_dSrcInd = m_dSrcEs < 0.00001 ? 1.0 : 0.0;
    SetDatumShift();
    PrepareFast();
}

// Mirrors SetSrcType for the output side, with the same order of steps: check, store, derive, then
// datum shift and fast constants.
void TGeoConv::SetDstType(GeoEllips eEllips, GeoSystem eSystem) {
    if (eEllips >= kGeoEllipsCount || eSystem >= kGeoSystemCount)
        throw std::out_of_range("unknown ellipsoid or coordinate system");
    m_eDstEllips = eEllips;
    m_eDstSystem = eSystem;
    const double ratio = m_arMinor[eEllips] / m_arMajor[eEllips];
    m_dDstEs = 1.0 - ratio * ratio;
    m_dDstE = std::sqrt(m_dDstEs);
    m_dDstE0 = SeriesE0(m_dDstEs);
    m_dDstE1 = SeriesE1(m_dDstEs);
    m_dDstE2 = SeriesE2(m_dDstEs);
    m_dDstE3 = SeriesE3(m_dDstEs);
    // GeoToPlane subtracts this distance, so that a point at the origin latitude on the central
    // meridian gets exactly the false northing.
    m_dDstMl0 = m_arMajor[eEllips] * MeridianArc(m_arLatCenter[eSystem], m_dDstE0, m_dDstE1, m_dDstE2, m_dDstE3);
    m_dDstEsp = m_dDstEs / (1.0 - m_dDstEs);
    // Marks an ellipsoid that is practically a sphere. Conv then leaves the work to ConvPlain,
    // because only GeoToPlane tests for points that go to infinity. Both ellipsoids in the table
    // have a squared eccentricity near 0.0067, far above the bound, so the mark stays 0 for them.
    m_dDstInd = m_dDstEs < 0.00001 ? 1.0 : 0.0;
    SetDatumShift();
    PrepareFast();
}

// The enumerators' difference gives the shift its sign: swapping source and destination negates
// it, and equal ellipsoids give 0. The numeric values therefore matter, since enumerators more
// than one apart would multiply the shift.
void TGeoConv::SetDatumShift() {
    const int s = m_eSrcEllips;
    const int d = m_eDstEllips;
    m_iDeltaX = (s - d) * 128;
    m_iDeltaY = (s - d) * -481;
    m_iDeltaZ = (s - d) * -664;
    // Axis ratio and squared eccentricity of the source ellipsoid, on which the shift formulas are
    // evaluated.
    m_dTemp = m_arMinor[s] / m_arMajor[s];
    m_dEsTemp = 1.0 - m_dTemp * m_dTemp;
    // Destination minus source: from WGS84 to the Bessel axes this is 6377397.155 - 6378137 =
    // -739.845 m.
    m_dDeltaA = m_arMajor[d] - m_arMajor[s];
    // Also destination minus source in flattening: with f = 1 - b/a the ones cancel, which leaves
    // the source ratio minus the destination ratio.
    m_dDeltaF = m_arMinor[s] / m_arMajor[s] - m_arMinor[d] / m_arMajor[d];
}

double TGeoConv::DegToRad(double x) {
    return x * kPi / 180.0;
}

double TGeoConv::RadToDeg(double x) {
    return x * 180.0 / kPi;
}

// SeriesE0 to SeriesE3 give the coefficients of the meridian arc series for a squared eccentricity
// x, cut after x^3. This one multiplies out to 1 - x/4 - 3x^2/64 - 5x^3/256.
double TGeoConv::SeriesE0(double x) {
    return 1.0 - 0.25 * x * (1.0 + x / 16.0 * (3.0 + 1.25 * x));
}

double TGeoConv::SeriesE1(double x) {
    return 0.375 * x * (1.0 + 0.25 * x * (1.0 + 0.46875 * x));
}

double TGeoConv::SeriesE2(double x) {
    return 0.05859375 * x * x * (1.0 + 0.75 * x);
}

double TGeoConv::SeriesE3(double x) {
    return x * x * x * 0.011393229166666666667;
}

// Arc length from the equator to phi (radians) for a major axis of 1; callers multiply by the real
// axis to get metres.
double TGeoConv::MeridianArc(double phi, double e0, double e1, double e2, double e3) {
    return e0 * phi - e1 * std::sin(2.0 * phi) + e2 * std::sin(4.0 * phi) - e3 * std::sin(6.0 * phi);
}

// Splits by truncation, so 127.5 becomes 127, 30 and 0. The outputs are written only at the end,
// and a throw leaves them untouched.
void TGeoConv::D2Dms(double dInDecimalDegree, std::int32_t& iOutDegree, std::int32_t& iOutMinute, double& dOutSecond) {
    // Keeps the whole degrees (and their carry) inside a 32-bit integer.
    if (!(std::fabs(dInDecimalDegree) < 2147483647.0))
        throw std::out_of_range("degrees out of range");
    // The bound above leaves at most 2147483646 here, so the carry below can still add one. Its
    // negated comparison refuses NaN too, whose cast to an integer would be undefined.
    std::int32_t degree = static_cast<std::int32_t>(dInDecimalDegree);
    const double m = (dInDecimalDegree - degree) * 60.0;
    std::int32_t minute = static_cast<std::int32_t>(m);
    double second = (m - minute) * 60.0;
    // Seconds within 0.00001 of a full minute are carried, so that no caller prints 60 seconds.
    // 126.99999999999 splits into 126, 59 and about 59.99999996, and comes out as 127, 0, 0.
    if (second + 0.00001 >= 60.0) {
        second = 0.0;
        if (minute == 59) {
            minute = 0;
            ++degree;
        } else {
            ++minute;
        }
    }
    iOutDegree = degree;
    iOutMinute = minute;
    dOutSecond = second;
}

// Inverse transverse Mercator: finds the footpoint latitude, the one whose meridian arc equals the
// northing, then corrects latitude and longitude by series in the distance from the central
// meridian. For GEO_TMMID, x = 200000 and y = 500000 leave xp = yp = 0, so the result is the
// centre itself: 38 degrees and 2.21661859489632 rad.
void TGeoConv::PlaneToGeo(double x, double y, double& lambda, double& phi) const {
    const double a = m_arMajor[m_eSrcEllips];
    const double k = m_arScaleFactor[m_eSrcSystem];
    const double es = m_dSrcEs;
    const double esp = m_dSrcEsp;
    const double xp = x - m_arFalseEasting[m_eSrcSystem];
    const double yp = y - m_arFalseNorthing[m_eSrcSystem];

    // The northing as an arc length on a unit major axis, with scale and origin latitude taken
    // out; it is also a close first guess of the latitude.
    const double mu = (yp / k + m_dSrcMl0) / a;
    double phi1 = mu;
    for (int count = 0;; ++count) {
        // Fixed-point step: the arc series solved for its linear term, e0 phi = mu + e1 sin 2phi -
        // e2 sin 4phi + e3 sin 6phi, with the previous latitude on the right.
        const double dphi =
            (mu + m_dSrcE1 * std::sin(2.0 * phi1) - m_dSrcE2 * std::sin(4.0 * phi1) + m_dSrcE3 * std::sin(6.0 * phi1)) /
                m_dSrcE0 -
            phi1;
        phi1 += dphi;
        if (std::fabs(dphi) <= kConvergence)
            break;
        if (count >= kLastCorrection)
            throw GeoConvError(kMsgNoConvergence);
    }

    if (std::fabs(phi1) < kHalfPi) {
        const double cosPhi = std::cos(phi1);
        const double sinPhi = std::sin(phi1);
        const double tanPhi = std::tan(phi1);
        const double c = esp * cosPhi * cosPhi;
        const double t = tanPhi * tanPhi;
        const double w = 1.0 - es * sinPhi * sinPhi;
        const double n = a / std::sqrt(w);
        const double r = n * (1.0 - es) / w;
        // Easting in units of the scaled radius n across the meridian; the series below run in
        // powers of it.
        const double d = xp / (n * k);
        const double d2 = d * d;
        phi = phi1 -
              (n * tanPhi * d2 / r) *
                  (0.5 - d2 / 24.0 *
                             (5.0 + 3.0 * t + 10.0 * c - 4.0 * c * c - 9.0 * esp -
                              d2 / 30.0 * (61.0 + 90.0 * t + 298.0 * c + 45.0 * t * t - 252.0 * esp - 3.0 * c * c)));
        lambda = m_arLonCenter[m_eSrcSystem] +
                 d *
                     (1.0 - d2 / 6.0 *
                                (1.0 + 2.0 * t + c -
                                 d2 / 20.0 * (5.0 - 2.0 * c + 28.0 * t - 3.0 * c * c + 8.0 * esp + 24.0 * t * t))) /
                     cosPhi;
    } else {
        // At a pole the tangent and 1 / cos phi of the series break down and longitude has no
        // meaning, so the pole on the northing's side is paired with the central meridian.
        phi = yp > 0 ? kHalfPi : -kHalfPi;
        lambda = m_arLonCenter[m_eSrcSystem];
    }
}

// Molodensky's formulas for a point at height 0. The outputs may be the same variables as the
// inputs, as ConvPlain passes them, because the inputs arrive by value.
void TGeoConv::ShiftDatum(double lambda, double phi, double& lambdaOut, double& phiOut) const {
    const double a = m_arMajor[m_eSrcEllips];
    const double es = m_dEsTemp;
    const double t = m_dTemp;
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double sinLam = std::sin(lambda);
    const double cosLam = std::cos(lambda);
    const double w = 1.0 - es * sinPhi * sinPhi;
    const double rn = a / std::sqrt(w);
    // rn is the radius of curvature across the meridian, rm the one along it; they turn metres
    // into radians of longitude and latitude.
    const double rm = a * (1.0 - es) / std::pow(w, 1.5);
    const double dphi = (-m_iDeltaX * sinPhi * cosLam - m_iDeltaY * sinPhi * sinLam + m_iDeltaZ * cosPhi +
                         m_dDeltaA * rn * es * sinPhi * cosPhi / a + m_dDeltaF * (rm / t + rn * t) * sinPhi * cosPhi) /
                        rm;
    const double dlam = (-m_iDeltaX * sinLam + m_iDeltaY * cosLam) / (rn * cosPhi);
    lambdaOut = lambda + dlam;
    phiOut = phi + dphi;
}

// Forward transverse Mercator, the counterpart of PlaneToGeo on the destination's constants;
// angles in radians, results in metres.
void TGeoConv::GeoToPlane(double lambda, double phi, double& x, double& y) const {
    const double lon0 = m_arLonCenter[m_eDstSystem];
    if (m_dDstInd != 0.0) {
        // On a sphere b reaches 1 or -1 on the equator 90 degrees from the central meridian, where
        // the projection has no finite image.
        const double b = std::cos(phi) * std::sin(lambda - lon0);
        if (std::fabs(std::fabs(b) - 1.0) < 1e-10)
            throw GeoConvError(kMsgInfinite);
    }
    const double a = m_arMajor[m_eDstEllips];
    const double k = m_arScaleFactor[m_eDstSystem];
    const double es = m_dDstEs;
    const double esp = m_dDstEsp;
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double tanPhi = std::tan(phi);
    const double dlam = lambda - lon0;
    const double al = cosPhi * dlam;
    const double als = al * al;
    const double c = esp * cosPhi * cosPhi;
    const double t = tanPhi * tanPhi;
    const double n = a / std::sqrt(1.0 - es * sinPhi * sinPhi);
    const double m = a * MeridianArc(phi, m_dDstE0, m_dDstE1, m_dDstE2, m_dDstE3);
    x = k * n * al * (1.0 + als / 6.0 * (1.0 - t + c + als / 20.0 * (5.0 - 18.0 * t + t * t + 72.0 * c - 58.0 * esp))) +
        m_arFalseEasting[m_eDstSystem];
    y = k * (m - m_dDstMl0 +
             n * tanPhi * als *
                 (0.5 + als / 24.0 *
                            (5.0 - t + 9.0 * c + 4.0 * c * c +
                             als / 30.0 * (61.0 - 58.0 * t + t * t + 600.0 * c - 330.0 * esp)))) +
        m_arFalseNorthing[m_eDstSystem];
}

// The reference path: angles stay in radians between the steps, and degrees appear only at the
// geographic ends. It throws GeoConvError when the footpoint iteration does not settle.
void TGeoConv::ConvPlain(double dInX, double dInY, double& dOutX, double& dOutY) const {
    double lambda, phi;
    if (m_eSrcSystem == GEO_GEOGRAPHIC) {
        lambda = DegToRad(dInX);
        phi = DegToRad(dInY);
    } else {
        PlaneToGeo(dInX, dInY, lambda, phi);
    }
    if (m_eSrcEllips != m_eDstEllips)
        ShiftDatum(lambda, phi, lambda, phi);
    if (m_eDstSystem == GEO_GEOGRAPHIC) {
        dOutX = RadToDeg(lambda);
        dOutY = RadToDeg(phi);
    } else {
        GeoToPlane(lambda, phi, dOutX, dOutY);
    }
}

// Folds the tables and derived constants into the factors the fast steps multiply by, which spares
// them divisions per point. It holds copies, so any change to a source, destination or shift value
// must be followed by another run.
void TGeoConv::PrepareFast() {
    Fast& f = m_fast;
    {
        const double a = m_arMajor[m_eSrcEllips];
        const double k = m_arScaleFactor[m_eSrcSystem];
        const double es = m_dSrcEs;
        const double esp = m_dSrcEsp;
        f.srcFE = m_arFalseEasting[m_eSrcSystem];
        f.srcFN = m_arFalseNorthing[m_eSrcSystem];
        f.srcLon0 = m_arLonCenter[m_eSrcSystem];
        f.srcSinLon0 = std::sin(f.srcLon0);
        f.srcCosLon0 = std::cos(f.srcLon0);
        // Serves twice: it turns the northing into mu and, multiplied by sqrt(w), the easting into
        // d.
        f.srcInvKA = 1.0 / (k * a);
        f.srcMl0OverA = m_dSrcMl0 / a;
        f.srcInvE0 = 1.0 / m_dSrcE0;
        f.srcE1OverE0 = m_dSrcE1 / m_dSrcE0;
        f.srcE2OverE0 = m_dSrcE2 / m_dSrcE0;
        f.srcE3OverE0 = m_dSrcE3 / m_dSrcE0;
        f.srcEs = es;
        f.srcEsp = esp;
        f.srcInvOneMinusEs = 1.0 / (1.0 - es);
        // The parts of the series brackets that depend only on the ellipsoid; PlaneToGeoFast adds
        // the terms in latitude.
        f.srcLat4 = 5.0 - 9.0 * esp;
        f.srcLat6 = 61.0 - 252.0 * esp;
        f.srcLon5 = 5.0 + 8.0 * esp;
    }
    {
        const double a = m_arMajor[m_eSrcEllips];
        const double es = m_dEsTemp;
        const double t = m_dTemp;
        f.dX = m_iDeltaX;
        f.dY = m_iDeltaY;
        f.dZ = m_iDeltaZ;
        f.shiftEs = es;
        f.shiftInvA = 1.0 / a;
        f.shiftInvARm = 1.0 / (a * (1.0 - es));
        // ShiftDatum's axis and flattening terms divided by rm. With Rn/Rm = w / (1 - es) they
        // become sin phi cos phi (w shiftF1 + shiftF0), so both factors are constant for a pair of
        // ellipsoids.
        f.shiftF1 = (m_dDeltaA * es / a + m_dDeltaF * t) / (1.0 - es);
        f.shiftF0 = m_dDeltaF / t;
    }
    {
        const double a = m_arMajor[m_eDstEllips];
        const double k = m_arScaleFactor[m_eDstSystem];
        const double esp = m_dDstEsp;
        f.dstFE = m_arFalseEasting[m_eDstSystem];
        f.dstFN = m_arFalseNorthing[m_eDstSystem];
        f.dstLon0 = m_arLonCenter[m_eDstSystem];
        f.dstKA = k * a;
        f.dstKMl0 = k * m_dDstMl0;
        f.dstEs = m_dDstEs;
        f.dstEsp = esp;
        f.dstE0 = m_dDstE0;
        f.dstE1 = m_dDstE1;
        f.dstE2 = m_dDstE2;
        f.dstE3 = m_dDstE3;
        f.dstEast5 = 5.0 - 58.0 * esp;
        f.dstNorth6 = 61.0 - 330.0 * esp;
    }
}

// Inverse projection as PlaneToGeo, with the same footpoint iteration and stopping rule; the sines of 2, 4 and
// 6 times the latitude come from its sine and cosine, which each correction turns by the correction's angle.
bool TGeoConv::PlaneToGeoFast(double x, double y, GeoPoint& p) const {
    const Fast& f = m_fast;
    const double xp = x - f.srcFE;
    const double yp = y - f.srcFN;
    const double mu = yp * f.srcInvKA + f.srcMl0OverA;
    // Written as negated comparisons so that NaN is turned away as well. Both ways of returning
    // false come before p is written, and Conv then starts over with ConvPlain.
    if (!(std::fabs(mu) < kFastLatLimit) || !(std::fabs(xp) < 2.0e6))
        return false;
    const double muOverE0 = mu * f.srcInvE0;
    double phi1 = mu;
    double s, c;
    sinCos(mu, s, c);
    for (int count = 0;; ++count) {
        // Double and triple angle identities: sin 4phi = 2 sin 2phi cos 2phi, and sin 6phi = 3 sin
        // 2phi - 4 sin^3 2phi.
        const double s2 = 2.0 * s * c;
        const double c2 = 1.0 - 2.0 * s * s;
        const double s4 = 2.0 * s2 * c2;
        const double s6 = s2 * (3.0 - 4.0 * s2 * s2);
        const double dphi = muOverE0 + f.srcE1OverE0 * s2 - f.srcE2OverE0 * s4 + f.srcE3OverE0 * s6 - phi1;
        phi1 += dphi;
        // Turned before the convergence test, so that s and c belong to the final phi1 when the
        // loop ends.
        rotateTiny(s, c, dphi);
        if (std::fabs(dphi) <= kConvergence)
            break;
        // No throw here: ConvPlain repeats the iteration and raises the error if it fails there
        // too.
        if (count >= kLastCorrection)
            return false;
    }

    const double es = f.srcEs;
    const double esp = f.srcEsp;
    const double invCos = 1.0 / c;
    const double tanPhi = s * invCos;
    const double cc = esp * c * c;
    const double t = tanPhi * tanPhi;
    const double w = 1.0 - es * s * s;
    const double sw = std::sqrt(w);
    // n = a / sw, r = n (1 - es) / w, d = xp / (n k)
    const double d = xp * sw * f.srcInvKA;
    const double d2 = d * d;
    // The factor n / r of PlaneToGeo reduces to w / (1 - es), so neither radius is needed.
    const double dLat =
        -(tanPhi * d2 * w * f.srcInvOneMinusEs) *
        (0.5 - d2 * (1.0 / 24.0) *
                   (f.srcLat4 + 3.0 * t + 10.0 * cc - 4.0 * cc * cc -
                    d2 * (1.0 / 30.0) * (f.srcLat6 + 90.0 * t + 298.0 * cc + 45.0 * t * t - 3.0 * cc * cc)));
    const double dLon =
        d *
        (1.0 - d2 * (1.0 / 6.0) *
                   (1.0 + 2.0 * t + cc -
                    d2 * (1.0 / 20.0) * (f.srcLon5 - 2.0 * cc + 28.0 * t - 3.0 * cc * cc + 24.0 * t * t))) *
        invCos;
    p.phi = phi1 + dLat;
    p.lambda = f.srcLon0 + dLon;
    // The short series hold only up to kSmallAngle; a larger correction, far from the central
    // meridian, takes the library functions.
    if (std::fabs(dLat) <= kSmallAngle) {
        p.sinPhi = s;
        p.cosPhi = c;
        rotate(p.sinPhi, p.cosPhi, dLat);
    } else {
        sinCos(p.phi, p.sinPhi, p.cosPhi);
    }
    if (std::fabs(dLon) <= kSmallAngle) {
        // The longitude is the centre plus dLon, so its sine and cosine are turned from the
        // centre's stored ones; 0.1 rad reaches about 5.7 degrees to either side.
        p.sinLam = f.srcSinLon0;
        p.cosLam = f.srcCosLon0;
        rotate(p.sinLam, p.cosLam, dLon);
    } else {
        sinCos(p.lambda, p.sinLam, p.cosLam);
    }
    return true;
}

// ShiftDatum with the radii folded in: 1/Rm = w sqrt(w) / (a (1 - es)), Rn/Rm = w / (1 - es).
void TGeoConv::ShiftDatumFast(GeoPoint& p) const {
    const Fast& f = m_fast;
    const double s = p.sinPhi;
    const double c = p.cosPhi;
    const double w = 1.0 - f.shiftEs * s * s;
    const double sw = std::sqrt(w);
    const double dphi = (-f.dX * s * p.cosLam - f.dY * s * p.sinLam + f.dZ * c) * (w * sw * f.shiftInvARm) +
                        s * c * (w * f.shiftF1 + f.shiftF0);
    // sw * shiftInvA is 1 / Rn, so this is ShiftDatum's division by Rn cos phi.
    const double dlam = (-f.dX * p.sinLam + f.dY * p.cosLam) * sw * f.shiftInvA / c;
    p.phi += dphi;
    p.lambda += dlam;
    // Only the latitude's sine and cosine follow the shift. Those of the longitude keep their old
    // values, since GeoToPlaneFast reads lambda itself; a later step that used them would have to
    // turn them first.
    rotateTiny(p.sinPhi, p.cosPhi, dphi);
}

// GeoToPlane with the meridian arc's multiple-angle sines taken from the latitude's sine and cosine.
void TGeoConv::GeoToPlaneFast(const GeoPoint& p, double& x, double& y) const {
    const Fast& f = m_fast;
    const double s = p.sinPhi;
    const double c = p.cosPhi;
    const double esp = f.dstEsp;
    const double invCos = 1.0 / c;
    const double tanPhi = s * invCos;
    const double al = c * (p.lambda - f.dstLon0);
    const double als = al * al;
    const double cc = esp * c * c;
    const double t = tanPhi * tanPhi;
    // The scale factor is folded into the radius here, and into dstKA and dstKMl0 for the arc
    // below, so nothing is multiplied by k at the end.
    const double kn = f.dstKA / std::sqrt(1.0 - f.dstEs * s * s);
    const double s2 = 2.0 * s * c;
    const double c2 = 1.0 - 2.0 * s * s;
    const double s4 = 2.0 * s2 * c2;
    const double s6 = s2 * (3.0 - 4.0 * s2 * s2);
    const double arc = f.dstE0 * p.phi - f.dstE1 * s2 + f.dstE2 * s4 - f.dstE3 * s6;
    x = kn * al *
            (1.0 +
             als * (1.0 / 6.0) * (1.0 - t + cc + als * (1.0 / 20.0) * (f.dstEast5 - 18.0 * t + t * t + 72.0 * cc))) +
        f.dstFE;
    y = (f.dstKA * arc - f.dstKMl0) +
        kn * tanPhi * als *
            (0.5 + als * (1.0 / 24.0) *
                       (5.0 - t + 9.0 * cc + 4.0 * cc * cc +
                        als * (1.0 / 30.0) * (f.dstNorth6 - 58.0 * t + t * t + 600.0 * cc))) +
        f.dstFN;
}

// Geographic points are x = longitude and y = latitude in degrees, plane points metres. It changes
// no member, and the setters have already prepared everything it reads.
void TGeoConv::Conv(double dInX, double dInY, double& dOutX, double& dOutY) const {
    const bool shift = m_eSrcEllips != m_eDstEllips;
    const bool toPlane = m_eDstSystem != GEO_GEOGRAPHIC;
    // Zeroed because a geographic source without shift or projection never fills in the sines and
    // cosines.
    GeoPoint p{};
    if (m_eSrcSystem == GEO_GEOGRAPHIC) {
        p.lambda = dInX * (kPi / 180.0);
        p.phi = dInY * (kPi / 180.0);
        // Latitude 37.5 is about 0.654 rad and stays on the fast path; latitude 85 is about 1.484
        // rad and goes to ConvPlain, as does NaN through the negated comparisons.
        if (!(std::fabs(p.phi) < kFastLatLimit) || !(std::fabs(p.lambda) < kFastLonLimit) || m_dDstInd != 0.0) {
            ConvPlain(dInX, dInY, dOutX, dOutY);
            return;
        }
        if (shift || toPlane)
            sinCos(p.phi, p.sinPhi, p.cosPhi);
        // The longitude's sine and cosine feed only the datum shift, so they are skipped when the
        // ellipsoids are the same.
        if (shift)
            sinCos(p.lambda, p.sinLam, p.cosLam);
    } else if (m_dDstInd != 0.0 || !PlaneToGeoFast(dInX, dInY, p)) {
        ConvPlain(dInX, dInY, dOutX, dOutY);
        return;
    }
    if (shift)
        ShiftDatumFast(p);
    if (toPlane) {
        GeoToPlaneFast(p, dOutX, dOutY);
    } else {
        dOutX = p.lambda * (180.0 / kPi);
        dOutY = p.phi * (180.0 / kPi);
    }
}

} // namespace tarnwick
