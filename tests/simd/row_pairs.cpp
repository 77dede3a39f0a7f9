// Rows for the tests of the AVX-512 kernels that analyse a pair of rows
// (see row_pairs.hpp).
#include "simd/row_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <ios>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

#include "common/numeric.hpp"
#include "kernels/encode_kernels.hpp"

namespace wave::testing {

using numeric::Ext;

std::vector<std::size_t> EveryWidthAndLongRows(KernelInputs& in) {
  std::vector<std::size_t> widths;
  for (std::size_t w = 0; w <= 70; ++w) widths.push_back(w);
  for (std::size_t w : {std::size_t{4096}, std::size_t{4097},
                        1000 + 2 * static_cast<std::size_t>(in.Below(500)) + 1})
    widths.push_back(w);
  return widths;
}

std::string Hex(double v) {
  std::ostringstream s;
  s << std::hexfloat << v;
  return s.str();
}

// One channel (Y, U or V, from the reference colour kernel) of a pair of
// rows of 8-bit pixels along gentle gradients with noise and now and then
// an edge.
RowPair ColourRows(KernelInputs& in, std::size_t width) {
  const int channel = in.Below(3);
  RowPair rows;
  for (auto& row : rows) {
    std::vector<double> rgb[3];
    for (auto& c : rgb) {
      c.resize(width);
      double level = in.Below(256);
      for (double& v : c) {
        level = std::clamp(level + in.Below(9) - 4 + (in.Below(40) == 0 ? in.Below(161) - 80 : 0),
                           0.0, 255.0);
        v = std::clamp(level + in.Below(5) - 2, 0.0, 255.0);
      }
    }
    std::vector<double> yuv[3] = {std::vector<double>(width), std::vector<double>(width),
                                  std::vector<double>(width)};
    kernels::EncodeKernelsOf(CpuSet::Reference)
        .rgbToYuvRow(rgb[0].data(), rgb[1].data(), rgb[2].data(), yuv[0].data(), yuv[1].data(),
                     yuv[2].data(), width);
    row = yuv[channel];
  }
  return rows;
}

// Any significand with magnitudes up to 600 and down to 2^-40 of that.
RowPair WideRows(KernelInputs& in, std::size_t width) {
  std::uniform_real_distribution<double> value(-600.0, 600.0);
  RowPair rows;
  for (auto& row : rows) {
    row.resize(width);
    for (double& v : row) v = std::ldexp(value(in.rng()), -in.Below(41));
  }
  return rows;
}

// Exact zeros of both signs, repeated values, equal and opposite
// neighbours along the row and across it: details that are exactly zero,
// +0 or -0.
RowPair ZeroSumRows(KernelInputs& in, std::size_t width) {
  RowPair rows{std::vector<double>(width), std::vector<double>(width)};
  for (std::size_t x = 0; x < width; ++x) {
    for (auto& row : rows) {
      switch (in.Below(4)) {
        case 0: row[x] = in.Below(2) ? 0.0 : -0.0; break;
        case 1: row[x] = x > 0 ? (in.Below(2) ? row[x - 1] : -row[x - 1]) : 1.5; break;
        case 2: row[x] = in.Repeating(); break;
        default: row[x] = in.Typical(); break;
      }
    }
    if (in.Below(3) == 0) rows[1][x] = in.Below(2) ? rows[0][x] : -rows[0][x];
  }
  return rows;
}

// Colour samples with doubles of every kind here and there (huge, tiny,
// subnormal, infinite, NaN, and values at 2^-600, where the row method's
// lane check draws its line), alone or both samples of a pair.
RowPair EdgeRows(KernelInputs& in, std::size_t width) {
  static const double kEdges[] = {
      0x1p-600, std::nextafter(0x1p-600, 0.0), -0x1.8p-601, std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(), -0x1.8p-1060, 0x1p600, 0x1p1000, -0x1p1000,
      std::nextafter(0x1p1000, 0x1p1001), 0x1.8p1000,
      std::numeric_limits<double>::max(), -0x1.8p1023, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
  };
  const auto edge = [&] {
    constexpr int kCount = static_cast<int>(std::size(kEdges));
    return in.Below(4) == 0 ? in.AnyDouble() : kEdges[in.Below(kCount)];
  };
  RowPair rows = ColourRows(in, width);
  for (auto& row : rows) {
    for (std::size_t x = 0; x < width; ++x) {
      const int r = in.Below(48);
      if (r == 0) row[x] = edge();
      if (r == 1 && x + 1 < width) {
        row[x] = edge();
        row[x + 1] = edge();
      }
    }
  }
  return rows;
}

// Both rows one value (or its negation below).
RowPair OneValueRows(KernelInputs& in, std::size_t width) {
  const double v = in.Below(4) == 0 ? in.Repeating() : in.Typical();
  return {std::vector<double>(width, v), std::vector<double>(width, in.Below(2) ? v : -v)};
}

// Samples p, q of a row whose row value (p + q) * k, or (p - q) * k for a
// detail, is v.
void SamplesFor(double v, bool detail, double& p, double& q) {
  const Ext quotient = static_cast<Ext>(v) / numeric::kHaarK;
  p = static_cast<double>(quotient);
  q = static_cast<double>(quotient - p);
  if (detail) q = -q;
}

RowPair HugeRows(KernelInputs& in, bool withNaN) {
  const double big = 1.2e308;
  RowPair rows = ColourRows(in, 101);
  for (std::size_t x = 0; x + 1 < 101; x += 2) {
    switch (x / 2 % 6) {
      case 0: rows[0][x] = rows[0][x + 1] = big; break;
      case 1: rows[0][x] = big; rows[0][x + 1] = -big; break;
      case 2: rows[0][x] = std::numeric_limits<double>::infinity(); break;
      case 3:
        if (withNaN) {
          rows[1][x + 1] = std::numeric_limits<double>::quiet_NaN();
        } else {
          rows[1][x] = -big;
          rows[1][x + 1] = big;
        }
        break;
      case 4: rows[1][x] = 0x1.8p600; rows[1][x + 1] = 1e-320; break;
      default: break;  // colour samples
    }
  }
  rows[0][100] = big;  // the odd last column
  return rows;
}

}  // namespace wave::testing
