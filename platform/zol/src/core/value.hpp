// Variables, temporaries, arrays and strings of the core.
//
// Ownership: a variable owns its value when ZOL_V_DYNAMIC is set (arrays,
// structures, dynamic strings). Temporaries are heap-allocated ZOL_VARIABLEs
// flagged ZOL_V_TEMP; everything else is embedded in a table, frame or heap
// record. Imported arrays (ZOL_A_NO_GUARD) alias caller memory and call their
// free callback when the value is released.
#pragma once

#include <zol/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zol {

// ---- types ----
int type_size(int type);  // element size; 0 for UNDEF
const char* type_name(int type);
bool type_is_numeric(int type);  // 1-6, 9, 12-15
bool type_is_integer(int type);
bool type_is_complex(int type);
bool type_valid(int type);  // 0..15

inline bool is_array(const ZOL_VARIABLE& v) { return (v.flags & ZOL_V_ARR) != 0; }
inline bool is_struct(const ZOL_VARIABLE& v) { return (v.flags & ZOL_V_STRUCT) != 0; }
inline bool is_scalar(const ZOL_VARIABLE& v) { return (v.flags & ZOL_V_NOT_SCALAR) == 0; }
inline bool is_temp(const ZOL_VARIABLE* v) { return v && (v->flags & ZOL_V_TEMP); }
inline bool is_defined(const ZOL_VARIABLE& v) { return v.type != ZOL_TYP_UNDEF; }

// Array descriptor of an array or structure variable (nullptr for scalars).
ZOL_ARRAY* array_of(const ZOL_VARIABLE& v);
ZOL_MEMINT n_elements(const ZOL_VARIABLE& v);  // 1 for a scalar, 0 undefined
// Address of element 0: the value field for a scalar.
void* data_of(ZOL_VARIABLE& v);
const void* data_of(const ZOL_VARIABLE& v);

// ---- temporaries ----
ZOL_VPTR new_temp();  // undefined temporary
void free_temp(ZOL_VPTR v);  // value and variable; ignores non-temporaries
// Takes back the memory of a temporary the core did not make (one of the
// language's own, handed to native code as a call's result) once free_temp
// has released its value.
void set_foreign_temp_release(void (*release)(ZOL_VPTR));
long live_temps();  // temporaries not yet freed
// Temporaries are numbered as they are made. When a native routine ends with
// an error, the temporaries it made and did not free are freed
// (free_temps_since the number taken before the call).
unsigned long long next_temp_serial();
void free_temps_since(unsigned long long serial);

// ---- values ----
// Frees what the value owns and leaves the variable undefined; keeps
// ZOL_V_TEMP and ZOL_V_CONST.
void release_value(ZOL_VARIABLE& v);
// Deep copy of src into dst (dst's old value released first).
void copy_value(ZOL_VARIABLE& dst, const ZOL_VARIABLE& src);
// Moves src into dst; src is left undefined (a temporary src stays allocated).
void move_value(ZOL_VARIABLE& dst, ZOL_VARIABLE& src);

// Allocates a zeroed array descriptor with data (throws on bad dims or memory).
// For structures sdef gives the element; for strings every element is an
// empty ZOL_STRING.
ZOL_ARRAY* alloc_array(int type, int n_dim, const ZOL_MEMINT* dims, ZOL_SREF sdef = nullptr);
void free_array(ZOL_ARRAY* a, int type, ZOL_SREF sdef);
// Makes v an array (old value released). Returns its data.
UCHAR* make_array(ZOL_VARIABLE& v, int type, int n_dim, const ZOL_MEMINT* dims, ZOL_SREF sdef = nullptr);
// Makes v an array over caller memory.
void import_array(ZOL_VARIABLE& v, int type, int n_dim, const ZOL_MEMINT* dims, UCHAR* data,
                  ZOL_ARRAY_FREE_CB free_cb, ZOL_SREF sdef);
void set_scalar(ZOL_VARIABLE& v, int type, const ZOL_ALLTYPES& value);  // non-string scalars

// Frees the data an element range owns (strings, nested structures).
void free_elements(int type, ZOL_SREF sdef, void* data, ZOL_MEMINT n);
// Deep-copies n elements (strings duplicated, nested structures copied).
void copy_elements(int type, ZOL_SREF sdef, void* dst, const void* src, ZOL_MEMINT n);

// ---- strings ----
void set_string(ZOL_VARIABLE& v, std::string_view text);  // scalar string
std::string_view str_view(const ZOL_STRING& s);
void str_store(ZOL_STRING& s, std::string_view text);  // frees the old dynamic text
void str_free(ZOL_STRING& s);
// Text of a scalar string variable; throws when not a string.
std::string_view string_of(const ZOL_VARIABLE& v);

// ---- limits ----
constexpr ZOL_MEMINT kMaxBytes = ZOL_MEMINT(1) << 40;  // refuse larger allocations up front

}  // namespace zol
