/* Value model of the Zol interpreter core: type codes, variables, arrays,
 * strings, structures, heap records and the records shared with native code.
 * Layouts are read in place by native code; sizes come from sizeof. */
#ifndef ZOL_TYPES_H
#define ZOL_TYPES_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#define ZOL_EXTERN_C_BEGIN extern "C" {
#define ZOL_EXTERN_C_END }
#else
#define ZOL_EXTERN_C_BEGIN
#define ZOL_EXTERN_C_END
#endif

#define ZOL_API __attribute__((visibility("default")))

ZOL_EXTERN_C_BEGIN

/* ---- scalar C types of the language's types ---- */
typedef unsigned char UCHAR;
typedef short ZOL_INT;                 /* type 2, 16 bits */
typedef unsigned short ZOL_UINT;       /* type 12 */
typedef int32_t ZOL_LONG;              /* type 3, 32 bits */
typedef uint32_t ZOL_ULONG;            /* type 13 */
typedef int64_t ZOL_LONG64;            /* type 14 */
typedef uint64_t ZOL_ULONG64;          /* type 15 */
typedef ptrdiff_t ZOL_MEMINT;          /* counts, sizes and offsets */
typedef size_t ZOL_UMEMINT;
typedef uint32_t ZOL_HVID;             /* heap identifier */
typedef int32_t ZOL_STRING_SLEN_T;

typedef struct { float r, i; } ZOL_COMPLEX;
typedef struct { double r, i; } ZOL_DCOMPLEX;

/* ---- type codes ---- */
#define ZOL_TYP_UNDEF 0
#define ZOL_TYP_BYTE 1
#define ZOL_TYP_INT 2
#define ZOL_TYP_LONG 3
#define ZOL_TYP_FLOAT 4
#define ZOL_TYP_DOUBLE 5
#define ZOL_TYP_COMPLEX 6
#define ZOL_TYP_STRING 7
#define ZOL_TYP_STRUCT 8
#define ZOL_TYP_DCOMPLEX 9
#define ZOL_TYP_PTR 10
#define ZOL_TYP_OBJREF 11
#define ZOL_TYP_UINT 12
#define ZOL_TYP_ULONG 13
#define ZOL_TYP_LONG64 14
#define ZOL_TYP_ULONG64 15
#define ZOL_MAX_TYPE 15
#define ZOL_NUM_TYPES 16

/* ---- variable flags ---- */
#define ZOL_V_CONST 0x01   /* read-only */
#define ZOL_V_TEMP 0x02    /* temporary: free with ZOL_Deltmp */
#define ZOL_V_ARR 0x04     /* value is an array descriptor */
#define ZOL_V_FILE 0x08    /* file variable */
#define ZOL_V_DYNAMIC 0x10 /* string or array memory belongs to the variable */
#define ZOL_V_STRUCT 0x20  /* structure (always with ZOL_V_ARR) */
#define ZOL_V_NOT_SCALAR (ZOL_V_ARR | ZOL_V_FILE | ZOL_V_STRUCT)

#define ZOL_MAX_ARRAY_DIM 8

/* ---- strings ---- */
#define ZOL_STR_STATIC 0  /* s is not owned by the core */
#define ZOL_STR_DYNAMIC 1 /* s was allocated by the core */

typedef struct {
    ZOL_STRING_SLEN_T slen; /* length without the terminating zero */
    short stype;            /* ZOL_STR_STATIC or ZOL_STR_DYNAMIC */
    char* s;                /* text, zero-terminated; may be NULL when slen is 0 */
} ZOL_STRING;

/* ---- identifiers (names of variables, routines, tags, classes) ---- */
typedef struct _zol_ident {
    struct _zol_ident* hash; /* next in its hash chain (core-owned) */
    char* name;              /* upper-case, zero-terminated */
    int len;
} ZOL_IDENT;

/* ---- arrays ---- */
typedef void (*ZOL_ARRAY_FREE_CB)(UCHAR* data);

typedef struct {
    ZOL_MEMINT elt_len;               /* bytes per element */
    ZOL_MEMINT arr_len;               /* bytes of data */
    ZOL_MEMINT n_elts;                /* number of elements */
    UCHAR* data;                      /* first element; first index varies fastest */
    UCHAR n_dim;                      /* 1..8 */
    UCHAR flags;                      /* ZOL_A_* */
    short file_unit;                  /* unused, 0 */
    ZOL_MEMINT dim[ZOL_MAX_ARRAY_DIM]; /* unused dimensions are 1 */
    ZOL_ARRAY_FREE_CB free_cb;        /* imported data: called with data when let go */
    ZOL_MEMINT offset;                /* unused, 0 */
} ZOL_ARRAY;

#define ZOL_A_NO_GUARD 0x01 /* data is imported: not allocated by the core */

/* ---- structure definitions ---- */
struct _zol_class;

typedef struct _zol_tag_def {
    ZOL_IDENT* id;            /* tag name */
    ZOL_MEMINT offset;        /* byte offset in one element */
    UCHAR type;               /* ZOL_TYP_* */
    UCHAR n_dim;              /* 0 for a scalar tag */
    UCHAR pad[6];
    ZOL_MEMINT dim[ZOL_MAX_ARRAY_DIM];
    ZOL_MEMINT n_elts;        /* 1 for a scalar tag */
    ZOL_MEMINT elt_len;       /* bytes of one element of the tag */
    struct _zol_sdef* sdef;   /* nested definition when type is ZOL_TYP_STRUCT */
} ZOL_TAG_DEF;

typedef struct _zol_sdef {
    ZOL_IDENT* id;             /* name; NULL for an anonymous structure. Must stay first. */
    struct _zol_class* object; /* the class made from this definition, or NULL */
    ZOL_MEMINT length;         /* bytes of one element, naturally aligned */
    int ntags;
    ZOL_TAG_DEF* tags; /* ntags entries, in definition order */
    void* core;        /* core-private */
} ZOL_StructDefn, *ZOL_SREF;

/* A structure value: an array of elements described by sdef. */
typedef struct {
    ZOL_ARRAY* arr;
    ZOL_SREF sdef;
} ZOL_SREF_VALUE;

/* ---- the 16-byte value ---- */
typedef union {
    UCHAR c;
    ZOL_INT i;
    ZOL_UINT ui;
    ZOL_LONG l;
    ZOL_ULONG ul;
    ZOL_LONG64 l64;
    ZOL_ULONG64 ul64;
    float f;
    double d;
    ZOL_COMPLEX cmp;
    ZOL_DCOMPLEX dcmp;
    ZOL_STRING str;
    ZOL_HVID hvid;   /* types 10 and 11: 0 is the null pointer/object */
    ZOL_ARRAY* arr;  /* flags & ZOL_V_ARR */
    ZOL_SREF_VALUE s; /* flags & ZOL_V_STRUCT */
    ZOL_MEMINT memint;
} ZOL_ALLTYPES;

typedef struct _zol_variable {
    UCHAR type;  /* ZOL_TYP_*; 0 = undefined */
    UCHAR flags; /* ZOL_V_* */
    UCHAR flags2;    /* core-private */
    UCHAR held_type; /* core-private: type of the memory the value owns */
    UCHAR pad[4];
    ZOL_ALLTYPES value;
} ZOL_VARIABLE, *ZOL_VPTR;

/* ---- structure definition input ---- */
/* dims: NULL for a scalar tag, else {n_dim, d1, ..., dn} */
typedef struct {
    const char* name; /* NULL ends the table */
    ZOL_MEMINT* dims;
    void* type;       /* a type code cast to a pointer, or a ZOL_SREF for a nested structure */
    UCHAR flags;      /* 0 */
} ZOL_STRUCT_TAG_DEF;

/* ---- heap ---- */
#define ZOL_HV_FLAG_CORE 0x100 /* tolerated; kept on the record, no other effect */

typedef struct _zol_heap_var {
    ZOL_VARIABLE var;  /* the held value (objects: the instance structure); must stay first */
    ZOL_HVID hash_id;  /* identifier */
    int flags;         /* writable by native code */
    struct _zol_heap_var* hash; /* core-owned */
    void* core;        /* core-private */
} ZOL_HEAP_VAR, *ZOL_HEAPVPTR;

typedef struct _zol_class ZOL_CLASS;
/* Class session-reset hook: called for each object of the class. */
typedef void (*ZOL_OBJ_RESET_FUNC)(ZOL_HEAPVPTR obj);

/* ---- routines ---- */
typedef void (*ZOL_SYSRTN_PRO)(int argc, ZOL_VPTR argv[], char* argk);
typedef ZOL_VPTR (*ZOL_SYSRTN_FUN)(int argc, ZOL_VPTR argv[], char* argk);
typedef void (*ZOL_SYSRTN_GENERIC)(void);

#define ZOL_SYSFUN_KEYWORDS 0x01 /* the routine accepts keywords */

typedef struct {
    ZOL_SYSRTN_GENERIC funct_addr; /* ZOL_SYSRTN_PRO or ZOL_SYSRTN_FUN cast */
    const char* name;              /* upper case; "CLASS::METHOD" for methods */
    unsigned short arg_min;
    unsigned short arg_max; /* object counted for methods */
    int flags;              /* ZOL_SYSFUN_* */
    void* extra;
} ZOL_SYSFUN_DEF2;

/* ---- messages ---- */
typedef struct {
    const char* name;
    const char* format;
} ZOL_MSG_DEF;

typedef struct _zol_msg_block* ZOL_MSG_BLOCK;

#define ZOL_MSG_RET 0           /* report and return */
#define ZOL_MSG_LONGJMP 2       /* error: does not return */
#define ZOL_MSG_IO_LONGJMP 3    /* treated as ZOL_MSG_LONGJMP */
#define ZOL_MSG_INFO 4          /* informational, returns */
#define ZOL_MSG_SUPPRESS 7      /* fill the error state only */
#define ZOL_MSG_ACTION_MASK 0xFFFF
#define ZOL_MSG_ATTR_NOPRINT 0x10000 /* no output */
#define ZOL_MSG_ATTR_QUIET 0x80000   /* informational unless !QUIET */

#define ZOL_ERRSTATE_TEXT_MAX 2048

typedef struct {
    ZOL_STRING name;          /* message name */
    ZOL_STRING block;         /* block name */
    int code;                 /* message code, 0 when no error */
    int sys_code[2];          /* system codes; [0] is the one reported */
    ZOL_STRING sys_code_type; /* "", or "errno" */
    ZOL_STRING msg;           /* full text as reported */
    ZOL_STRING sys_msg;       /* text of the system code */
} ZOL_SYS_ERROR_STATE;

/* Extended state: failed is nonzero after a statement failed. */
typedef struct {
    ZOL_LONG failed;
    ZOL_LONG reserved[3];
} ZOL_SYS_ERROR_STATE_EX;

/* ---- keyword processing ---- */
typedef struct {
    const char* keyword; /* upper case; NULL ends the table */
    UCHAR type;          /* converted-value type code; 0 for variable rows */
    unsigned short mask; /* row is active when mask & the processing mask */
    unsigned short flags; /* ZOL_KW_* */
    int* specified;       /* offset of an int set to 1 when given; 0 = none */
    char* value;          /* offset of the value slot */
} ZOL_KW_PAR;

#define ZOL_KW_ARRAY 0x01   /* value row: a ZOL_KW_ARR_DESC */
#define ZOL_KW_OUT 0x02     /* output variable: slot receives ZOL_VPTR */
#define ZOL_KW_VIN 0x04     /* input variable: slot receives the caller's ZOL_VPTR */
#define ZOL_KW_ZERO 0x08    /* value slot zeroed before processing (always done) */

/* The row that ends a keyword table. */
#define ZOL_KW_END_ROW \
    { NULL, 0, 0, 0, NULL, NULL }

/* Layout of an array keyword slot (ZOL_KW_ARRAY). */
typedef struct {
    char* data;
    ZOL_MEMINT nmin;
    ZOL_MEMINT nmax;
    ZOL_MEMINT n;
} ZOL_KW_ARR_DESC;

/* The first member of every keyword result record. */
typedef int ZOL_KW_RESULT_FIRST_FIELD;

/* ---- calling language routines from native code ---- */
/* Seven pointer-size words, zeroed by the caller. */
typedef struct {
    UCHAR is_function; /* byte 0: 1 function, 0 procedure */
    UCHAR argc;        /* byte 1 */
    UCHAR pad[6];
    void* routine;     /* word 1: ZOL_IdentHash of the routine name */
    void* reserved2;   /* word 2 */
    ZOL_VPTR* argv;    /* word 3 */
    void* reserved4;   /* word 4 */
    ZOL_VPTR result;   /* word 5: result variable of a function */
    void* reserved6;   /* word 6 */
} ZOL_INTERP_CALL;

/* ---- start-up ---- */
#define ZOL_INIT_GUI 0x01
#define ZOL_INIT_QUIET 0x40
#define ZOL_INIT_NOCMDLINE 0x1000
#define ZOL_INIT_NOTTYEDIT 0x8000
#define ZOL_INIT_NOSTARTUP 0x10000
#define ZOL_INIT_ARGS 0x20000
#define ZOL_INIT_CLIENT 0x100000
#define ZOL_INIT_DAEMON 0x8000000

typedef struct {
    ZOL_ULONG options;
    int argc;
    char** argv; /* NULL-terminated */
    void* reserved;
} ZOL_INIT_DATA;

/* ---- files ---- */
#define ZOL_FILE_READ 0x01
#define ZOL_FILE_WRITE 0x02
#define ZOL_FILE_UPDATE 0x03
#define ZOL_FILE_APPEND 0x04
#define ZOL_FILE_UNIT_NONE (-100)

typedef struct {
    const char* name;
    int unit;
    int mode;
    FILE* fptr;
    ZOL_LONG64 size;
} ZOL_FILE_STAT;

#define ZOL_USER_INFO_LEN 64
typedef struct {
    char logname[ZOL_USER_INFO_LEN];
    char homedir[1025];
    char pid[ZOL_USER_INFO_LEN];
    char host[ZOL_USER_INFO_LEN];
    char wd[1025];
    char date[ZOL_USER_INFO_LEN]; /* e.g. "Thu Dec 17 11:38:21 2026" */
} ZOL_USER_INFO;

#define ZOL_FILEPATH_TERM_SEP 0x02 /* ZOL_FilePathFromRoot: end in a separator */

/* ---- memory ---- */
typedef struct _zol_link_node_pool* ZOL_LINK_NODE_POOL;

ZOL_EXTERN_C_END

#endif
