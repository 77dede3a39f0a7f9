#include "encode/optimise/synthesis_patch.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "transform/haar_pair.hpp"
#include "transform/region.hpp"
#include "transform/synthesis_steps.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "wave/quantise.hpp"

namespace wave::optimise {

namespace {

// The pairs [first, last] of a synthesis line of half size m that read
// any of the positions [p0, p1) of the line (low values 0..m-1, details
// m..2m-1); first > last when none does.
struct PairSpan {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = -1;
  bool Empty() const { return first > last; }
  void Add(std::int64_t a, std::int64_t b, std::int64_t m) {
    a = std::max<std::int64_t>(a, 0);
    b = std::min<std::int64_t>(b, m - 1);
    if (a > b) return;
    first = std::min(first, a);
    last = std::max(last, b);
  }
};

PairSpan PairsReading(std::int64_t p0, std::int64_t p1, std::int64_t m) {
  PairSpan s;
  // A low value L[j0] is read by pairs j0-2 .. j0+2, a detail D[j0] by
  // pairs j0-1 .. j0+1.
  const std::int64_t lowEnd = std::min(p1, m);
  if (p0 < lowEnd) s.Add(p0 - 2, lowEnd - 1 + 2, m);
  const std::int64_t detailBegin = std::max(p0, m), detailEnd = std::min(p1, 2 * m);
  if (detailBegin < detailEnd) s.Add(detailBegin - m - 1, detailEnd - 1 - m + 1, m);
  return s;
}

}  // namespace

SynthesisPyramid::SynthesisPyramid(ConstCodePlane codes, ConstScaleTable scales,
                                   std::uint32_t width, std::uint32_t height,
                                   std::uint32_t levels, const kernels::DecodeKernels& k,
                                   std::vector<double>& scratch, bool samplesOnly)
    : width_(width), height_(height), kernels_(&k) {
  top_ = static_cast<std::uint32_t>(transform::CoarsestStep(width, height, levels));
  const std::size_t n = std::size_t{width} * height;
  if (scratch.size() < n) scratch.resize(n);
  // The coefficients are dequantised into the samples' own plane, and the
  // steps run on it in place.
  samples_.resize(n);
  DequantizePlane(codes, samples_, width, height, static_cast<std::int32_t>(levels), scales);
  if (samplesOnly) {
    transform::SynthesiseRegion(samples_.data(), width, samples_.data(), width, width, height,
                                top_, scratch.data(), k);
    return;
  }
  codes_ = codes;
  for (std::uint32_t g = 0; g < levels + 2; ++g)
    factors_.push_back(quantise::DequantizeFactor(scales[g]));
  rowGroup_ = quantise::AxisGroups(height, levels);
  columnGroup_ = quantise::AxisGroups(width, levels);
  for (std::uint32_t t = 0; t <= top_; ++t) {
    const transform::Region r = transform::RegionOfStep(width, height, t);
    stepWidth_.push_back(r.width);
    stepHeight_.push_back(r.height);
  }
  output_.resize(top_ + 1);
  between_.resize(std::min<std::uint32_t>(top_ + 1, kHeldSteps));
  for (std::uint32_t t = top_ + 1; t-- > 0;) {
    // One step of the inverse transform: the library's own. Its scratch
    // ends holding the vertical pass's output, which the finest steps keep.
    double* between = scratch.data();
    if (t < between_.size()) {
      between_[t].resize(std::size_t{stepWidth_[t]} * stepHeight_[t]);
      between = between_[t].data();
    }
    transform::SynthesiseRegion(samples_.data(), width, samples_.data(), width, stepWidth_[t],
                                stepHeight_[t], 0, between, k);
    if (t == 0) break;
    output_[t].resize(std::size_t{stepWidth_[t]} * stepHeight_[t]);
    for (std::uint32_t y = 0; y < stepHeight_[t]; ++y)
      std::memcpy(output_[t].data() + std::size_t{y} * stepWidth_[t],
                  samples_.data() + std::size_t{y} * width, stepWidth_[t] * sizeof(double));
  }
}

void SynthesisPyramid::InputRow(std::uint32_t t, std::int64_t y, std::int64_t x0,
                                std::int64_t x1, double* out) const {
  std::int64_t x = x0;
  if (t < top_ && y < stepHeight_[t + 1]) {
    const std::int64_t w = stepWidth_[t + 1], end = std::min<std::int64_t>(x1, w);
    if (x < end) {
      CopyRow(out, output_[t + 1].data() + y * w + x, static_cast<std::size_t>(end - x));
      x = end;
    }
  }
  const std::uint32_t rowGroup = rowGroup_[static_cast<std::size_t>(y)];
  const std::int32_t* row = codes_.data() + y * std::int64_t{width_};
  while (x < x1) {
    // A stretch of one group, through the dequantiser's own product (the
    // kernel where the stretch is long, the scalar reference where its
    // set-up would cost more: the same doubles).
    const std::uint32_t g = std::min(rowGroup, columnGroup_[static_cast<std::size_t>(x)]);
    std::int64_t end = x + 1;
    while (end < x1 && std::min(rowGroup, columnGroup_[static_cast<std::size_t>(end)]) == g) ++end;
    const auto count = static_cast<std::size_t>(end - x);
    (count < 16 ? quantise::DequantizeRow : kernels_->dequantizeRow)(row + x, out + (x - x0),
                                                                     count, factors_[g]);
    x = end;
  }
}

void SynthesisPyramid::SynthesisePatch(std::uint32_t t, const Patch& in, Patch& out,
                                       Patch& between, PatchWork& work) const {
  const std::int64_t w = stepWidth_[t], h = stepHeight_[t];
  const std::int64_t m = h / 2, half = w / 2;
  // Nothing of the vertical pass changes unless said below (a patch
  // reused from an earlier move must not carry its change into Commit).
  between.Resize(0, 0, 0, 0);
  if (in.Width() <= 0 || in.Height() <= 0) {
    out.Resize(0, 0, 0, 0);
    return;
  }

  // Rows of the vertical pass's output that change: the pairs that read the
  // patch's rows, and the unpaired last row of an odd height.
  PairSpan rows = PairsReading(in.y0, in.y1, m);
  const bool oddRow = h % 2 != 0 && in.y1 > 2 * m;
  if (oddRow && !rows.Empty()) rows.last = m - 1;
  const std::int64_t ty0 = rows.Empty() ? 2 * m : 2 * rows.first;
  const std::int64_t ty1 = oddRow ? 2 * m + 1 : 2 * rows.last + 2;
  // Columns of the step's output that change, the same way.
  PairSpan columns = PairsReading(in.x0, in.x1, half);
  const bool oddColumn = w % 2 != 0 && in.x1 > 2 * half;
  if (oddColumn && !columns.Empty()) columns.last = half - 1;
  const std::int64_t ox0 = columns.Empty() ? 2 * half : 2 * columns.first;
  const std::int64_t ox1 = oddColumn ? 2 * half + 1 : 2 * columns.last + 2;
  out.Resize(ox0, ty0, ox1, ty1);
  if (ty0 >= ty1 || ox0 >= ox1) return;

  // The vertical pass's output rows ty0 .. ty1-1, in the columns the
  // horizontal pairs read, full rows of w with only those columns filled.
  if (work.intermediate.size() < static_cast<std::size_t>((ty1 - ty0) * w))
    work.intermediate.resize(static_cast<std::size_t>((ty1 - ty0) * w));
  auto intermediateRow = [&](std::int64_t y) {
    return work.intermediate.data() + (y - ty0) * w;
  };
  if (work.rows.size() < static_cast<std::size_t>(h)) work.rows.resize(static_cast<std::size_t>(h));
  auto vertical = [&](std::int64_t c0, std::int64_t c1) {  // columns [c0, c1)
    if (c0 >= c1) return;
    const std::int64_t n = c1 - c0;
    const std::int64_t lx0 = std::max(c0, in.x0), lx1 = std::min(c1, in.x1);
    // Every row read is made in the overlay: the held quarter or the
    // dequantised codes, with the patch laid over them.
    const std::size_t slots =
        rows.Empty() ? 1 : static_cast<std::size_t>(2 * (rows.last - rows.first) + 9);
    if (work.overlay.size() < slots * static_cast<std::size_t>(n))
      work.overlay.resize(slots * static_cast<std::size_t>(n));
    std::size_t slot = 0;
    auto prepare = [&](std::int64_t r) {
      // A row of the held quarter that the patch misses is read in place.
      if (t < top_ && r < stepHeight_[t + 1] && c1 <= stepWidth_[t + 1] &&
          !(lx0 < lx1 && r >= in.y0 && r < in.y1)) {
        work.rows[static_cast<std::size_t>(r)] = output_[t + 1].data() + r * stepWidth_[t + 1] + c0;
        return;
      }
      double* o = work.overlay.data() + slot++ * static_cast<std::size_t>(n);
      InputRow(t, r, c0, c1, o);
      if (lx0 < lx1 && r >= in.y0 && r < in.y1)
        CopyRow(o + (lx0 - c0), &in.At(lx0, r), static_cast<std::size_t>(lx1 - lx0));
      work.rows[static_cast<std::size_t>(r)] = o;
    };
    if (!rows.Empty()) {
      for (std::int64_t r = std::max<std::int64_t>(rows.first - 2, 0);
           r <= std::min(rows.last + 2, m - 1); ++r)
        prepare(r);
      for (std::int64_t r = std::max<std::int64_t>(rows.first - 1, 0);
           r <= std::min(rows.last + 1, m - 1); ++r)
        prepare(m + r);
      for (std::int64_t j = rows.first; j <= rows.last; ++j) {
        const kernels::SynthesisPair pair = transform::PairRows(
            static_cast<std::size_t>(j), static_cast<std::size_t>(m),
            [&](std::size_t r) { return work.rows[r]; });
        // A few columns: the scalar reference (the same doubles) saves the
        // vector kernel's set-up.
        (n < 8 ? kernels::SynthesisePairReference : kernels_->synthesisePair)(
            pair, intermediateRow(2 * j) + c0, intermediateRow(2 * j + 1) + c0,
            static_cast<std::size_t>(n));
      }
    }
    if (oddRow) {
      prepare(2 * m);
      CopyRow(intermediateRow(2 * m) + c0, work.rows[static_cast<std::size_t>(2 * m)], static_cast<std::size_t>(n));
    }
  };
  // A wide change is cheaper through the line kernel over whole rows.
  const bool wholeRows =
      !columns.Empty() && (columns.last - columns.first + 1) * 3 >= half;
  if (t < between_.size()) {
    // The vertical pass is column by column: where its output is held, the
    // rows the horizontal pairs read are the held ones, but in the patch's
    // own columns, which are made anew.
    const double* held = between_[t].data();
    auto copy = [&](std::int64_t c0, std::int64_t c1) {
      if (c0 >= c1) return;
      for (std::int64_t y = ty0; y < ty1; ++y)
        CopyRow(intermediateRow(y) + c0, held + y * w + c0, static_cast<std::size_t>(c1 - c0));
    };
    if (wholeRows) {
      copy(0, w);
    } else {
      if (!columns.Empty()) {
        copy(std::max<std::int64_t>(columns.first - 2, 0), std::min(columns.last + 2, half - 1) + 1);
        copy(half + std::max<std::int64_t>(columns.first - 1, 0),
             half + std::min(columns.last + 1, half - 1) + 1);
      }
      if (oddColumn) copy(2 * half, 2 * half + 1);
    }
    vertical(in.x0, in.x1);
    between.Resize(in.x0, ty0, in.x1, ty1);
    for (std::int64_t y = ty0; y < ty1; ++y)
      CopyRow(&between.At(in.x0, y), intermediateRow(y) + in.x0,
              static_cast<std::size_t>(in.Width()));
  } else if (wholeRows) {
    vertical(0, w);
  } else {
    if (!columns.Empty()) {
      vertical(std::max<std::int64_t>(columns.first - 2, 0), std::min(columns.last + 2, half - 1) + 1);
      vertical(half + std::max<std::int64_t>(columns.first - 1, 0),
               half + std::min(columns.last + 1, half - 1) + 1);
    }
    if (oddColumn) vertical(2 * half, 2 * half + 1);
  }

  // The horizontal pass over the changed pairs of every changed row.
  const std::int64_t ow = ox1 - ox0;
  if (wholeRows && work.line.size() < static_cast<std::size_t>(w))
    work.line.resize(static_cast<std::size_t>(w));
  for (std::int64_t y = ty0; y < ty1; ++y) {
    const double* row = intermediateRow(y);
    double* o = out.values.data() + (y - ty0) * ow;
    if (wholeRows) {
      kernels_->synthesiseLine(row, work.line.data(), static_cast<std::size_t>(w));
      CopyRow(o, work.line.data() + ox0, static_cast<std::size_t>(ow));
      continue;
    }
    o -= ox0;
    if (!columns.Empty())
      for (std::int64_t i = columns.first; i <= columns.last; ++i)
        transform::SynthesisePairOfLine(row, row + half, static_cast<std::size_t>(i),
                                        static_cast<std::size_t>(half), o[2 * i], o[2 * i + 1]);
    if (oddColumn) o[2 * half] = row[2 * half];
  }
}

namespace {

// Narrows the patch to the rectangle of its values that differ from the
// plane's (stride `stride`): what is equal changes nothing downstream.
// Compared bit for bit, so that a change of sign of a zero is kept.
void Narrow(Patch& patch, const double* plane, std::int64_t stride) {
  const std::int64_t w = patch.Width();
  std::int64_t top = patch.y1, bottom = patch.y0 - 1, left = patch.x1, right = patch.x0 - 1;
  for (std::int64_t y = patch.y0; y < patch.y1; ++y) {
    const double* now = &patch.At(patch.x0, y);
    const double* was = plane + y * stride + patch.x0;
    std::int64_t first = -1, last = -1;
    for (std::int64_t x = 0; x < w; ++x)
      if (std::memcmp(&now[x], &was[x], sizeof(double)) != 0) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    top = std::min(top, y);
    bottom = y;
    left = std::min(left, patch.x0 + first);
    right = std::max(right, patch.x0 + last);
  }
  if (bottom < top) {
    patch.Resize(0, 0, 0, 0);
    return;
  }
  if (top == patch.y0 && bottom == patch.y1 - 1 && left == patch.x0 && right == patch.x1 - 1) return;
  const std::int64_t nw = right - left + 1;
  for (std::int64_t y = top; y <= bottom; ++y)  // rows move only towards the front
    std::memmove(patch.values.data() + (y - top) * nw, &patch.At(left, y),
                 static_cast<std::size_t>(nw) * sizeof(double));
  patch.x0 = left;
  patch.x1 = right + 1;
  patch.y0 = top;
  patch.y1 = bottom + 1;
}

}  // namespace

void SynthesisPyramid::Propagate(std::uint32_t step, const Patch& change,
                                 std::vector<Patch>& chain, std::vector<Patch>& between,
                                 PatchWork& work) const {
  if (chain.size() < step + 1) chain.resize(step + 1);
  if (between.size() < step + 1) between.resize(step + 1);
  const Patch* in = &change;
  for (std::uint32_t t = step + 1; t-- > 0;) {
    SynthesisePatch(t, *in, chain[t], between[t], work);
    if (t == 0)
      Narrow(chain[t], samples_.data(), width_);
    else
      Narrow(chain[t], output_[t].data(), stepWidth_[t]);
    in = &chain[t];
  }
}

void SynthesisPyramid::Write(std::uint32_t t, const Patch& patch) {
  // Only the held quarter is written: a change elsewhere is a code's, which
  // the caller makes in its plane.
  if (patch.Width() <= 0 || t >= top_) return;
  const std::int64_t w = stepWidth_[t + 1], h = stepHeight_[t + 1];
  if (patch.x1 > w || patch.y1 > h) return;
  for (std::int64_t y = patch.y0; y < patch.y1; ++y)
    CopyRow(output_[t + 1].data() + y * w + patch.x0, &patch.At(patch.x0, y),
            static_cast<std::size_t>(patch.Width()));
}

void SynthesisPyramid::Commit(std::uint32_t step, const Patch& change,
                              const std::vector<Patch>& chain,
                              const std::vector<Patch>& between) {
  for (std::uint32_t t = 0; t <= step && t < between_.size(); ++t) {
    const Patch& p = between[t];
    if (p.Width() <= 0) continue;
    const std::int64_t w = stepWidth_[t];
    for (std::int64_t y = p.y0; y < p.y1; ++y)
      CopyRow(between_[t].data() + y * w + p.x0, &p.At(p.x0, y),
              static_cast<std::size_t>(p.Width()));
  }
  Write(step, change);
  for (std::uint32_t t = step; t >= 1; --t) Write(t - 1, chain[t]);
  const Patch& last = chain[0];
  if (last.Width() <= 0) return;
  for (std::int64_t y = last.y0; y < last.y1; ++y)
    CopyRow(samples_.data() + y * width_ + last.x0, &last.At(last.x0, y),
            static_cast<std::size_t>(last.Width()));
}

}  // namespace wave::optimise
