// Heap variables (pointers and objects) with 32-bit identifiers, and object
// classes. Identifiers count up from 1 and are never reused within a
// session, so a stale identifier finds nothing.
#pragma once

#include <zol/types.h>

#include "structs.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct _zol_class {
    ZOL_IDENT* name;      // upper case
    std::string display;  // as spelled when made (e.g. "ZOLnetURL" from a language INHERITS)
    ZOL_SREF sdef;        // instance structure
    std::vector<_zol_class*> supers;  // direct superclasses, in order
    ZOL_OBJ_RESET_FUNC reset_hook = nullptr;
    bool native = false;  // made by a module (ZOL_ObjInsertDef)
};

namespace zol {

using Class = ZOL_CLASS;

// ---- classes ----
// Makes the class of a structure definition (existing one returned). Supers
// must exist already.
Class* make_class(ZOL_SREF sdef, const std::vector<std::string>& supers);
// Defines a class's instance structure and the class: each super's tags
// first (in order, tags already present are not repeated), then its own.
// Used for classes defined in the language.
Class* define_class(std::string_view name, const std::vector<TagSpec>& own_tags,
                    const std::vector<std::string>& supers);
Class* find_class(std::string_view name);  // case-insensitive, may load a module
Class* find_class_loaded(std::string_view name);  // no module loading
// True when cls is or inherits name.
bool class_isa(const Class* cls, std::string_view name);
// True when cls or one of its supers was made by a module: instance data of
// such objects is for the methods of their class chain only.
bool class_native(const Class* cls);
// Classes in method-resolution order: cls, then its supers depth-first.
std::vector<Class*> class_chain(Class* cls);

// ---- heap ----
// A pointer heap variable holding a copy of value (value may be null: undefined).
ZOL_HEAPVPTR heap_new_pointer(const ZOL_VARIABLE* value);
// A pointer heap variable taking value over (value left undefined).
ZOL_HEAPVPTR heap_new_pointer_move(ZOL_VARIABLE& value);
// An object: the heap variable holds one zeroed instance structure of cls.
// INIT is not called here (the language calls it).
ZOL_HEAPVPTR heap_new_object(Class* cls);
ZOL_HEAPVPTR heap_find(ZOL_HVID id);
bool heap_is_object(const ZOL_HEAP_VAR* hv);
Class* heap_class(const ZOL_HEAP_VAR* hv);
// Frees the heap variable and its value; CLEANUP is the caller's business.
// Unknown ids are ignored. A pinned heap variable is only retired: no
// identifier finds it any more, and its storage goes with the last pin.
void heap_delete(ZOL_HVID id);
// Pins keep a heap variable's storage alive while the evaluator holds its
// address (a parameter bound to *p, a value in flight); they nest.
void heap_pin(ZOL_HVID id);
void heap_unpin(ZOL_HVID id);
// Live heap variables that are pinned now.
std::vector<ZOL_HVID> heap_pinned();
// Heap variables in increasing id order.
std::vector<ZOL_HEAPVPTR> heap_list();
ZOL_MEMINT heap_count();
// Frees every heap variable (session reset, cleanup).
void heap_clear();
// Names used in listings: "<PtrHeapVar%u>" or "<ObjHeapVar%u(%s)>".
std::string heap_name(const ZOL_HEAP_VAR* hv);

}  // namespace zol
