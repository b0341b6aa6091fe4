// The WLAN position algorithms: look-up, merging, the median filter, the weighted centroid,
// multilateration over the level-to-distance model with the simplex minimiser, and the WGS-84
// conversions between latitude, longitude, height, earth-centred and local coordinates.
#include "LbsPosSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "LbsLog.h"

namespace {

// Radians in one degree: multiply to get radians, divide to get degrees.
constexpr double kDeg = 3.14159265358979323846 / 180;

// The larger of the two coordinate differences, in degrees, so a limit on it describes a square
// and not a circle. Sites 0.001 apart in latitude and 0.002 in longitude are 0.002 apart.
// Longitude is not scaled by latitude.
double site_distance(double lat1, double lon1, double lat2, double lon2)
{
    double dlat = std::fabs(lat1 - lat2), dlon = std::fabs(lon1 - lon2);
    if (dlat >= 180)
        dlat -= 180;
    if (dlon >= 360)
        dlon -= 360;
    return std::max(dlat, dlon);
}

// Closes the gap by moving the later records down, which keeps their order. The next record then
// sits at index i, so a loop that removes must look at i again instead of stepping on.
void remove_record(LbsPosSolver& s, int i)
{
    for (int k = i; k + 1 < s.count; ++k)
        s.records[k] = s.records[k + 1];
    --s.count;
}

// The median of one coordinate: an even count takes the mean of the lower middle value and
// the smallest larger one below 180 (the lower middle itself without one).
double median(double values[], int n)
{
    // Sorts the caller's array in place, so the values lose their link to the records. n must be
    // at least 1, because the even branch reads values[n / 2 - 1].
    std::sort(values, values + n);
    if (n % 2)
        return values[n / 2];
    // For 1, 2, 2, 5 low is 2 and the first larger value is 5, so the result is 3.5 and not the
    // textbook 2.
    const double low = values[n / 2 - 1];
    for (int i = 0; i < n; ++i)
        if (values[i] > low && values[i] < 180)
            return (low + values[i]) / 2;
    return low;
}

// Works in two passes. Records at one place are merged first, so that a site with several radios
// counts once in the medians; then records far from the median point are dropped. The list can end
// up empty.
void merge_and_filter(LbsPosSolver& s)
{
    for (int i = 0; i < s.count; ++i)
        for (int j = i + 1; j < s.count;) {
            LbsPosRecord& a = s.records[i];
            const LbsPosRecord& b = s.records[j];
            // 1e-5 degrees is roughly a metre of latitude. Records further apart than that stay
            // separate.
            if (site_distance(a.latitude, a.longitude, b.latitude, b.longitude) > 1e-5) {
                ++j;
                continue;
            }
            // The earlier record survives with its own MAC and position and takes the stronger
            // level of the two.
            a.level = std::max(a.level, b.level);
            // The test for a positive value keeps a 0, which the scan path stores when no accuracy
            // is known, from winning as the smallest uncertainty.
            if (b.uncertainty > 0 && b.uncertainty < a.uncertainty)
                a.uncertainty = b.uncertainty;
            // j is not advanced, because the record after the removed one has just moved into its
            // slot. b refers to that slot, so it must not be used after this.
            remove_record(s, j);
        }
    // The median needs at least one value.
    if (s.count == 0)
        return;
    double lats[kLbsPosRecords], lons[kLbsPosRecords];
    for (int i = 0; i < s.count; ++i) {
        lats[i] = s.records[i].latitude;
        lons[i] = s.records[i].longitude;
    }
    // Latitude and longitude get separate medians, so the centre need not be a real site. It is
    // worked out once before any removal, which makes the outcome independent of the order of the
    // records.
    const double mlat = median(lats, s.count), mlon = median(lons, s.count);
    for (int i = 0; i < s.count;) {
        const LbsPosRecord& r = s.records[i];
        const double d = site_distance(r.latitude, r.longitude, mlat, mlon);
        // 0.003 degrees is about 330 m of latitude. Two sites 0.008 apart are each 0.004 from
        // their midpoint, so both go and no record is left.
        if (d <= 0.003) {
            ++i;
            continue;
        }
        // Logged before the removal, since r refers to the slot that remove_record overwrites.
        LbsLog(2,
            "***LBSWARN:: MAC out of range: (%02X:%02X:%02X:%02X:%02X:%02X) rssi = %d, lat/lon = "
            "%f, %f, mtd = %f",
            r.mac[0], r.mac[1], r.mac[2], r.mac[3], r.mac[4], r.mac[5], r.level, r.latitude,
            r.longitude, d);
        remove_record(s, i);
    }
}

// Maps the strongest level to a base error: -65 fails the -59 test but passes the -69 one and
// gives 30. The tests must run from strong to weak, as the first that holds decides.
int base_accuracy(int strongest)
{
    if (strongest >= -59)
        return 15;
    if (strongest >= -69)
        return 30;
    if (strongest >= -75)
        return 45;
    if (strongest >= -81)
        return 65;
    return 100;
}

// The level-weighted mean of the sites, used for fewer than three sites or when the configuration
// takes the start as the solution. It needs at least one record and a result whose coordinates are
// 0, because the plain mean below adds to them.
void centroid(const LbsPosSolver& s, LbsPosition& result)
{
    double sw = 0, slat = 0, slon = 0, su = 0, suw = 0;
    // Only negative levels can raise this, so without one above -100 the base error is the
    // largest, 100.
    int strongest = -100;
    for (int i = 0; i < s.count; ++i) {
        const LbsPosRecord& r = s.records[i];
        // Levels below -100 dBm would wrap the 8-bit weight to a large one: they weigh 0.
        const double w
            = r.level < 0 ? (r.level < -100 ? 0 : static_cast<uint8_t>(2 * (r.level + 100))) : 50;
        // A site at -60 dBm adds 80 and one at -90 dBm adds 20, so the first pulls four times as
        // hard. A level that is not negative adds a flat 50.
        sw += w;
        slat += w * r.latitude;
        slon += w * r.longitude;
        // Sites of unknown uncertainty stay out of both sums; counting them as 0 would make the
        // result look more accurate than it is.
        if (r.uncertainty > 0) {
            su += w * r.uncertainty * r.uncertainty;
            suw += w;
        }
        if (r.level < 0 && r.level > strongest)
            strongest = r.level;
    }
    // A zero weight sum would divide by zero.
    if (sw > 0) {
        result.latitude = slat / sw;
        result.longitude = slon / sw;
    } else { // every site at -100 dBm or weaker: the plain mean
        for (int i = 0; i < s.count; ++i) {
            result.latitude += s.records[i].latitude / s.count;
            result.longitude += s.records[i].longitude / s.count;
        }
    }
    const double base = base_accuracy(strongest);
    const double mean_sq = suw > 0 ? su / suw : 0;
    // The two errors are combined as independent ones: a base of 30 and a mean square of 1600 give
    // the root of 900 + 1600, which is 50.
    const double unc = std::sqrt(base * base + mean_sq);
    result.accuracy = static_cast<uint32_t>(unc);
    result.valid = 1;
    // Only the accuracy is declared here. The altitude flag is left as it was, since the centroid
    // computes no height.
    result.flags = static_cast<uint8_t>((result.flags | kLbsPosAccuracy) & ~kLbsPosCellComputed);
    result.accuracy2 = 1.0;
    LbsLog(2, "Wlan WP = (%lf, %lf) acc=%d", result.latitude, result.longitude, result.accuracy);
}

// Turns the level into an expected distance m and compares it with the candidate's distance. A
// level equal to apLevelAt1m gives m = 1, and each further apSlope of loss multiplies m by ten.
// Dividing by the root of m keeps far sites, whose expected distance is coarser, from dominating
// the sum.
double ap_residual(const LbsPosSolverConfig& c, const LbsPosRecord& r, double factor)
{
    const double m = std::pow(10.0, (c.apLevelAt1m - r.level) / c.apSlope);
    return (m - r.distance) * factor / std::sqrt(m);
}

// Fits a point to the distances that the levels suggest. The count must not be 0, as it divides
// the mean square. The caller sends only lists of three or more here, already sorted strongest
// first.
bool multilaterate(LbsPosSolver& s, LbsPosition& result)
{
    double sum_sq = 0;
    for (int i = 0; i < s.count; ++i) {
        LbsPosRecord& r = s.records[i];
        // The substitute of 100 is written back to the record, so later readers of the list see it
        // too.
        if (r.uncertainty < 1)
            r.uncertainty = 100;
        sum_sq += static_cast<double>(r.uncertainty) * r.uncertainty;
    }
    const double mean_sq = sum_sq / s.count;
    // Has to run before the minimiser: besides the frame it fills in each record's north and east,
    // from which the cost function measures.
    const LbsPosFrame frame = LbsPosLocalFrame(s);
    double solution[2] = {frame.start[0], frame.start[1]};
    if (!s.config.startIsSolution)
        LbsPosMinimise(s, frame, ap_residual,
            {"WLANCP: Nelder res: minX = %f minY = %f icount %d num %d fault %d qual %f",
                "WL: Using init pos because of a %5.1f local min"},
            solution);
    if (s.count <= 1)
        return false;
    LbsPosFromFrame(s.config, frame, solution, result);
    result.valid = 1;
    double unc = 200;
    if (s.count >= 3) {
        // Half the spread and the sites' own uncertainty are combined, with a floor of 30. A
        // spread of 60 and a mean square of 1600 give the root of 900 + 1600, or 50.
        unc = std::max(30.0, std::sqrt(frame.spread * frame.spread / 4 + mean_sq));
        LbsLog(2, "***ComputeUNC: GOOD: numtow %d mintow %d rtn %f ts %f meters %f", s.count, 0,
            unc, frame.spread, std::sqrt(mean_sq));
    }
    result.accuracy = static_cast<uint32_t>(unc);
    // Unlike the centroid, this path may set the altitude flag, because LbsPosFromFrame has
    // written a height.
    result.flags = static_cast<uint8_t>(
        (result.flags | kLbsPosAccuracy | kLbsPosAltitude) & ~kLbsPosCellComputed);
    return true;
}

} // namespace

// Lays a flat north-east-down frame at the first record, which is the strongest site after the
// caller's sort, and stores each record's place in it. All sites are taken at height 0. Without
// records the default frame comes back.
LbsPosFrame LbsPosLocalFrame(LbsPosSolver& s)
{
    LbsPosFrame f;
    if (s.count <= 0)
        return f;
    f.lat0 = s.records[0].latitude * kDeg;
    f.lon0 = s.records[0].longitude * kDeg;
    LLA2ECEF(s.config, f.lat0, f.lon0, 0, f.origin);
    double wsum = 0;
    for (int i = 0; i < s.count; ++i) {
        LbsPosRecord& r = s.records[i];
        double x[3], d[3], ned[3];
        LLA2ECEF(s.config, r.latitude * kDeg, r.longitude * kDeg, 0, x);
        // The rotation into north, east and down works on offsets, so the origin is subtracted
        // first.
        for (int k = 0; k < 3; ++k)
            d[k] = x[k] - f.origin[k];
        ECEF2NED(f.lat0, f.lon0, d, ned);
        r.north = ned[0];
        r.east = ned[1];
        r.down = ned[2];
        // The weight falls slowly with rank: 1 for the first record, about 0.84 for the second and
        // 0.5 for a sixteenth. The start point therefore leans towards the front of the list, and
        // the order of the records matters.
        const double w = 1 / std::pow(i + 1, 0.25);
        wsum += w;
        f.start[0] += w * r.north;
        f.start[1] += w * r.east;
        // The spread sums distances from the first record, not from the start point. The first
        // record itself adds 0 but still counts in the division below.
        f.spread += std::hypot(r.north, r.east);
    }
    f.start[0] /= wsum;
    f.start[1] /= wsum;
    f.spread /= s.count;
    return f;
}

// Finds the point with the smallest sum of squared residuals. Each cost evaluation overwrites
// bearing, distance and residual in the records, so afterwards they describe the last point tried,
// not necessarily the solution.
void LbsPosMinimise(LbsPosSolver& s, const LbsPosFrame& f, LbsPosResidual residual,
    const LbsPosMinimiseLog& log, double solution[2])
{
    // The floor of 10 keeps the scale usable when all sites lie almost at one spot.
    const double scale = std::max(10.0, f.spread / 2);
    auto cost = [&](const double* p) {
        // The spatial factor weighs candidates far from the start point down.
        const double v = std::hypot(p[0] - f.start[0], p[1] - f.start[1]);
        // The factor stays 1 until v reaches e times the scale. With a scale of 10 that is about
        // 27, and a point 100 away gets ln 10, about 2.3, which multiplies its residuals.
        const double factor = v > 0 && std::log(v / scale) >= 1 ? std::log(v / scale) : 1;
        double sum = 0;
        for (int i = 0; i < s.count; ++i) {
            LbsPosRecord& r = s.records[i];
            const double dn = p[0] - r.north, de = p[1] - r.east;
            // With east as the first argument the angle runs clockwise from north: due west comes
            // out as -90 and is turned into 270.
            double bearing = std::atan2(de, dn) / kDeg;
            if (bearing < 0)
                bearing += 360;
            r.bearing = bearing;
            r.distance = std::hypot(dn, de);
            // The distance must be stored before this call, because the residual function reads it
            // from the record.
            r.residual = residual(s.config, r, factor);
            sum += r.residual * r.residual;
        }
        return sum;
    };
    // A copy, since LbsNelderMead changes the start array it is given, and the frame's start is
    // needed again for the check below.
    double start[2] = {f.start[0], f.start[1]};
    const double step[2] = {0.05, 0.05};
    // First steps of 0.05 on both axes, a convergence test after every 200 iterations and a limit
    // of 500 evaluations. The fault code is only logged; the distance check below decides whether
    // the point is used.
    const LbsNelderMeadResult nm = LbsNelderMead(cost, 2, start, 1e-8, step, 200, 500);
    LbsLog(2, log.result, nm.xmin[0], nm.xmin[1], nm.icount, nm.numres, nm.ifault, nm.ynewlo);
    solution[0] = nm.xmin[0];
    solution[1] = nm.xmin[1];
    const double moved = std::hypot(solution[0] - f.start[0], solution[1] - f.start[1]);
    // A solution far from the start counts as a false minimum and the start is used instead. The
    // limit is 250 for spreads up to 0.5 and grows after that: a spread of 2 allows 1000.
    if (moved > std::max(250.0, 500 * f.spread)) {
        LbsLog(2, log.local_min, moved);
        solution[0] = f.start[0];
        solution[1] = f.start[1];
    }
}

// Undoes LbsPosLocalFrame: rotates the offset back, adds the origin, then converts to degrees. The
// point is taken on the frame's plane, with down as 0, and the height loses its fraction in the
// cast.
void LbsPosFromFrame(const LbsPosSolverConfig& c, const LbsPosFrame& f, const double solution[2],
    LbsPosition& result)
{
    const double ned[3] = {solution[0], solution[1], 0};
    double x[3];
    NED2ECEF(f.lat0, f.lon0, ned, x);
    for (int k = 0; k < 3; ++k)
        x[k] += f.origin[k];
    double lat = 0, lon = 0, h = 0;
    ECEF2LLA(c, x, lat, lon, h);
    result.latitude = lat / kDeg;
    result.longitude = lon / kDeg;
    result.altitude = static_cast<int16_t>(h);
}

// reach-kept: the engine builds its solver with these values and no step resets it
void LbsPosSolverReset(LbsPosSolver& solver)
{
    // LbsWlanPositionFromScan clears the records and the count but not the configuration, which
    // goes back to its defaults here.
    solver.config = LbsPosSolverConfig{};
    for (LbsPosRecord& r : solver.records)
        r = LbsPosRecord{};
    solver.count = 0;
}

// Takes latitude and longitude in radians, and h in the unit of c.a. n is the ellipsoid's radius
// of curvature at this latitude. Latitude, longitude and height 0 give (a, 0, 0).
void LLA2ECEF(const LbsPosSolverConfig& c, double lat, double lon, double h, double out[3])
{
    const double n = c.a / std::sqrt(1 - c.e2 * std::sin(lat) * std::sin(lat));
    out[0] = (n + h) * std::cos(lat) * std::cos(lon);
    out[1] = (n + h) * std::cos(lat) * std::sin(lon);
    // The factor 1 - e2 shortens the polar axis; without it the surface would not be the
    // ellipsoid.
    out[2] = (n * (1 - c.e2) + h) * std::sin(lat);
}

// A pure rotation, so d must be an offset from the frame's origin and not a position. At latitude
// and longitude 0 the offset (0, 0, 1) becomes north 1. The two arrays must differ, because out is
// written while d is still being read.
void ECEF2NED(double lat, double lon, const double d[3], double out[3])
{
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    out[0] = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    out[1] = -so * d[0] + co * d[1];
    out[2] = -cl * co * d[0] - cl * so * d[1] - sl * d[2];
}

// The transpose of the matrix in ECEF2NED, hence its inverse. The result is an offset, to which
// the caller must add the origin, and out must not be the same array as ned.
void NED2ECEF(double lat, double lon, const double ned[3], double out[3])
{
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    out[0] = -sl * co * ned[0] - so * ned[1] - cl * co * ned[2];
    out[1] = -sl * so * ned[0] + co * ned[1] - cl * so * ned[2];
    out[2] = cl * ned[0] - sl * ned[2];
}

// A closed formula instead of an iteration. theta is a helper angle that accounts for the
// flattening; the true latitude follows from it in one step. The angles come out in radians.
void ECEF2LLA(const LbsPosSolverConfig& c, const double x[3], double& lat, double& lon, double& h)
{
    const double p = std::hypot(x[0], x[1]);
    const double theta = std::atan2(x[2] * c.a, p * c.b);
    const double st = std::sin(theta), ct = std::cos(theta);
    lat = std::atan2(x[2] + c.b * c.ep2 * st * st * st, p - c.a * c.e2 * ct * ct * ct);
    lon = std::atan2(x[1], x[0]);
    const double sl = std::sin(lat), cl = std::cos(lat);
    // The same radius of curvature as in LLA2ECEF, written with both axes. Subtracting it from p /
    // cos(lat) leaves the height.
    const double n = c.a * c.a / std::sqrt(c.a * c.a * cl * cl + c.b * c.b * sl * sl);
    h = p / cl - n;
}

// Minimises fn with a simplex of n + 1 points and needs no derivatives. On return ifault is 0 for
// a confirmed minimum, 1 for bad arguments and 2 when the evaluation limit ended the search;
// ynewlo and xmin hold the best vertex. start is overwritten when a search is restarted.
LbsNelderMeadResult LbsNelderMead(const std::function<double(const double*)>& fn, int n,
    double start[], double reqmin, const double step[], int konvge, int kcount)
{
    constexpr double ccoeff = 0.5, ecoeff = 2.0, eps = 0.001, rcoeff = 1.0;
    LbsNelderMeadResult r;
    // n is capped at 3 because the arrays below have room for three coordinates and four vertices.
    if (n < 1 || n > 3 || reqmin <= 0 || konvge < 1) {
        r.ifault = 1;
        return r;
    }
    const int nn = n + 1;
    // Each column of p is a vertex and each row a coordinate; y[j] is the value at column j. The
    // two must be changed together.
    double p[3][4], pstar[3], p2star[3], pbar[3], y[4];
    int jcount = konvge;
    const double dn = n, dnn = nn, rq = reqmin * dn;
    double del = 1;
    // Points into the result and doubles as scratch space for the shrink step and the final
    // probes.
    double* xmin = r.xmin;
    // Each pass builds a new simplex around start and searches with it. A pass whose end point
    // fails the probes at the bottom leads to another.
    for (;;) {
        for (int i = 0; i < n; ++i)
            p[i][nn - 1] = start[i];
        y[nn - 1] = fn(start);
        ++r.icount;
        // Each further vertex is start moved along one axis. The coordinate is put back
        // afterwards, so the moves do not add up.
        for (int j = 0; j < n; ++j) {
            const double x = start[j];
            start[j] += step[j] * del;
            for (int i = 0; i < n; ++i)
                p[i][j] = start[i];
            y[j] = fn(start);
            ++r.icount;
            start[j] = x;
        }
        double ylo = y[0];
        int ilo = 0;
        for (int i = 1; i < nn; ++i)
            if (y[i] < ylo) {
                ylo = y[i];
                ilo = i;
            }
        for (;;) {
            // Checked once per iteration, and an iteration can take several evaluations, so the
            // count may end above kcount.
            if (kcount <= r.icount)
                break;
            r.ynewlo = y[0];
            int ihi = 0;
            for (int i = 1; i < nn; ++i)
                if (r.ynewlo < y[i]) {
                    r.ynewlo = y[i];
                    ihi = i;
                }
            // The centre of all vertices except the worst: the worst is taken out of the full sum
            // again.
            for (int i = 0; i < n; ++i) {
                double z = 0;
                for (int j = 0; j < nn; ++j)
                    z += p[i][j];
                pbar[i] = (z - p[i][ihi]) / dn;
            }
            // Mirrors the worst vertex through that centre. With the centre at 4 and the worst at
            // 1 the new point is 7.
            for (int i = 0; i < n; ++i)
                pstar[i] = pbar[i] + rcoeff * (pbar[i] - p[i][ihi]);
            const double ystar = fn(pstar);
            ++r.icount;
            auto take = [&](const double* point, double value) {
                for (int i = 0; i < n; ++i)
                    p[i][ihi] = point[i];
                y[ihi] = value;
            };
            // The mirrored point beats the best so far, so a step twice as long is tried in that
            // direction, 10 in the example, and the better of the two is kept.
            if (ystar < ylo) {
                for (int i = 0; i < n; ++i)
                    p2star[i] = pbar[i] + ecoeff * (pstar[i] - pbar[i]);
                const double y2star = fn(p2star);
                ++r.icount;
                if (ystar < y2star)
                    take(pstar, ystar);
                else
                    take(p2star, y2star);
            } else {
                // Counts the vertices that are worse than the mirrored point. With two or more it
                // is accepted. With exactly one it would become the new worst itself, and with
                // none it is no gain, so both cases try a shorter step.
                int l = 0;
                for (int i = 0; i < nn; ++i)
                    if (ystar < y[i])
                        ++l;
                if (l > 1) {
                    take(pstar, ystar);
                } else if (l == 0) {
                    // No gain at all: tries halfway between the centre and the worst vertex, 2.5
                    // in the example.
                    for (int i = 0; i < n; ++i)
                        p2star[i] = pbar[i] + ccoeff * (p[i][ihi] - pbar[i]);
                    const double y2star = fn(p2star);
                    ++r.icount;
                    if (y[ihi] < y2star) {
                        // Shrink towards the lowest vertex.
                        for (int j = 0; j < nn; ++j) {
                            for (int i = 0; i < n; ++i) {
                                // Halving in place is sound because the lowest vertex averaged
                                // with itself stays where it is, so the later columns still move
                                // towards the same point.
                                p[i][j] = (p[i][j] + p[i][ilo]) * 0.5;
                                xmin[i] = p[i][j];
                            }
                            y[j] = fn(xmin);
                            ++r.icount;
                        }
                        // The shrink changed the other vertices too, so the lowest has to be
                        // searched for again.
                        ylo = y[0];
                        ilo = 0;
                        for (int i = 1; i < nn; ++i)
                            if (y[i] < ylo) {
                                ylo = y[i];
                                ilo = i;
                            }
                        // Skips the countdown below, so a shrink does not bring the next
                        // convergence test nearer.
                        continue;
                    }
                    take(p2star, y2star);
                } else {
                    // The mirrored point beats only the worst vertex: tries halfway between the
                    // centre and the mirrored point, 5.5 in the example.
                    for (int i = 0; i < n; ++i)
                        p2star[i] = pbar[i] + ccoeff * (pstar[i] - pbar[i]);
                    const double y2star = fn(p2star);
                    ++r.icount;
                    if (y2star <= ystar)
                        take(p2star, y2star);
                    else
                        take(pstar, ystar);
                }
            }
            // Only the replaced vertex can be a new lowest, so one comparison is enough.
            if (y[ihi] < ylo) {
                ylo = y[ihi];
                ilo = ihi;
            }
            // The convergence test runs only after each konvge countdown.
            if (--jcount > 0)
                continue;
            if (r.icount <= kcount) {
                jcount = konvge;
                double z = 0;
                for (int i = 0; i < nn; ++i)
                    z += y[i];
                const double mean = z / dnn;
                z = 0;
                for (int i = 0; i < nn; ++i)
                    z += (y[i] - mean) * (y[i] - mean);
                // Converged when the squared deviations of the vertex values from their mean add
                // up to no more than rq; for n = 2 and reqmin = 1e-8 that is 2e-8.
                if (z <= rq)
                    break;
            }
        }
        for (int i = 0; i < n; ++i)
            xmin[i] = p[i][ilo];
        r.ynewlo = y[ilo];
        if (kcount < r.icount) {
            r.ifault = 2;
            break;
        }
        r.ifault = 0;
        // A convergence: is it a minimum in every direction?
        for (int i = 0; i < n; ++i) {
            // Probes a thousandth of the step to both sides of the point, 0.00005 for a step of
            // 0.05.
            const double d = step[i] * eps;
            xmin[i] += d;
            double z = fn(xmin);
            ++r.icount;
            if (z < r.ynewlo) {
                // Here 2 only marks that a lower point was found. xmin is left at that point, and
                // the code below restarts from it.
                r.ifault = 2;
                break;
            }
            // Goes from d above the point to d below it; the last line of the loop returns to the
            // middle before the next axis.
            xmin[i] -= d + d;
            z = fn(xmin);
            ++r.icount;
            if (z < r.ynewlo) {
                r.ifault = 2;
                break;
            }
            xmin[i] += d;
        }
        if (r.ifault == 0)
            break;
        for (int i = 0; i < n; ++i)
            start[i] = xmin[i];
        // The next simplex is a thousandth of the first size, since the search is already close to
        // a minimum.
        del = eps;
        ++r.numres;
    }
    return r;
}

// Returns 0 with a position, or -6 when there are no records or the filter has removed them all.
// In the -6 case result keeps what the caller put in.
int LbsComputeWlanPosition(LbsPosSolver& s, LbsPosition& result)
{
    if (s.count <= 0)
        return -6;
    // Must come before the sort and the choice of method: it changes both the levels and the count
    // that they rely on.
    merge_and_filter(s);
    // Strongest first; equal levels keep their order.
    std::stable_sort(s.records, s.records + s.count,
        [](const LbsPosRecord& a, const LbsPosRecord& b) { return a.level > b.level; });
    bool found = false;
    if (s.count > 0) {
        // Two distances alone can fit two points, so fewer than three sites use the centroid.
        if (s.count < 3 || s.config.startIsSolution) {
            centroid(s, result);
            found = true;
        } else {
            found = multilaterate(s, result);
        }
    }
    LbsLog(2, "LbsComputeWlanPosition: pos_found %d, lat/lon %f, %f alt %d posErr %u. recs %d",
        found ? 1 : 0, result.latitude, result.longitude, result.altitude, result.accuracy,
        s.count);
    return found ? 0 : -6;
}

// Looks up each access point of the scan, fills the solver's records with the known ones and
// computes the position from them. Whatever the solver and result held before is cleared first,
// but the solver's configuration is kept.
int LbsWlanPositionFromScan(LbsPosSolver& s, LbsWlanMgr& wlans, const LbsWlanScan& scan,
    LbsPosition& result, bool* all_unknown)
{
    result = LbsPosition{};
    for (LbsPosRecord& r : s.records)
        r = LbsPosRecord{};
    s.count = 0;
    // The reported count is capped at the array size, so a larger one cannot read past the
    // entries.
    const uint32_t n = scan.count < kLbsWlanScanEntries ? scan.count : kLbsWlanScanEntries;
    for (uint32_t i = 0; i < n && s.count < kLbsPosRecords; ++i) {
        const LbsWlanScanEntry& e = scan.entries[i];
        LbsWlanApInfo info;
        if (!wlans.FindAp(e.mac, info)) {
            LbsLog(2,
                "LbsComputeWlanPosition: [%d (%d)] NOT Found MAC(%02X:%02X:%02X:%02X:%02X:%02X) "
                "rssi = %d",
                s.count, static_cast<int>(i), e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4],
                e.mac[5], e.rssi);
            // An unknown access point takes no slot: the count grows only on a hit, so the records
            // have no gaps.
            continue;
        }
        LbsPosRecord& r = s.records[s.count];
        std::memcpy(r.mac, e.mac, kLbsMacSize);
        r.level = e.rssi;
        r.latitude = info.position.latitude;
        r.longitude = info.position.longitude;
        r.altitude = (info.position.flags & kLbsPosAltitude) ? info.position.altitude : 0;
        // The field has 16 bits, so the value is capped before the cast: 40000 is stored as 32767
        // and does not turn negative. 0 means no known accuracy.
        r.uncertainty = (info.position.flags & kLbsPosAccuracy)
            ? static_cast<int16_t>(std::min<int>(info.position.accuracy, 32767))
            : 0;
        r.kind = 2;
        LbsLog(2,
            "LbsComputeWlanPosition: [%d (%d)] Found MAC(%02X:%02X:%02X:%02X:%02X:%02X) rssi = %d, "
            "lat/lon = %f, %f, unc %d",
            s.count, static_cast<int>(i), e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4],
            e.mac[5], e.rssi, r.latitude, r.longitude, r.uncertainty);
        ++s.count;
    }
    // Has to be set before the computation, whose filter can lower the count to 0 for sites that
    // were known. An empty scan does not count as all unknown.
    if (all_unknown)
        *all_unknown = n > 0 && s.count == 0;
    return LbsComputeWlanPosition(s, result);
}
