// The gdk-pixbuf loader for .zeq images, libpixbufloader-zeq.so: with it GTK
// image viewers, file choosers and thumbnailers open .zeq files. gdk-pixbuf
// finds fill_vtable and fill_info, the module's only exported symbols, and
// loads incrementally: begin_load, then load_increment for each piece of the
// file as it arrives, then stop_load.
//
// The module runs inside other people's programs, so nothing may leave it
// but a GError: every entry point catches every exception and turns it into
// one carrying the library's message.

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "pixbuf/image_load.hpp"
#include "wave/errors.hpp"

namespace {

using wave::desktop::ImageLoad;
using wave::desktop::LoadRefused;
using wave::desktop::RgbTarget;

struct LoadContext {
  GdkPixbufModuleSizeFunc sizeFunc = nullptr;
  GdkPixbufModulePreparedFunc preparedFunc = nullptr;
  GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
  gpointer userData = nullptr;
  ImageLoad image;
  // A piece failed (its error went to the caller) or the caller asked for
  // no image: the rest of the file is not collected and stop_load makes
  // no image.
  bool failed = false;
  bool cancelled = false;
};

void SetError(GError** error, GdkPixbufError code, const std::string& message) {
  // The caller may pass no place for the error, or one already set.
  if (error == nullptr || *error != nullptr) return;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// The exception in flight, as a GError: what a user sees when the image
// does not open.
void ReportCurrentException(GError** error) {
  try {
    throw;
  } catch (const LoadRefused& e) {
    SetError(error,
             e.reason() == LoadRefused::Reason::AboveLimits ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                            : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             e.what());
  } catch (const wave::OutOfMemoryError& e) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, e.what());
  } catch (const wave::StreamError& e) {
    // The only stream is the file in memory: a read that runs short means
    // the file ends before the image that its header announces.
    SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             std::string(e.what()) + ": the file ends before the image it announces");
  } catch (const wave::Error& e) {
    SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, e.what());
  } catch (const std::bad_alloc&) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to load the image");
  } catch (const std::exception& e) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, e.what());
  } catch (...) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, "the image could not be loaded");
  }
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData,
                   GError** error) noexcept {
  try {
    auto context = std::make_unique<LoadContext>();
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->userData = userData;
    return context.release();
  } catch (...) {
    ReportCurrentException(error);
    return nullptr;
  }
}

gboolean LoadIncrement(gpointer data, const guchar* buf, guint size, GError** error) noexcept {
  auto* context = static_cast<LoadContext*>(data);
  if (context->failed) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, "the image already failed to load");
    return FALSE;
  }
  if (context->cancelled) return TRUE;
  try {
    if (!context->image.Append({buf, size})) return TRUE;
    // The header is in and within the limits: the caller hears the size
    // now, before the rest of the file arrives.
    const wave::WaveHeader& header = *context->image.header();
    gint width = header.width, height = header.height;
    if (context->sizeFunc != nullptr) context->sizeFunc(&width, &height, context->userData);
    // A size of 0 asks for no image (gdk_pixbuf_get_file_info wants the
    // size alone). Any other size is the caller's to scale to.
    if (width <= 0 || height <= 0) context->cancelled = true;
    return TRUE;
  } catch (...) {
    context->failed = true;
    ReportCurrentException(error);
    return FALSE;
  }
}

gboolean StopLoad(gpointer data, GError** error) noexcept {
  std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(data));
  if (context->failed) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, "the image failed to load");
    return FALSE;
  }
  if (context->cancelled) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, "the caller asked for the image's size alone");
    return FALSE;
  }
  GdkPixbuf* pixbuf = nullptr;
  try {
    context->image.Finish([&](std::uint32_t width, std::uint32_t height) {
      pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width),
                              static_cast<int>(height));
      if (pixbuf == nullptr) throw std::bad_alloc();
      return RgbTarget{gdk_pixbuf_get_pixels(pixbuf),
                       static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf))};
    });
  } catch (...) {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    ReportCurrentException(error);
    return FALSE;
  }
  // The caller takes its own references.
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (context->preparedFunc != nullptr) context->preparedFunc(pixbuf, nullptr, context->userData);
  if (context->updatedFunc != nullptr)
    context->updatedFunc(pixbuf, 0, 0, width, height, context->userData);
  g_object_unref(pixbuf);
  return TRUE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->load_increment = LoadIncrement;
  module->stop_load = StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // "ZEQ" opens every file; gdk-pixbuf builds that sniff by MIME type
  // find it through the shared-mime-info type instead.
  static GdkPixbufModulePattern signature[] = {
      {const_cast<char*>("ZEQ"), const_cast<char*>("   "), 100},
      {nullptr, nullptr, 0},
  };
  static const gchar* mimeTypes[] = {"image/x-zeq", nullptr};
  static const gchar* extensions[] = {"zeq", nullptr};
  info->name = const_cast<gchar*>("zeq");
  info->signature = signature;
  info->description = const_cast<gchar*>("ZEQ wavelet image");
  info->mime_types = const_cast<gchar**>(mimeTypes);
  info->extensions = const_cast<gchar**>(extensions);
  // No state is shared between loads.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = nullptr;
}

}  // extern "C"
