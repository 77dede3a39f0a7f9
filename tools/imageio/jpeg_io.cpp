// JPEG through libjpeg-turbo. Its error manager jumps back with longjmp; as
// with PNG, the function that calls setjmp holds no object with a destructor.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

#include "imageio/image.hpp"

namespace imageio {

namespace {

// A progressive file may hold any number of scans, each one a full pass over
// the coefficients; real files have a few dozen.
constexpr int kMaxScans = 1000;

struct JpegErrorManager {
  jpeg_error_mgr base;  // first member: libjpeg passes &base as cinfo->err
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  bool truncated = false;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings are not printed. A file that ends early is completed by libjpeg
// with grey blocks; that is damage, so it is remembered and refused.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (level < 0) {
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) manager->truncated = true;
    cinfo->err->num_warnings++;
  }
}

void OnJpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > kMaxScans) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxScans);
    std::longjmp(manager->jump, 1);
  }
}

class JpegReader {
 public:
  JpegReader(std::span<const std::uint8_t> bytes, const Limits& limits)
      : bytes_(bytes), limits_(limits) {
    cinfo_.err = jpeg_std_error(&errors_.base);
    errors_.base.error_exit = OnJpegError;
    errors_.base.emit_message = OnJpegMessage;
    progress_.progress_monitor = OnJpegProgress;
  }
  ~JpegReader() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  Image Read() {
    if (!Run()) throw ImageFormatError(std::string("JPEG: ") + errors_.message);
    if (errors_.truncated) throw ImageFormatError("JPEG: truncated JPEG data");
    return std::move(image_);
  }

 private:
  bool Run() {
    if (setjmp(errors_.jump)) return false;
    created_ = true;  // a failed create leaves nothing that destroy would touch
    jpeg_create_decompress(&cinfo_);
    cinfo_.progress = &progress_;
    // No backing store: memory beyond this ends the decode with an error.
    cinfo_.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(limits_.maxPixels * 8 + (64u << 20),
                                                  std::uint64_t{1} << 40));
    jpeg_mem_src(&cinfo_, bytes_.data(), static_cast<unsigned long>(bytes_.size()));
    jpeg_read_header(&cinfo_, TRUE);
    CheckSize(cinfo_.image_width, cinfo_.image_height, limits_, "JPEG image");

    switch (cinfo_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        cinfo_.out_color_space = JCS_GRAYSCALE;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        throw ImageFormatError("JPEG: CMYK images are not supported");
      default:
        cinfo_.out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(&cinfo_);
    const std::uint32_t channels = static_cast<std::uint32_t>(cinfo_.output_components);
    if ((channels != 1 && channels != 3) || cinfo_.output_width != cinfo_.image_width ||
        cinfo_.output_height != cinfo_.image_height) {
      std::snprintf(errors_.message, sizeof errors_.message, "unexpected output layout");
      return false;
    }
    image_.width = cinfo_.output_width;
    image_.height = cinfo_.output_height;
    image_.channels = channels;
    image_.samples.resize(image_.PixelCount() * channels);
    const std::size_t rowBytes = std::size_t{image_.width} * channels;
    while (cinfo_.output_scanline < cinfo_.output_height) {
      JSAMPROW row = image_.samples.data() + cinfo_.output_scanline * rowBytes;
      if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) {
        std::snprintf(errors_.message, sizeof errors_.message, "no scanline delivered");
        return false;
      }
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  Limits limits_;
  jpeg_decompress_struct cinfo_{};
  JpegErrorManager errors_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  Image image_;
};

}  // namespace

Image ReadJpeg(std::span<const std::uint8_t> bytes, const Limits& limits) {
  JpegReader reader(bytes, limits);
  return reader.Read();
}

}  // namespace imageio
