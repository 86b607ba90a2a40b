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
typedef int (*ActivateFunc)(int version, HostGlobalFunc global, void *local,
                            void *serverData);

typedef struct ServerRecord {
    const char *className;  /* "DisplacementHandler" / "DisplacementInterface" */
    const char *name;       /* "WK_Ondara" / "WK_Brisel" */
    ActivateFunc activate;
} ServerRecord;

#define MODULE_SYNC_WORD 0x04121994u
#define MODULE_DESCRIPTOR_VERSION 2u
#define MODULE_MACHINE_TYPE 0x300u

typedef struct ModuleDescriptor {
    uint32_t sync;
    uint32_t version;
    uint32_t machine;
    int (*startup)(void);
    void (*shutdown)(void);
    const ServerRecord *servers; /* ends with a record of three zeros */
} ModuleDescriptor;

/* Activation results. */
#define ACTIVATE_OK 0
#define ACTIVATE_BAD_VERSION 1
#define ACTIVATE_BAD_GLOBAL 2

/* ---- Records handed to handler callbacks -------------------------------- */

typedef struct DisplacedPoint {
    double source[3]; /* undisplaced X, Y, Z: read only */
    double dest[3];   /* displaced X, Y, Z: preset by the host, written */
} DisplacedPoint;

/* The host fills buf (size bytes) with the next line, NUL-terminated. */
typedef int (*ReadLineFunc)(void *data, char *buf, int size);
/* The host stores buf (NUL-terminated text) as one line. */
typedef void (*WriteLineFunc)(void *data, const char *buf, int size);

typedef struct LineReader {
    int32_t mode;          /* not read */
    void *data;            /* host's own */
    ReadLineFunc readLine;
} LineReader;

typedef struct LineWriter {
    int32_t mode;          /* not read */
    void *data;            /* host's own */
    WriteLineFunc writeLine;
} LineWriter;

/* ---- Displacement handler callback table, filled by a handler activation */

typedef void *(*HandlerCreateFunc)(const char **error, HostItemID item);
typedef void (*HandlerDestroyFunc)(void *inst);
typedef const char *(*HandlerCopyFunc)(void *from, void *to);
typedef const char *(*HandlerLoadFunc)(void *inst, const LineReader *reader);
typedef const char *(*HandlerSaveFunc)(void *inst, const LineWriter *writer);
typedef const char *(*HandlerNewTimeFunc)(void *inst, void *unused, int frame,
                                          double time);
typedef void (*HandlerEvaluateFunc)(void *inst, DisplacedPoint *point);
typedef int (*HandlerFlagsFunc)(void *inst);
typedef const char *(*HandlerDescribeFunc)(void *inst);
/* Null-terminated list of item IDs, valid until the next such call. */
typedef const HostItemID *(*HandlerUsedItemsFunc)(void *inst);

typedef struct DisplacementHandler {
    HandlerCreateFunc create;       /* 0 */
    HandlerDestroyFunc destroy;     /* 1 */
    HandlerCopyFunc copy;           /* 2 */
    HandlerLoadFunc load;           /* 3 */
    HandlerSaveFunc save;           /* 4 */
    HandlerNewTimeFunc newTime;     /* 5 */
    HandlerEvaluateFunc evaluate;   /* 6 */
    HandlerFlagsFunc flags;         /* 7 */
    HandlerDescribeFunc describe;   /* 8: activation version 2 or more */
    HandlerUsedItemsFunc useItems;  /* 9: activation version 3 or more */
} DisplacementHandler;

#define HANDLER_SLOT_COUNT 10

/* ---- "LW Item Info 2" ----------------------------------------------------- */

#define ITEM_TYPE_OBJECT 0
#define ITEM_PARAM_POSITION 1
#define ITEM_PARAM_SCALING 6

typedef struct HostItemInfo {
    HostItemID (*first)(int itemType, HostItemID parent);         /* 0 */
    HostItemID (*next)(HostItemID item);                          /* 1 */
    HostReserved reserved2[6];                                    /* 2-7 */
    const char *(*name)(HostItemID item);                         /* 8 */
    void (*param)(HostItemID item, int code, double time,
                  double out[3]);                                 /* 9 */
} HostItemInfo;

/* ---- "LW Scene Info" ------------------------------------------------------ */

typedef struct HostSceneInfo {
    const char *name;
    const char *filename;
    double framesPerSecond; /* the only field the module reads */
} HostSceneInfo;

/* ---- "Info Messages" ------------------------------------------------------ */

typedef struct HostMessages {
    void (*info)(const char *first, const char *second);  /* 0; second may be null */
    void (*error)(const char *first, const char *second); /* 1 */
} HostMessages;

/* ---- "LW Object Info" ----------------------------------------------------- */

typedef struct HostObjectInfo {
    /* 0: a value handed unchanged to the object access's load */
    const char *(*reference)(HostItemID item);
} HostObjectInfo;

/* ---- "LWObjectAccess" ----------------------------------------------------- */

typedef void *HostObjectHandle;

typedef struct HostObjectAccess {
    HostObjectHandle (*load)(const char *reference);                 /* 0; null on failure */
    void (*release)(HostObjectHandle obj);                           /* 1 */
    int (*pointCount)(HostObjectHandle obj);                         /* 2 */
    HostReserved reserved3[2];                                       /* 3-4 */
    void (*pointPosition)(HostObjectHandle obj, int index,
                          float out[3]);                             /* 5 */
    HostReserved reserved6[2];                                       /* 6-7 */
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

typedef struct ValueRecord {
    int32_t type;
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
#define CONTROL_DESC_TEXT 1   /* "EditControl" (width 40), "InfoControl" (text length) */
#define CONTROL_DESC_INT 2    /* "NumControl", "ButtonControl", "NumInfoControl" */
#define CONTROL_DESC_FLOAT 3  /* "FloatControl" */
#define CONTROL_DESC_BOOL 8   /* "BoolControl" */

typedef struct ControlDescriptor {
    int32_t type;
    int32_t width; /* text controls only */
} ControlDescriptor;

typedef struct HostControl {
    void (*draw)(struct HostControl *ctl, int mode);                           /* 0 */
    void (*get)(struct HostControl *ctl, int attribute, ValueRecord *value);   /* 1 */
    void (*set)(struct HostControl *ctl, int attribute, ValueRecord *value);   /* 2 */
    void *priv; /* host's own */
} HostControl;

typedef void *HostPanel;

/* Panel attributes. */
#define PAN_X 0
#define PAN_Y 1
#define PAN_W 2
#define PAN_H 3

/* open-panel flags */
#define PANEL_NONBLOCKING 0
#define PANEL_BLOCKING 3

typedef struct HostDisplayMetrics {
    int32_t width;   /* screen width, pixels */
    int32_t height;  /* screen height */
    int32_t pixel;
    int32_t text;
} HostDisplayMetrics;

typedef struct HostDrawFuncs {
    HostReserved reserved0[8];                                /* 0-7 */
    const HostDisplayMetrics *(*displayMetrics)(void);        /* 8 */
} HostDrawFuncs;

struct HostPanelServices;

typedef struct HostPanelServices {
    HostPanel (*create)(const char *title, const struct HostPanelServices *self); /* 0 */
    void (*destroy)(HostPanel panel);                                           /* 1 */
    /* 2: flags 3 blocks and returns nonzero for OK, 0 for Cancel;
       flags 0 returns at once */
    int (*open)(HostPanel panel, int flags);
    int (*poll)(HostPanel panel, int unused);  /* 3: negative once closed */
    HostReserved reserved4[3];                 /* 4-6 */
    void (*setAttribute)(HostPanel panel, int code, int *value);                /* 7 */
    HostControl *(*addControl)(HostPanel panel, const char *typeName,
                               ControlDescriptor *desc, const char *label);     /* 8 */
    HostReserved reserved9;                    /* 9 */
    const HostDrawFuncs *draw;                 /* 10 */
} HostPanelServices;

#ifdef __cplusplus
}
#endif

#endif
