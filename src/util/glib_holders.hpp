#pragma once
// Owners of the GLib and GObject values the desktop code holds, released on every path.
#include <glib-object.h>

#include <memory>

namespace tavrino::util {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
struct GKeyFileFree {
  void operator()(GKeyFile* k) const {
    if (k) g_key_file_free(k);
  }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace tavrino::util
