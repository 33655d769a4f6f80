#include "combo/combo_heading.h"

#include <cmath>
#include <cstring>

#include "combo/combo_calibration.h"

char comboRunMode[kPropertyValueMax] = {};

// Tangent keys: about 1000 * tan((k - 90) degrees) truncated toward zero, k = 0..180;
// end markers -10^9 and 10^9.
constexpr int32_t kComboTangentKeys[181] = {
    -1000000000, -57359, -28653, -19088, -14304, -11432, -9516, -8145, -7116, -6314, -5671, -5145,
    -4705, -4331, -4011, -3732, -3487, -3271, -3077, -2904, -2747, -2605, -2475, -2355,
    -2246, -2144, -2050, -1962, -1880, -1804, -1732, -1664, -1600, -1539, -1482, -1428,
    -1376, -1327, -1279, -1234, -1191, -1150, -1110, -1072, -1035, -1000, -965, -932,
    -900, -869, -839, -809, -781, -753, -726, -700, -674, -649, -624, -600,
    -577, -554, -531, -509, -487, -466, -445, -424, -404, -383, -363, -344,
    -324, -305, -286, -267, -249, -230, -212, -194, -176, -158, -140, -122,
    -105, -87, -69, -52, -34, -17, 0, 17, 34, 52, 69, 87,
    105, 122, 140, 158, 176, 194, 212, 230, 249, 267, 286, 305,
    324, 344, 363, 383, 404, 424, 445, 466, 487, 509, 531, 554,
    577, 600, 624, 649, 674, 700, 726, 753, 781, 809, 839, 869,
    900, 932, 965, 1000, 1035, 1072, 1110, 1150, 1191, 1234, 1279, 1327,
    1376, 1428, 1482, 1539, 1600, 1664, 1732, 1804, 1880, 1962, 2050, 2144,
    2246, 2355, 2475, 2605, 2747, 2904, 3077, 3271, 3487, 3732, 4011, 4331,
    4705, 5145, 5671, 6314, 7116, 8145, 9516, 11432, 14304, 19088, 28653, 57359,
    1000000000,
};

// Cosine keys: about 10^9 * cos(k degrees), k = 0..180, strictly decreasing; end
// markers 2 * 10^9 and -2 * 10^9.
const int32_t kComboCosineKeys[181] = {
    2000000000, 999847691, 999390810, 998629497, 997563983, 996194594, 994521746, 992545948,
    990267803, 987688005, 984807339, 981626683, 978147006, 974369368, 970294920, 965924902,
    961260646, 956303572, 951055192, 945517103, 939690992, 933578635, 927181892, 920502714,
    913543134, 906305272, 898791333, 891003606, 882944464, 874616360, 866021833, 857163500,
    848044060, 838666290, 829033047, 819147266, 809011957, 798630210, 788005185, 777140119,
    766038323, 754703177, 743138136, 731346721, 719332525, 707099207, 694650494, 681990178,
    669122116, 656050226, 642778493, 629310957, 615651722, 601804948, 587774854, 573565712,
    559181853, 544627656, 529907557, 515026037, 499987632, 484796921, 469458533, 453977139,
    438357455, 422604240, 406722292, 390716449, 374591586, 358352617, 342004487, 325552176,
    309000696, 292355088, 275620425, 258801802, 241904343, 224933196, 207893531, 190790537,
    173629425, 156415423, 139153773, 121849735, 104508579, 87135588, 69736054, 52315277,
    34878564, 17431226, -21421, -17474062, -34921380, -52358061, -69778792, -87178268,
    -104551187, -121892258, -139196199, -156457738, -173671617, -190832593, -207935437, -224974941,
    -241945913, -258843184, -275661607, -292396059, -309041441, -325592684, -342044745, -358392614,
    -374631309, -390755885, -406761430, -422643068, -438395962, -454015312, -469496360, -484834392,
    -500024734, -515062760, -529943889, -544663587, -559217371, -573600807, -587809514, -601839163,
    -615685482, -629344252, -642811312, -656082560, -669153954, -682021511, -694681312, -707129501,
    -719362286, -731375939, -743166803, -754731284, -766065861, -777167081, -788031561, -798655992,
    -809037139, -819171839, -829057004, -838689623, -848066762, -857185565, -866043254, -874637130,
    -882964576, -891023056, -898810113, -906323377, -913560559, -920519453, -927197941, -933593988,
    -939705645, -945531050, -951068430, -956316098, -961272454, -965935989, -970305283, -974379005,
    -978155913, -981634857, -984814778, -987694706, -990273765, -992551168, -994526223, -996198327,
    -997566971, -998631738, -999392304, -999848437, -2000000000,
};

namespace {

constexpr int kTableLast = 180;
constexpr int kTangentZero = 90;  // index of 0 degrees in the tangent table
// The float nearest to -999848437, the key of 179 degrees: below it the
// arccosine is 180.
constexpr float kCosineBottom = -999848448.0f;
constexpr float kCosineTop = 2000000000.0f;

// The keys of 0 to 89 degrees (0, 17, ..., 57359), padded to 128 entries with
// INT32_MAX so that a search in steps of 64, 32, ..., 1 needs no bound check.
struct PositiveTangents {
  int32_t key[128];
};
constexpr PositiveTangents make_positive_tangents() {
  PositiveTangents t{};
  for (int k = 0; k < 128; ++k) t.key[k] = k < 90 ? kComboTangentKeys[kTangentZero + k] : INT32_MAX;
  return t;
}
constexpr PositiveTangents kPositiveTangents = make_positive_tangents();
constexpr int32_t kLastTangentKey = kComboTangentKeys[kTableLast - 1];  // 57359, 89 degrees

// The degree of the last key at or below a, 0 <= a <= 57359: 0..89.
int positive_tangent_floor(int32_t a) {
  int k = 0;
  for (int step = 64; step > 0; step >>= 1) {
    if (kPositiveTangents.key[k + step] <= a) k += step;
  }
  return k;
}

// The degree the tangent table's binary search gives for the ratio r (its
// rules, as a function of r): an exact hit on a key gives that key's degree;
// otherwise the lower key's degree (negative ratios round away from zero),
// except that beyond the end keys it is +-90 and between -17 and 0 it is 0.
// Keys are antisymmetric, so negative ratios are looked up by their magnitude.
int tangent_table_degree(int32_t r) {
  if (r >= 0) return r > kLastTangentKey ? 90 : positive_tangent_floor(r);
  const int32_t a = -r;  // r >= -32768000
  if (a < kPositiveTangents.key[1]) return 0;
  if (a > kLastTangentKey) return -90;
  const int k = positive_tangent_floor(a);
  return -(kPositiveTangents.key[k] == a ? k : k + 1);
}

// (y * 1000) / x, truncating toward zero, for x != 0, without an integer
// division (a library call on a phone core without a divide instruction): the
// double-precision quotient of two such integers is correctly rounded and lies
// either exactly on an integer or more than 1/32768 from the next, far beyond
// its rounding error (below 2^-27 at 3.3e7), so truncating it gives the integer
// quotient (checked for every pair of int16 values).
int32_t tangent_ratio(int16_t y, int16_t x) {
  return static_cast<int32_t>(static_cast<double>(static_cast<int32_t>(y) * 1000) / static_cast<double>(x));
}

// Saturating negation: -(-32768) gives 32767.
int16_t negate16(int16_t v) { return v == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-v); }

// float -> uint32 truncating toward zero; 0 below, UINT32_MAX beyond the range.
uint32_t truncate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Smoothing weight in percent for the time since the last smoothed sample.
int smoothing_weight(int32_t dt) {
  if (dt >= 500) return 80;
  if (dt >= 200) return 70;
  if (dt >= 100) return 50;
  if (dt >= 50) return 30;
  if (dt >= 25) return 15;
  if (dt >= 0) return 5;
  return 10;
}

}  // namespace

int16_t atan2_degrees(int16_t x, int16_t y) {
  int d = 0;
  if (x != 0) d = tangent_table_degree(tangent_ratio(y, x));
  // Quadrant.
  if (x < 0 && y > 0) {
    d += 180;
  } else if (x < 0 && y < 0) {
    d -= 180;
  } else if (x == 0 && y > 0) {
    d = 90;
  } else if (x == 0 && y <= 0) {
    d = -90;
  } else if (y == 0 && x < 0) {
    d = -180;
  } else if (y == 0 && x > 0) {
    d = 0;
  }
  return static_cast<int16_t>(d + 180);
}

int16_t acos_degrees(float cosv) {
  const float v = cosv * 1000000000.0f;
  if (v > kCosineTop) return 0;
  if (v < kCosineBottom) return 180;
  int lo = 0, hi = kTableLast;
  while (hi - lo > 1) {
    const int mid = (hi + lo) / 2;
    const float key = static_cast<float>(kComboCosineKeys[mid]);
    if (v == key) {
      lo = mid;
      break;
    }
    if (v <= key) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return static_cast<int16_t>(lo);  // NaN compares false throughout: 0
}

bool combo_heading(ComboState* st, const ComboSample* s) {
  st->previousHeading = st->heading;
  // Gravity, with components that read exactly 0 taken as 1 so that the
  // reference vector has a direction; the field with the offsets removed (the
  // differences saturate in 16 bits).
  const float gx = s->ax == 0 ? 1.0f : static_cast<float>(s->ax);
  const float gy = s->ay == 0 ? 1.0f : static_cast<float>(s->ay);
  const float gz = s->az == 0 ? 1.0f : static_cast<float>(s->az);
  const float hx = static_cast<float>(saturate16(s->mx - st->offset[0]));
  const float hy = static_cast<float>(saturate16(s->my - st->offset[1]));
  const float hz = static_cast<float>(saturate16(s->mz - st->offset[2]));

  // Horizontal field h' = h + k g with k = -(g . h) / |g|^2.
  const float g2 = gx * gx + gy * gy + gz * gz;
  const float k = -(gx * hx + gy * hy + gz * hz) / g2;
  const float hpx = hx + k * gx, hpy = hy + k * gy, hpz = hz + k * gz;
  // Reference vector w = (gx + q gx, gy + q gy, q gz), q = -(gx^2 + gy^2) / |g|^2:
  // horizontal, in the plane of g and the chip's z axis.
  const float qf = -(gx * gx + gy * gy) / g2;
  const float wx = gx + qf * gx, wy = gy + qf * gy, wz = qf * gz;

  // |h'|^2 <= |h|^2 < 3 * 32768^2 and L1 * L2 < 2^31: both fit as they are.
  const uint32_t l1 = isqrt_newton(truncate_u32(hpx * hpx + hpy * hpy + hpz * hpz));
  const uint32_t l2 = isqrt_newton(truncate_u32(wx * wx + wy * wy + wz * wz));
  const uint32_t lengths = l1 * l2;
  // A length that truncates to 0 (the phone upright, |gz| of a count or so, or
  // no field left after the offsets) gives no angle: keep the previous heading.
  if (lengths == 0) return false;
  float cos_a = (hpx * wx + hpy * wy + hpz * wz) / static_cast<float>(lengths);
  if (cos_a > 1.0f) cos_a = 1.0f;
  if (cos_a < -1.0f) cos_a = -1.0f;
  const int a = acos_degrees(cos_a);

  // Which side of w the horizontal field lies on.
  const float side = (hpy * gx - hpx * gy) * wz + hpz * (wx * gy - gx * wy);
  const int h1 = side > 0.0f ? a : 360 - a;
  // gx and gy hold whole counts (or 1), so the conversion is exact.
  const int phi = atan2_degrees(static_cast<int16_t>(gy), static_cast<int16_t>(gx));
  int h2 = (((phi + 180) % 360) + h1) % 360;

  // Face down and level: the heading is held.
  const int scale = st->gravityScale;
  const int face_down_z = -93 * scale / 100;  // -952 for 1024 counts per g
  const int level_xy = 34 * scale / 100;      // 348
  if (gz < static_cast<float>(face_down_z) && std::fabs(gx) < static_cast<float>(level_xy) &&
      std::fabs(gy) < static_cast<float>(level_xy)) {
    st->heading = st->previousHeading;
    return true;
  }
  if (gz < 0.0f) h2 = (h2 + 180) % 360;
  st->heading = static_cast<int16_t>(h2);
  return true;
}

void smooth_heading(ComboState* st, const ComboSample* s) {
  // The sample time wraps after 2^31; the difference is taken the same way.
  const int32_t dt = static_cast<int32_t>(static_cast<uint32_t>(s->time) - static_cast<uint32_t>(st->lastTime));
  const int w = smoothing_weight(dt);
  const int h = st->heading;
  int sm = st->smoothedHeading;
  if (h <= 119 && sm > 240) {
    sm = ((h + 360 - sm) * w / 100 + sm) % 360;
  } else if (sm <= 119 && h > 240) {
    sm = ((h - 360 - sm) * w / 100 + sm + 360) % 360;
  } else {
    sm = ((h - sm) * w / 100 + sm) % 360;
  }
  st->smoothedHeading = static_cast<int16_t>(sm);
  st->heading = static_cast<int16_t>(sm);
  st->lastTime = s->time;
}

void process_combo_sample(ComboState* st, const ComboSample* s) {
  collect_calibration_point(st, s);
  if (std::strcmp(comboRunMode, "factory") == 0 || is_calibrated(st) != 0) {
    if (combo_heading(st, s)) smooth_heading(st, s);
  }
}

int16_t current_heading(const ComboState* st) { return st->heading; }

void combo_pitch_roll(int16_t ax, int16_t ay, int16_t az, int16_t* pitch, int16_t* roll) {
  // The pitch could use a table copy with end markers -2^31 and 2^31 - 1: the
  // ratio of two int16 values (at most 32767000) never reaches either end
  // marker, so the one table gives the same results.
  const int t = atan2_degrees(negate16(ay), negate16(az));
  *pitch = static_cast<int16_t>((180 - ((t + 90) % 360)) * 64);
  const uint32_t yz = static_cast<uint32_t>(static_cast<int32_t>(ay) * ay) + static_cast<uint32_t>(static_cast<int32_t>(az) * az);
  // The root of ay^2 + az^2 reaches 46341: saturated into int16.
  const int16_t len = saturate16(isqrt_newton(yz));
  const int u = atan2_degrees(negate16(ax), len);
  *roll = static_cast<int16_t>((270 - u) * 64);
}
