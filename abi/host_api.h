/*
 * The host's plug-in interface as this module sees it: plain C records and
 * tables of function pointers, nothing else. Compiled as C and as C++.
 *
 * Ownership: every table and record reached through the global lookup
 * belongs to the host and lives as long as the module stays loaded. Records
 * handed to a callback (DisplacedPoint, LineReader, LineWriter, ValueRecord)
 * are valid only for the duration of that call. Everything runs on the
 * host's one thread; callbacks never re-enter except for panel event
 * handlers, which run nested inside the open-panel call of their panel.
 *
 * Slots count from 0; a slot the module never calls is declared `reserved`
 * so that the ones it does call sit where the host puts them.
 */
#ifndef ONDARA_HOST_API_H
#define ONDARA_HOST_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HostReserved)(void);

/* An item of the host's scene; null means "none". */
typedef void *HostItemID;

/* Global lookup: (name, 0) -> the service's table or record, or null. */
typedef void *(*HostGlobalFunc)(const char *name, int useMode);

/* ---- Module descriptor --------------------------------------------------- */

/* (version, global lookup, local: handler table or instance, server data). */
typedef int (*ActivateFunc)(int version, HostGlobalFunc global, void *local, void *serverData);

typedef struct ServerRecord {
    const char
        *className;   /* module's static text, "DisplacementHandler" / "DisplacementInterface"; null ends the list */
    const char *name; /* module's static text, "WK_Ondara" / "WK_Brisel"; null only in the last record */
    ActivateFunc activate; /* module's; called on the host's thread; null only in the last record */
} ServerRecord;

#define MODULE_SYNC_WORD 0x04121994u
#define MODULE_DESCRIPTOR_VERSION 2u
#define MODULE_MACHINE_TYPE 0x300u

typedef struct ModuleDescriptor {
    uint32_t sync;               /* MODULE_SYNC_WORD */
    uint32_t version;            /* MODULE_DESCRIPTOR_VERSION */
    uint32_t machine;            /* MODULE_MACHINE_TYPE */
    int (*startup)(void);        /* module's; called once after loading; never null; allocates nothing */
    void (*shutdown)(void);      /* module's; called once before unloading; never null */
    const ServerRecord *servers; /* module's static array, ends with a record of three zeros; never null */
} ModuleDescriptor;

/* Activation results. */
#define ACTIVATE_OK 0
#define ACTIVATE_BAD_VERSION 1
#define ACTIVATE_BAD_GLOBAL 2

/* ---- Records handed to handler callbacks -------------------------------- */

/* Host's, valid for one evaluate call; never null when the host calls. */
typedef struct DisplacedPoint {
    double source[3]; /* undisplaced X, Y, Z: read only */
    double dest[3];   /* displaced X, Y, Z: preset by the host to source, written */
} DisplacedPoint;

/* The host fills buf (size bytes) with the next line, NUL-terminated. */
typedef int (*ReadLineFunc)(void *data, char *buf, int size);
/* The host stores buf (NUL-terminated text) as one line. */
typedef void (*WriteLineFunc)(void *data, const char *buf, int size);

/* Both records are the host's, valid for one load or save call. */
typedef struct LineReader {
    int32_t mode;          /* not read */
    void *data;            /* host's own, handed back to readLine unchanged */
    ReadLineFunc readLine; /* host's; may be null (the module then reads empty lines) */
} LineReader;

typedef struct LineWriter {
    int32_t mode;            /* not read */
    void *data;              /* host's own, handed back to writeLine unchanged */
    WriteLineFunc writeLine; /* host's; may be null (the module then writes nothing) */
} LineWriter;

/* ---- Displacement handler callback table, filled by a handler activation */

typedef void *(*HandlerCreateFunc)(const char **error, HostItemID item);
typedef void (*HandlerDestroyFunc)(void *inst);
typedef const char *(*HandlerCopyFunc)(void *from, void *to);
typedef const char *(*HandlerLoadFunc)(void *inst, const LineReader *reader);
typedef const char *(*HandlerSaveFunc)(void *inst, const LineWriter *writer);
typedef const char *(*HandlerNewTimeFunc)(void *inst, void *unused, int frame, double time);
typedef void (*HandlerEvaluateFunc)(void *inst, DisplacedPoint *point);
typedef int (*HandlerFlagsFunc)(void *inst);
typedef const char *(*HandlerDescribeFunc)(void *inst);
/* Null-terminated list of item IDs, valid until the next such call. */
typedef const HostItemID *(*HandlerUsedItemsFunc)(void *inst);

/* The host's table, filled by a handler activation with the module's
 * functions; every function runs on the host's thread, one call at a time,
 * and none throws. The instance pointer is the one create returned; the
 * host owns the call order: create, load or copy, then new-time and
 * evaluate per frame, save, and destroy last. */
typedef struct DisplacementHandler {
    HandlerCreateFunc create;      /* 0: null result (with *error set) when out of memory */
    HandlerDestroyFunc destroy;    /* 1: frees everything the instance owns */
    HandlerCopyFunc copy;          /* 2: from and to both live instances; null result */
    HandlerLoadFunc load;          /* 3: null result, also when the block was refused */
    HandlerSaveFunc save;          /* 4: null result */
    HandlerNewTimeFunc newTime;    /* 5: once per frame, before the frame's evaluates */
    HandlerEvaluateFunc evaluate;  /* 6: once per point */
    HandlerFlagsFunc flags;        /* 7: 0 */
    HandlerDescribeFunc describe;  /* 8: module's static text; written for activation version 2 or more */
    HandlerUsedItemsFunc useItems; /* 9: module's list, valid until the next call; written for version 3 or more */
} DisplacementHandler;

#define HANDLER_SLOT_COUNT 10

/* ---- "LW Item Info 2" ----------------------------------------------------- */

#define ITEM_TYPE_OBJECT 0
#define ITEM_PARAM_POSITION 1
#define ITEM_PARAM_SCALING 6

/* Host's, lives while the module is loaded; any slot may be null (the
 * module then sees no items). */
typedef struct HostItemInfo {
    HostItemID (*first)(int itemType, HostItemID parent); /* 0: first object item, or null */
    HostItemID (*next)(HostItemID item);                  /* 1: next item, or null */
    HostReserved reserved2[6];                            /* 2-7 */
    const char *(*name)(HostItemID item);                 /* 8: host's text, valid until the next call; may be null */
    void (*param)(HostItemID item, int code, double time, double out[3]); /* 9: writes out[0..2] at time (s) */
} HostItemInfo;

/* ---- "LW Scene Info" ------------------------------------------------------ */

/* Host's, lives while the module is loaded. */
typedef struct HostSceneInfo {
    const char *name;       /* not read */
    const char *filename;   /* not read */
    double framesPerSecond; /* the only field the module reads, at fluid activation */
} HostSceneInfo;

/* ---- "Info Messages" ------------------------------------------------------ */

/* Host's, lives while the module is loaded. The texts are the module's
 * static constants; the host copies what it keeps. */
typedef struct HostMessages {
    void (*info)(const char *first, const char *second);  /* 0: second may be null; may be null itself */
    void (*error)(const char *first, const char *second); /* 1: second may be null; may be null itself */
} HostMessages;

/* ---- "LW Object Info" ----------------------------------------------------- */

/* Host's, lives while the module is loaded; the global itself may be missing. */
typedef struct HostObjectInfo {
    /* 0: host's text, handed unchanged to the object access's load; may be null */
    const char *(*reference)(HostItemID item);
} HostObjectInfo;

/* ---- "LWObjectAccess" ----------------------------------------------------- */

typedef void *HostObjectHandle;

/* Host's, lives while the module is loaded; the global itself may be
 * missing. A handle from load is the module's to release, once. */
typedef struct HostObjectAccess {
    HostObjectHandle (*load)(const char *reference);                      /* 0: null on failure */
    void (*release)(HostObjectHandle obj);                                /* 1: ends the handle */
    int (*pointCount)(HostObjectHandle obj);                              /* 2: 0 or more */
    HostReserved reserved3[2];                                            /* 3-4 */
    void (*pointPosition)(HostObjectHandle obj, int index, float out[3]); /* 5 */
    HostReserved reserved6[2];                                            /* 6-7 */
    /* 8: X min, X max, Y min, Y max, Z min, Z max; the result is unused */
    double (*bounds)(HostObjectHandle obj, double out[6]);
} HostObjectAccess;

/* ---- "LWPanelServices" ---------------------------------------------------- */

/* ValueRecord type tags: the host knows these three and no other. */
#define VALUE_TEXT 1
#define VALUE_INT 2
#define VALUE_FLOAT 3

struct HostControl;
typedef void (*ControlEventFunc)(struct HostControl *control, void *userData);

/* The module's own record, lent to get-control and set-control for one
 * call; the host reads or writes only the member the tag names. */
typedef struct ValueRecord {
    int32_t type; /* VALUE_TEXT, VALUE_INT or VALUE_FLOAT; the host refuses any other */
    union {
        struct {
            char *buf;      /* set: the text; get: where to copy it */
            int32_t bufLen; /* set: the text's length; get: room in buf */
        } text;
        /* Pointer-wide: user data (attribute 16) and the event handler (14)
           travel in it too. Booleans as 0 or 1. */
        intptr_t integer;
        double floating;
    } value;
} ValueRecord;

/* Control attributes. */
#define CTL_X 0
#define CTL_Y 1
#define CTL_W 2
#define CTL_VALUE 4
#define CTL_EVENT 14
#define CTL_USERDATA 16

/* ControlDescriptor type codes. */
#define CONTROL_DESC_TEXT 1  /* "EditControl" (width 40), "InfoControl" (text length) */
#define CONTROL_DESC_INT 2   /* "NumControl", "ButtonControl", "NumInfoControl" */
#define CONTROL_DESC_FLOAT 3 /* "FloatControl" */
#define CONTROL_DESC_BOOL 8  /* "BoolControl" */

typedef struct ControlDescriptor {
    int32_t type;
    int32_t width; /* text controls only */
} ControlDescriptor;

/* Host's, lives until its panel is destroyed; add-control may give null. */
typedef struct HostControl {
    void (*draw)(struct HostControl *ctl, int mode);                         /* 0: repaints (mode 1) */
    void (*get)(struct HostControl *ctl, int attribute, ValueRecord *value); /* 1: fills value for one call */
    void (*set)(struct HostControl *ctl, int attribute, ValueRecord *value); /* 2: copies what it keeps */
    void *priv;                                                              /* host's own */
} HostControl;

/* Host's, from create-panel until the module's destroy-panel; may be null. */
typedef void *HostPanel;

/* Panel attributes. */
#define PAN_X 0
#define PAN_Y 1
#define PAN_W 2
#define PAN_H 3

/* open-panel flags */
#define PANEL_NONBLOCKING 0
#define PANEL_BLOCKING 3

/* Host's, valid until the next display-metrics call. */
typedef struct HostDisplayMetrics {
    int32_t width;  /* screen width, pixels */
    int32_t height; /* screen height, pixels */
    int32_t pixel;  /* not read */
    int32_t text;   /* not read */
} HostDisplayMetrics;

/* Host's, lives as long as the panel services. */
typedef struct HostDrawFuncs {
    HostReserved reserved0[8];                         /* 0-7 */
    const HostDisplayMetrics *(*displayMetrics)(void); /* 8: may be null, and may answer null */
} HostDrawFuncs;

struct HostPanelServices;

/* Host's, lives while the module is loaded; looked up by each options
 * routine itself. The routines run inside an interface activation, and the
 * buttons' event handlers run nested inside the open-panel call of their
 * panel, on the host's thread. */
typedef struct HostPanelServices {
    HostPanel (*create)(const char *title, const struct HostPanelServices *self); /* 0: null when no panel can be had */
    void (*destroy)(HostPanel panel); /* 1: ends the panel and its controls */
    /* 2: flags 3 blocks and returns nonzero for OK, 0 for Cancel;
       flags 0 returns at once */
    int (*open)(HostPanel panel, int flags);
    int (*poll)(HostPanel panel, int unused);                    /* 3: negative once closed */
    HostReserved reserved4[3];                                   /* 4-6 */
    void (*setAttribute)(HostPanel panel, int code, int *value); /* 7: reads *value during the call */
    /* 8: label is the module's static text; the control, or null */
    HostControl *(*addControl)(HostPanel panel, const char *typeName, ControlDescriptor *desc, const char *label);
    HostReserved reserved9;    /* 9 */
    const HostDrawFuncs *draw; /* 10: may be null */
} HostPanelServices;

#ifdef __cplusplus
}
#endif

#endif
