/*
 * Deleters that hand each GLib-owned value back to its own free or unref call, and unique_ptr
 * aliases built on them, so an error, object, hash table, variant or string vector is released
 * exactly once when its owner goes out of scope.
 */
#pragma once

#include <memory>

#include <glib-object.h>

// Owners of what GLib hands back, for the D-Bus clients of this folder.
namespace velmoria::platform::detail {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Serves any GObject type: the deleter takes gpointer, so one unref fits every T.
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Frees the vector and every string in it, so it must end in NULL.
struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

}  // namespace velmoria::platform::detail
