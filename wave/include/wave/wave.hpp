// The wave codec: a lossy still-image codec on a multi-level 2-D Haar
// wavelet, with its own file format (.zeq).
#pragma once

#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/encode.hpp"
#include "wave/cpu.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/stream.hpp"
#include "wave/transform.hpp"
#include "wave/types.hpp"
#include "wave/version.hpp"
