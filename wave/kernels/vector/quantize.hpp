// The quantiser row, written once for every vector set (V: the set's
// lanes), exact against QuantizeRow.
//
// The reference rounds s*c to the extended Y (|Y - X| <= 2^-64 |X|) and Y
// to the nearest integer, halves to even. The kernel forms s*c = p + e
// exactly (FMA) and rounds p to the nearest integer n. Y and p lie within
// |e| + 2^-64 |p| (1 + 2^-52) of each other, so they round to the same
// integer unless p lies that close to a half-integer: the kernel requires
// a distance of |e| + 2^-62 |p| and hands other lanes, products of 2^30 or
// more and operands beyond 2^1000, infinite or NaN to the reference. A
// vector of coefficients that are all zero (+0 or -0) gives zero codes
// straight away: the reference's product is a zero of either sign, and
// both round to the code 0.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/encode_kernels.hpp"
#include "quantise/group_kernels.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

template <class V>
void QuantizeCodes(const double* coefficients, std::int32_t* codes, std::size_t count,
                   double scale) {
  constexpr unsigned N = V::kLanes;
  if (!(std::fabs(scale) <= 0x1p+1000))
    return quantise::QuantizeRow(coefficients, codes, count, scale);
  const typename V::D s = V::Splat(scale);
  std::size_t i = 0;
  for (; i + N <= count; i += N) {
    const typename V::D c = V::Load(coefficients + i);
    if (V::AllZero(c, c)) {
      V::StoreZeroCodes(codes + i);
      continue;
    }
    if (V::AnyBeyond(c, c, c, 0x1p1000)) {
      quantise::QuantizeRow(coefficients + i, codes + i, N, scale);
      continue;
    }
    const auto p = V::Mul(s, c);
    const auto e = V::MulSub(s, c, p);
    const auto n = V::RoundToNearest(p);
    const auto distance = V::Abs(V::Sub(V::Splat(0.5), V::Abs(V::Sub(p, n))));
    const auto need = V::Add(V::Abs(e), V::Mul(V::Abs(p), V::Splat(0x1p-62)));
    const unsigned ok =
        V::Bits(V::And(V::Above(distance, need), V::Above(V::Splat(0x1p+30), V::Abs(p))));
    V::StoreCodes(codes + i, n);
    if (ok != V::kAllLanes)
      for (std::size_t lane = 0; lane < N; ++lane)
        if (!(ok & (1u << lane)))
          quantise::QuantizeRow(coefficients + i + lane, codes + i + lane, 1, scale);
  }
  if (i < count) quantise::QuantizeRow(coefficients + i, codes + i, count - i, scale);
}

}  // namespace
}  // namespace wave::kernels
