// The World Magnetic Model 2025: the Earth's main field at a place and a time.
//
// The coefficients are the model's own file, vphone/model/WMM2025.COF (NOAA
// NCEI and the British Geological Survey, released 13 November 2024; a US
// government work in the public domain), built into the program when CMake
// configures: degree and order 1..12, the main field g, h in nT at epoch
// 2025.0 and its secular variation in nT per year. The field is the gradient
// of the model's potential, Schmidt semi-normalised spherical harmonics over a
// reference radius of 6371.2 km, evaluated at the geocentric position of a
// geodetic (WGS-84) place and rotated back into the geodetic frame.
#pragma once

#include <string>

namespace vphone {

// Where and when: geodetic latitude -90..90 and longitude (any, degrees east),
// height above the WGS-84 ellipsoid in km, decimal year.
struct WmmPlace {
  double latitudeDeg = 0;
  double longitudeDeg = 0;
  double heightKm = 0;
  double year = 2025.0;
};

// The field there, geodetic frame: x north, y east, z down, in nT; h the
// horizontal and f the total intensity (nT); inclination (positive down) and
// declination (positive east) in degrees.
struct WmmField {
  double x = 0;
  double y = 0;
  double z = 0;
  double h = 0;
  double f = 0;
  double inclinationDeg = 0;
  double declinationDeg = 0;
};

// The model's validity: the years and the heights it is published for.
inline constexpr double kWmmEpoch = 2025.0;
inline constexpr double kWmmFirstYear = 2025.0;
inline constexpr double kWmmLastYear = 2030.0;
inline constexpr double kWmmLowestKm = -1.0;
inline constexpr double kWmmHighestKm = 850.0;

// Why a place lies outside the model ("" when it is inside): a year outside
// 2025.0..2030.0, a height outside -1..850 km, a latitude outside -90..90, or
// a value that is not a finite number.
std::string wmm_outside(const WmmPlace& place);

// The field at a place inside the model (wmm_outside gives ""); at the poles
// the latitude is taken a micro-degree short of them, where the declination
// is defined.
WmmField wmm_field(const WmmPlace& place);

// The coefficient file's text as it was built in.
const char* wmm_coefficient_text();

}  // namespace vphone
