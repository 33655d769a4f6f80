// The World Magnetic Model's evaluation: the potential's spherical harmonics
// at the geocentric position of a geodetic place, their gradient in the
// geocentric frame, and the rotation back to the place's own north and down.
#include "vphone/model/wmm.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "vphone/model/wmm_coefficients.h"

namespace vphone {
namespace {

constexpr int kDegree = 12;
constexpr double kPi = 3.14159265358979323846;
constexpr double kReferenceRadiusKm = 6371.2;
// WGS-84: semi-major axis (km) and flattening.
constexpr double kWgs84A = 6378.137;
constexpr double kWgs84F = 1 / 298.257223563;

using Table = std::array<std::array<double, kDegree + 1>, kDegree + 1>;

struct Coefficients {
  Table g{}, h{}, gDot{}, hDot{};  // [n][m], nT and nT per year
};

// Reads the file's lines "n m g h gdot hdot" after its header, up to the
// closing line of 9s.
Coefficients parse_coefficients(const char* text) {
  Coefficients c;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // epoch, name, release date
  while (std::getline(in, line)) {
    if (line.rfind("9999", 0) == 0) break;
    int n = 0, m = 0;
    double g = 0, h = 0, gd = 0, hd = 0;
    if (std::sscanf(line.c_str(), "%d %d %lf %lf %lf %lf", &n, &m, &g, &h, &gd, &hd) != 6) continue;
    if (n < 1 || n > kDegree || m < 0 || m > n) continue;
    const auto un = static_cast<size_t>(n), um = static_cast<size_t>(m);
    c.g[un][um] = g;
    c.h[un][um] = h;
    c.gDot[un][um] = gd;
    c.hDot[un][um] = hd;
  }
  return c;
}

const Coefficients& coefficients() {
  static const Coefficients c = parse_coefficients(kWmm2025Coefficients);
  return c;
}

double radians(double deg) { return deg * kPi / 180; }
double degrees(double rad) { return rad * 180 / kPi; }

}  // namespace

const char* wmm_coefficient_text() { return kWmm2025Coefficients; }

std::string wmm_outside(const WmmPlace& place) {
  char why[128];
  if (!std::isfinite(place.latitudeDeg) || !std::isfinite(place.longitudeDeg) || !std::isfinite(place.heightKm) ||
      !std::isfinite(place.year)) {
    return "not a finite number";
  }
  if (place.year < kWmmFirstYear || place.year > kWmmLastYear) {
    std::snprintf(why, sizeof why, "the year %.3f lies outside the model's validity, %.1f to %.1f", place.year,
                  kWmmFirstYear, kWmmLastYear);
    return why;
  }
  if (place.heightKm < kWmmLowestKm || place.heightKm > kWmmHighestKm) {
    std::snprintf(why, sizeof why, "the height %g km lies outside the model's range, %g to %g km", place.heightKm,
                  kWmmLowestKm, kWmmHighestKm);
    return why;
  }
  if (place.latitudeDeg < -90 || place.latitudeDeg > 90) return "the latitude lies outside -90..90";
  return "";
}

WmmField wmm_field(const WmmPlace& place) {
  const Coefficients& c = coefficients();
  const double dt = place.year - kWmmEpoch;
  // A micro-degree short of a pole the east direction is still defined.
  const double lat = std::fmax(-90 + 1e-6, std::fmin(90 - 1e-6, place.latitudeDeg));
  const double phi = radians(lat);
  const double lambda = radians(place.longitudeDeg);

  // Geodetic to geocentric.
  const double e2 = kWgs84F * (2 - kWgs84F);
  const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
  const double rc = kWgs84A / std::sqrt(1 - e2 * sinPhi * sinPhi);
  const double p = (rc + place.heightKm) * cosPhi;
  const double zc = (rc * (1 - e2) + place.heightKm) * sinPhi;
  const double r = std::sqrt(p * p + zc * zc);
  const double phiC = std::asin(zc / r);

  // Schmidt semi-normalised Legendre functions of cos(colatitude) and their
  // derivatives by colatitude.
  const double ct = std::sin(phiC), st = std::cos(phiC);
  Table pnm{}, dp{};
  pnm[0][0] = 1;
  for (size_t n = 1; n <= kDegree; ++n) {
    const double dn = static_cast<double>(n);
    if (n == 1) {
      pnm[1][1] = st;
      dp[1][1] = ct;
    } else {
      const double k = std::sqrt((2 * dn - 1) / (2 * dn));
      pnm[n][n] = k * st * pnm[n - 1][n - 1];
      dp[n][n] = k * (ct * pnm[n - 1][n - 1] + st * dp[n - 1][n - 1]);
    }
    for (size_t m = 0; m < n; ++m) {
      const double dm = static_cast<double>(m);
      const double k1 = 2 * dn - 1;
      const double k2 = n >= 2 ? std::sqrt((dn - 1) * (dn - 1) - dm * dm) : 0;
      const double norm = std::sqrt(dn * dn - dm * dm);
      const double p2 = n >= 2 ? pnm[n - 2][m] : 0;
      const double d2 = n >= 2 ? dp[n - 2][m] : 0;
      pnm[n][m] = (k1 * ct * pnm[n - 1][m] - k2 * p2) / norm;
      dp[n][m] = (k1 * (ct * dp[n - 1][m] - st * pnm[n - 1][m]) - k2 * d2) / norm;
    }
  }

  // The gradient of the potential, geocentric north, east, down.
  double xc = 0, yc = 0, zd = 0;
  const double ratio = kReferenceRadiusKm / r;
  double rn = ratio * ratio;  // (a / r)^(n + 2), from n = 0
  for (size_t n = 1; n <= kDegree; ++n) {
    rn *= ratio;
    const double dn = static_cast<double>(n);
    for (size_t m = 0; m <= n; ++m) {
      const double dm = static_cast<double>(m);
      const double g = c.g[n][m] + dt * c.gDot[n][m];
      const double h = c.h[n][m] + dt * c.hDot[n][m];
      const double cm = std::cos(dm * lambda), sm = std::sin(dm * lambda);
      const double gh = g * cm + h * sm;
      xc += rn * gh * dp[n][m];  // -dP/dphi = dP/dtheta
      yc += rn * dm * (g * sm - h * cm) * pnm[n][m];
      zd -= rn * (dn + 1) * gh * pnm[n][m];
    }
  }
  yc /= st;

  // Back into the geodetic frame.
  const double psi = phiC - phi;
  WmmField out;
  out.x = xc * std::cos(psi) - zd * std::sin(psi);
  out.y = yc;
  out.z = xc * std::sin(psi) + zd * std::cos(psi);
  out.h = std::hypot(out.x, out.y);
  out.f = std::hypot(out.h, out.z);
  out.inclinationDeg = degrees(std::atan2(out.z, out.h));
  out.declinationDeg = degrees(std::atan2(out.y, out.x));
  return out;
}

}  // namespace vphone
