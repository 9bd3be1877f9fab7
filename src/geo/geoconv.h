#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarnwick {

enum GeoEllips : std::uint8_t {
    GEO_BESSEL1984 = 0,
    GEO_WGS84 = 1,
};

enum GeoSystem : std::uint8_t {
    GEO_GEOGRAPHIC = 0,
    GEO_TMWEST = 1,
    GEO_TMMID = 2,
    GEO_TMEAST = 3,
    GEO_KATEC = 4,
    GEO_UTM52 = 5,
    GEO_UTM51 = 6,
};

inline constexpr int kGeoEllipsCount = 2;
inline constexpr int kGeoSystemCount = 7;

// A conversion that cannot give a point; what() is the UTF-8 message.
class GeoConvError : public std::runtime_error {
public:
    explicit GeoConvError(const std::string& message) : std::runtime_error(message) {}
};

// Converts points between geographic coordinates and the Korean plane systems (TM belts, KATEC, UTM) on the
// Bessel and WGS84 ellipsoids, shifting the datum (Molodensky) when the ellipsoids differ.
// Geographic X/Y are longitude/latitude in decimal degrees; plane X/Y are easting/northing in metres.
// Conv only reads the fields: one instance serves one thread at a time.
class TGeoConv {
public:
    TGeoConv(GeoEllips eSrcEllips, GeoSystem eSrcSystem, GeoEllips eDstEllips, GeoSystem eDstSystem);

    // Throws GeoConvError when the point cannot be converted.
    void Conv(double dInX, double dInY, double& dOutX, double& dOutY) const;
    // The same conversion written term by term as the formulas read, without Conv's reordered arithmetic;
    // kept as the reference Conv is checked against.
    void ConvPlain(double dInX, double dInY, double& dOutX, double& dOutY) const;

    static void D2Dms(double dInDecimalDegree, std::int32_t& iOutDegree, std::int32_t& iOutMinute, double& dOutSecond);

    void SetSrcType(GeoEllips eEllips, GeoSystem eSystem);
    void SetDstType(GeoEllips eEllips, GeoSystem eSystem);

    GeoEllips srcEllips() const { return m_eSrcEllips; }
    GeoSystem srcSystem() const { return m_eSrcSystem; }
    GeoEllips dstEllips() const { return m_eDstEllips; }
    GeoSystem dstSystem() const { return m_eDstSystem; }

private:
    void InitParams();
    void SetDatumShift();
    void PrepareFast();

    static double DegToRad(double x);
    static double RadToDeg(double x);
    static double SeriesE0(double x);
    static double SeriesE1(double x);
    static double SeriesE2(double x);
    static double SeriesE3(double x);
    static double MeridianArc(double phi, double e0, double e1, double e2, double e3);

    void GeoToPlane(double lambda, double phi, double& x, double& y) const;
    void PlaneToGeo(double x, double y, double& lambda, double& phi) const;
    void ShiftDatum(double lambda, double phi, double& lambdaOut, double& phiOut) const;

    // Conv's path: the same formulas with per-instance constants hoisted, the sines of each step derived from
    // one sincos by angle identities, and divisions turned into multiplications.
    struct GeoPoint {
        double lambda;
        double phi;
        double sinPhi;
        double cosPhi;
        double sinLam;
        double cosLam;
    };
    bool PlaneToGeoFast(double x, double y, GeoPoint& p) const;
    void ShiftDatumFast(GeoPoint& p) const;
    void GeoToPlaneFast(const GeoPoint& p, double& x, double& y) const;

    double m_arFalseEasting[kGeoSystemCount]{};
    double m_arFalseNorthing[kGeoSystemCount]{};
    double m_arLatCenter[kGeoSystemCount]{};
    double m_arLonCenter[kGeoSystemCount]{};
    double m_arMajor[kGeoEllipsCount]{};
    double m_arMinor[kGeoEllipsCount]{};
    double m_arScaleFactor[kGeoSystemCount]{};
    GeoEllips m_eDstEllips{};
    GeoSystem m_eDstSystem{};
    GeoEllips m_eSrcEllips{};
    GeoSystem m_eSrcSystem{};
    double m_dDeltaA{};
    double m_dDeltaF{};
    double m_dDstE0{};
    double m_dDstE1{};
    double m_dDstE2{};
    double m_dDstE3{};
    double m_dDstE{};
    double m_dDstEs{};
    double m_dDstEsp{};
    double m_dDstInd{};
    double m_dDstMl0{};
    double m_dEsTemp{};
    double m_dSrcE0{};
    double m_dSrcE1{};
    double m_dSrcE2{};
    double m_dSrcE3{};
    double m_dSrcE{};
    double m_dSrcEs{};
    double m_dSrcEsp{};
    double m_dSrcInd{};
    double m_dSrcMl0{};
    double m_dTemp{};
    std::int32_t m_iDeltaX{};
    std::int32_t m_iDeltaY{};
    std::int32_t m_iDeltaZ{};

    // Constants of the fast path, derived from the fields above by PrepareFast.
    struct Fast {
        double srcFE, srcFN, srcLon0, srcSinLon0, srcCosLon0, srcInvKA, srcMl0OverA;
        double srcInvE0, srcE1OverE0, srcE2OverE0, srcE3OverE0;
        double srcEs, srcEsp, srcInvOneMinusEs, srcLat4, srcLat6, srcLon5;
        double dX, dY, dZ, shiftEs, shiftInvA, shiftInvARm, shiftF1, shiftF0;
        double dstFE, dstFN, dstLon0, dstKA, dstKMl0, dstEs, dstEsp;
        double dstE0, dstE1, dstE2, dstE3, dstEast5, dstNorth6;
    } m_fast{};
};

} // namespace tarnwick
