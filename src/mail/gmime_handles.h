#pragma once

// Owning wrappers of GMime's and GLib's reference-counted objects. Every object GMime hands
// over with a reference ("transfer full") goes straight into one of these, so no path drops a
// reference or releases one twice. Internal: include only from .cpp files (of this library
// and its tests).

#include <gmime/gmime.h>

#include <memory>

namespace ov::mail::detail {

// GMime's process-wide tables, set up on first use and released at exit.
void ensureGMimeInit();

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GDateTimeUnref {
    void operator()(GDateTime* value) const noexcept { g_date_time_unref(value); }
};
struct GTimeZoneUnref {
    void operator()(GTimeZone* zone) const noexcept { g_time_zone_unref(zone); }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GDateTimePtr = std::unique_ptr<GDateTime, GDateTimeUnref>;
using GTimeZonePtr = std::unique_ptr<GTimeZone, GTimeZoneUnref>;
using GCharPtr = std::unique_ptr<char, GFree>;

// Takes over a reference GMime returned; throws std::bad_alloc for a null one, the only way
// GMime's constructors fail.
template <class T>
GObjectPtr<T> Adopt(T* object) {
    if (object == nullptr) {
        throw std::bad_alloc();
    }
    return GObjectPtr<T>(object);
}

}  // namespace ov::mail::detail
