// Bessel KATEC -> WGS84 geographic on 1,000,000 points: TGeoConv::Conv, its plain reference, and PROJ's
// proj_trans_generic over the same inverse tmerc + Molodensky pipeline.
#include "geo/geoconv.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

// Length of the input and output arrays alike; items processed are iterations times this, so 3
// iterations count as 3,000,000 conversions.
constexpr std::size_t kPoints = 1000000;

// x[i] and y[i] are one point. Two plain arrays let PROJ walk them with a stride of
// sizeof(double).
struct Points {
    std::vector<double> x, y;
};

// Bessel KATEC points spread over 33-39 N, 124-132 E.
const Points& katecPoints() {
    // Built on the first call and shared afterwards. The benchmarks call this before their timing
    // loops, so generating the points is not timed.
    static const Points points = [] {
        Points p;
        p.x.reserve(kPoints);
        p.y.reserve(kPoints);
        // The opposite direction to the one measured, on the same Bessel ellipsoid, so that every
        // input is the projection of a known longitude and latitude.
        TGeoConv toKatec(GEO_BESSEL1984, GEO_GEOGRAPHIC, GEO_BESSEL1984, GEO_KATEC);
        // The fixed seed repeats the same points on every run of a build, which keeps runs
        // comparable.
        std::mt19937_64 rng(20261215);
        std::uniform_real_distribution<double> lon(124.0, 132.0), lat(33.0, 39.0);
        for (std::size_t i = 0; i < kPoints; ++i) {
            double x, y;
            toKatec.ConvPlain(lon(rng), lat(rng), x, y);
            p.x.push_back(x);
            p.y.push_back(y);
        }
        return p;
    }();
    return points;
}

// 17 significant digits bring a double back unchanged from text, so PROJ works with the same
// constants as written here. The longest output is 24 characters, well inside the buffer.
std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// approx: PROJ's Transverse Mercator series (the converter's kind of projection) instead of its exact default.
std::string katecToWgs84Pipeline(bool approx) {
    // The two origin angles below are in radians while +lat_0 and +lon_0 take degrees: 0.663225...
    // becomes 38 and 2.234021... becomes 128.
    const double toDeg = 180.0 / std::numbers::pi;
    // Semi-major and semi-minor axes in metres. Flattening is 1 - b/a, so the difference WGS84
    // minus Bessel reduces to bB/aB - bW/aW; +da is 6378137 - 6377397.155 = 739.845.
    const double aB = 6377397.155, bB = 6356078.96325, aW = 6378137.0, bW = 6356752.3142;
    return std::string("+proj=pipeline +step +inv +proj=tmerc") + (approx ? " +approx" : "") +
           " +lat_0=" + num(0.663225115757845 * toDeg) + " +lon_0=" + num(2.23402144255274 * toDeg) +
           " +k=0.9999 +x_0=400000 +y_0=600000 +a=" + num(aB) + " +b=" + num(bB) +
           " +step +proj=molodensky +a=" + num(aB) + " +b=" + num(bB) +
           " +dx=-128 +dy=481 +dz=664 +da=" + num(aW - aB) + " +df=" + num(bB / aB - bW / aW) +
           " +step +proj=unitconvert +xy_in=rad +xy_out=deg";
}

void BM_TGeoConv_Conv(benchmark::State& state) {
    const Points& in = katecPoints();
    const TGeoConv conv(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
    std::vector<double> ox(kPoints), oy(kPoints);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPoints; ++i)
            conv.Conv(in.x[i], in.y[i], ox[i], oy[i]);
        // Makes the compiler treat the results as read; otherwise it could drop the conversions.
        benchmark::DoNotOptimize(ox.data());
        benchmark::DoNotOptimize(oy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPoints);
}

// Same input, converter arguments and loop as the Conv benchmark, so the two differ only in the
// method called.
void BM_TGeoConv_ConvPlain(benchmark::State& state) {
    const Points& in = katecPoints();
    const TGeoConv conv(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
    std::vector<double> ox(kPoints), oy(kPoints);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPoints; ++i)
            conv.ConvPlain(in.x[i], in.y[i], ox[i], oy[i]);
        benchmark::DoNotOptimize(ox.data());
        benchmark::DoNotOptimize(oy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPoints);
}

void projTransGeneric(benchmark::State& state, bool approx) {
    const Points& in = katecPoints();
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, katecToWgs84Pipeline(approx).c_str());
    // The context exists even when the pipeline is refused, so it is released on this path too.
    if (!pj) {
        proj_context_destroy(ctx);
        state.SkipWithError("PROJ refused the pipeline");
        return;
    }
    std::vector<double> x(kPoints), y(kPoints);
    for (auto _ : state) {
        // proj_trans_generic overwrites its arrays, so each pass needs fresh inputs; otherwise the
        // second pass would take degrees for metres. The copying is kept out of the time.
        state.PauseTiming();
        x = in.x;
        y = in.y;
        state.ResumeTiming();
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), kPoints, y.data(), sizeof(double), kPoints, nullptr, 0,
                           0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPoints);
    // The transformation was created in the context, so it goes first.
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

void BM_Proj_TransGeneric(benchmark::State& state) {
    projTransGeneric(state, false);
}

void BM_Proj_TransGeneric_Approx(benchmark::State& state) {
    projTransGeneric(state, true);
}

} // namespace

// CPU time: the figures stay comparable on a machine shared with other work.
BENCHMARK(BM_TGeoConv_Conv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TGeoConv_ConvPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proj_TransGeneric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proj_TransGeneric_Approx)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
