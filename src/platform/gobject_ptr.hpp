#pragma once
// Owning pointers for GLib reference-counted objects, so every reference we take is given back on
// every path out of a function.

#include <memory>

#include <glib-object.h>

namespace quib::platform {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) g_object_unref(object);
    }
};

// Holds one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a new reference of its own on an object someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

// A string or block that GLib handed over and that is released with g_free.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace quib::platform
