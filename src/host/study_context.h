/*
 * study_context.h - the whole boundary between the Corvane Zones study and its host.
 *
 * Both sides include this one header: the study library (corvane_zones) and every host that
 * loads it (the stand-in host of the tests and the session runner). It is plain C with
 * fixed-width types so that a host written in any language can lay the records out again.
 *
 * Conventions that hold for every member below:
 *  - "host:" says the host writes the member, "study:" says the study writes it.
 *  - Every routine takes the StudyContext first and uses the CZ_CALL calling convention.
 *  - Every text block that crosses the boundary lives on the process heap shared by the study
 *    and the host (on Windows the process heap, elsewhere the C heap) and is zero-filled when it
 *    is allocated. Either side may free a block the other side allocated.
 *  - Pointers the host hands out are valid for the current call of the study only, unless the
 *    member says otherwise.
 *  - Dates and times are DateTimeValue: days since 1899-12-30 00:00:00, the fraction being the
 *    time of day.
 *  - Colours are 0x00BBGGRR (red in the lowest byte); 0xFF000000 means "no colour given".
 *
 * Who may change this file: only together with both sides; the layout is pinned for the 32-bit
 * Windows build by the static assertions at the end.
 */
#ifndef CORVANE_HOST_STUDY_CONTEXT_H
#define CORVANE_HOST_STUDY_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

/* The records below are aligned by hand so that a host author can read them as tables. */
/* clang-format off */

#if defined(_WIN32) && !defined(_WIN64)
#define CZ_CALL __cdecl
#else
#define CZ_CALL
#endif

#if defined(_WIN32)
#define CZ_EXPORT __declspec(dllexport)
#else
#define CZ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface; scdll_DLLVersion returns it and every DrawingRecord carries it. */
#define CZ_INTERFACE_VERSION 1718

typedef double DateTimeValue;

/* ------------------------------------------------------------------------------------------ */
/* TextBuffer: a text object backed by the process heap.                                      */
/* ------------------------------------------------------------------------------------------ */
typedef struct TextBuffer {
  /* The zero-terminated text. Never null once the buffer is made: an empty buffer points at
     EmptyText. */
  const char* Chars;
  /* 1 when Chars is a process-heap block this buffer allocated and must free; else 0. */
  int32_t Owned;
  /* 0 while an assignment runs, 1 when it has completed. */
  int32_t Changed;
  /* A shared empty text (one zero byte) owned by whoever made the buffer; it is never freed. */
  const char* EmptyText;
} TextBuffer;

/* ------------------------------------------------------------------------------------------ */
/* HostArray: the host's view of an array of elements of one type.                            */
/* ------------------------------------------------------------------------------------------ */
typedef void(CZ_CALL* HostArrayFillRoutine)(void* argument);

typedef struct HostArray {
  /* host: address of element 0, or null while the host has not filled the array yet. */
  void* Elements;
  /* host: number of elements; ExtraCount elements more may follow them and are reachable. */
  int32_t Count;
  int32_t ExtraCount;
  /* host: called with FillArgument when Elements is null, to ask the host to fill the array;
     may be null. */
  HostArrayFillRoutine Fill;
  void* FillArgument;
  /* host: one element of the array's type, handed out when the array has no element to give.
     Never null. It lives as long as the array and may be written. */
  void* SpareElement;
} HostArray;

/* ------------------------------------------------------------------------------------------ */
/* StudyInput: one setting of the study.                                                      */
/* ------------------------------------------------------------------------------------------ */
enum {
  InputTypeYesNo = 5,
  InputTypeInteger = 11,
  InputTypeColor = 14,
  InputTypeText = 26
};

/* The 16-byte value area of a setting; InputType says which member is in force. */
typedef union InputValueArea {
  int32_t Integer; /* tags 1, 3, 4, 5, 6, 11, 13 ... (see the setting accessors) */
  uint32_t Color;  /* colour tags, 0x00BBGGRR */
  float Single;    /* tag 2 */
  double Double;   /* tags 8, 9, 10, 23, 25 */
  struct {
    uint8_t Owned;     /* 1 when Chars is a process-heap block that belongs to the setting */
    const char* Chars; /* zero-terminated text, or null for "no text" */
  } Text;              /* tags 26, 27, 28 */
  uint8_t Bytes[16];
} InputValueArea;

/* Records the description of a setting. Routine may be null: the description is then dropped. */
typedef void(CZ_CALL* DescriptionRoutine)(void* context, const char* description);

typedef struct StudyInputDescriptionHook {
  DescriptionRoutine Routine; /* host */
  void* Context;              /* host: passed to Routine as its first argument */
} StudyInputDescriptionHook;

typedef struct StudyInput {
  TextBuffer InputName;          /* study (defaults call): the name shown to the user */
  uint8_t InputType;             /* study (defaults call) or host (user edits): the type tag */
  InputValueArea InputValue;     /* host and study: the current value */
  InputValueArea InputMinimum;   /* study (defaults call): lower limit of a whole number */
  InputValueArea InputMaximum;   /* study (defaults call): upper limit of a whole number */
  StudyInputDescriptionHook DescriptionHook; /* host */
} StudyInput;

/* ------------------------------------------------------------------------------------------ */
/* DrawingRecord: the description of one chart drawing.                                       */
/* ------------------------------------------------------------------------------------------ */
enum {
  DrawingRecordSize = 1016,
  ShapeKindHorizontalLine = 3,
  ShapeKindText = 6,
  ShapeKindRectangle = 12
};

#define CZ_DRAWING_RESERVED_WORDS (sizeof(void*) == 4 ? 218 : 214)

/* The study fills a record after resetting it (every member to the reset value given here) and
   hands it to SubmitDrawing, or resets it and hands it to ReadDrawing. The host reads and writes
   the record only during those calls. The meaning of the DrawOption members is the host's; the
   stand-in host documents its reading of them. */
typedef struct DrawingRecord {
  int32_t RecordSize;       /* reset 1016; never changed */
  int32_t TargetChart;      /* reset 0: the chart the drawing belongs to */
  int32_t DrawingNumber;    /* reset -1: add a new drawing; else the drawing to change or read.
                               host: SubmitDrawing writes the drawing's number back */
  float StartPrice;         /* reset bit pattern 0x00800000 */
  float EndPrice;           /* reset bit pattern 0x00800000 */
  int32_t DrawOptionA;      /* reset -1 */
  uint32_t MainColor;       /* reset 0xFF000000 */
  int32_t FontSize;         /* reset -1 */
  DateTimeValue StartDateTime; /* reset 0.0 */
  DateTimeValue EndDateTime;   /* reset 0.0 */
  TextBuffer Text;          /* reset empty; a label's text */
  int32_t ShapeKind;        /* reset 0: 3 horizontal line, 6 text, 12 rectangle */
  int32_t DrawOptionB;      /* reset -1 */
  int32_t DrawOptionC;      /* reset 3 */
  int32_t RecordVersion;    /* reset 1718; never changed */
  TextBuffer FontFace;      /* reset empty; a label's font name */
  int32_t DrawOptionD;      /* reset -1 */
  uint32_t SecondColor;     /* reset 0xFF000000: a rectangle's fill colour */
  int32_t DrawOptionE;      /* reset -1 */
  int32_t DrawOptionF;      /* reset 0 */
  int16_t Hidden;           /* reset -1: the host's default (shown); 0 shown, 1 hidden */
  int16_t DrawOptionG;      /* reset -1 */
  /* Host members the study never sets or reads; the reset gives them the host's defaults. */
  int32_t LineWidth;        /* reset -1 */
  int32_t LineStyle;        /* reset -1 */
  float ThirdPrice;         /* reset bit pattern 0xFF7FFFFF */
  DateTimeValue ThirdDateTime; /* reset 0.0 */
  int32_t TextAlignment;    /* reset 11 */
  uint32_t ThirdColor;      /* reset 0xFF000000 */
  int32_t Reserved[CZ_DRAWING_RESERVED_WORDS]; /* reset -1 each */
} DrawingRecord;

/* ------------------------------------------------------------------------------------------ */
/* OrderRecord and FillRecord: the user's orders and fills, filled by the host.               */
/* ------------------------------------------------------------------------------------------ */
typedef struct OrderRecord {
  int32_t RecordKind;       /* study: 3 when made */
  TextBuffer Text1;         /* host (ReadOrder); study releases it */
  TextBuffer Text2;         /* host (ReadOrder); study releases it */
  int32_t Integer1;         /* host (ReadOrder) */
  DateTimeValue DateTime;   /* host (ReadOrder): when the order was placed, in the host's time */
  int32_t Integer2;         /* host */
  int32_t Integer3;         /* host */
  double Number1;           /* host */
  TextBuffer Text3;         /* host; study releases it */
  int32_t Integer4;         /* host */
} OrderRecord;

typedef struct FillRecord {
  DateTimeValue DateTime;       /* host (ReadFill): matched against the orders' DateTime */
  DateTimeValue SecondDateTime; /* host (ReadFill): carries a time of day once reportable */
  int32_t Integer1;
  int32_t Integer2;
  int32_t Integer3;
  double Number1;
  double Number2;
  double Number3;
} FillRecord;

/* ------------------------------------------------------------------------------------------ */
/* StudyContext: everything the host offers the study, passed on every call.                  */
/* ------------------------------------------------------------------------------------------ */
typedef struct StudyContext StudyContext;

struct StudyContext {
  /* ---- data members ---- */
  int32_t InterfaceVersion; /* host: CZ_INTERFACE_VERSION */
  int32_t IsSetDefaults;    /* host: non-zero on the defaults call */
  int32_t IsLastCall;       /* host: non-zero on the last call of the study instance */
  TextBuffer StudyName;        /* study (defaults call); host owns the block afterwards */
  TextBuffer StudyDescription; /* study (defaults call); host owns the block afterwards */
  int32_t HostSettingA;     /* study (defaults call): 0 */
  int32_t HostSettingB;     /* study (defaults call): 1 */
  int32_t HostSettingC;     /* study (defaults call): 0 */
  /* host: a writable text area kept for the study between calls, StudyTextSize bytes long
     (room for StudyTextSize - 1 characters and the zero). Null or size 0: no area. */
  char* StudyText;
  int32_t StudyTextSize;
  HostArray Inputs; /* host: elements are StudyInput */
  int32_t ChartNumber;          /* host: the study's chart */
  int32_t BarCount;             /* host: bars in the study's chart */
  DateTimeValue CurrentDateTime; /* host: now */
  HostArray BarDateTimes;       /* host: DateTimeValue per bar */
  HostArray BarPrices;          /* host: float per bar, the price a level line starts from */
  HostArray PriceSeries;        /* host: float per bar, the price the zone service is told */
  int32_t PriceIndex;           /* host: index into PriceSeries; 0 or less: none */
  const char* ChartbookText;    /* host: handed back to ChartExists; may be null */
  void* HostData;               /* host: the host's own; the study never touches it */

  /* ---- routines ---- */
  /* Appends a line to the message log; showLog non-zero brings the log up for the user. */
  void(CZ_CALL* LogMessage)(StudyContext* sc, const char* text, int32_t showLog);
  /* Persistent slots that live with the study instance; a fresh slot holds 0, 0.0 or null.
     The returned references are never null and stay valid for the current call. */
  int32_t*(CZ_CALL* PersistentInt)(StudyContext* sc, int32_t key);
  double*(CZ_CALL* PersistentDouble)(StudyContext* sc, int32_t key);
  void*(CZ_CALL* PersistentPointer)(StudyContext* sc, int32_t key);
  void(CZ_CALL* SetPersistentPointer)(StudyContext* sc, int32_t key, void* address);
  /* Adds (DrawingNumber -1) or changes the drawing; writes its number back into the record.
     Gives non-zero on success. */
  int32_t(CZ_CALL* SubmitDrawing)(StudyContext* sc, DrawingRecord* record);
  /* Fills the record with the drawing; gives 0 and leaves the record alone when the chart has no
     such drawing. Texts it places in the record are process-heap blocks the study frees. */
  int32_t(CZ_CALL* ReadDrawing)(StudyContext* sc, int32_t chart, int32_t number,
                                DrawingRecord* record);
  int32_t(CZ_CALL* DrawingExists)(StudyContext* sc, int32_t chart, int32_t number);
  /* Removes the drawing; harmless for a number the chart lacks, 0 included. */
  int32_t(CZ_CALL* DeleteDrawing)(StudyContext* sc, int32_t chart, int32_t number);
  /* Removes the study's drawings of the chart: shapeKind -1 for every kind, else that kind;
     includeMovable 0 keeps the drawings the user may move (the level lines). */
  int32_t(CZ_CALL* DeleteAllDrawings)(StudyContext* sc, int32_t chart, int32_t shapeKind,
                                      int32_t includeMovable);
  /* Non-zero when the chart exists in the chartbook named by chartbookText. */
  int32_t(CZ_CALL* ChartExists)(StudyContext* sc, int32_t chart, const char* chartbookText);
  int32_t(CZ_CALL* FillCount)(StudyContext* sc);
  /* Fills the record with fill `index`; non-zero when it did. */
  int32_t(CZ_CALL* ReadFill)(StudyContext* sc, int32_t index, FillRecord* record);
  int32_t(CZ_CALL* OrderCount)(StudyContext* sc);
  /* Fills the record with order `index`; non-zero when it did. Texts it places in the record are
     process-heap blocks (Owned 1) that the study frees. */
  int32_t(CZ_CALL* ReadOrder)(StudyContext* sc, int32_t index, OrderRecord* record);
  /* Assigns the chart's instrument text to `text` (a buffer the study made) as a process-heap
     block the study frees. */
  void(CZ_CALL* ChartSymbolText)(StudyContext* sc, int32_t chart, TextBuffer* text);
  /* The same moment in the time zone of the POSIX rule text (offset written with the sign of the
     UTC offset, "CST-06CDT+01,M3.2.0/02:00,M11.1.0/02:00"); the source is the host's time zone. */
  DateTimeValue(CZ_CALL* ConvertTimeZone)(StudyContext* sc, DateTimeValue value,
                                          const char* timeZoneText);
  /* Starts an HTTPS GET of the URL; non-zero when it started. The host copies the URL. */
  int32_t(CZ_CALL* StartHttpRequest)(StudyContext* sc, const TextBuffer* url);
  /* The body of the answer to the last request, or null or empty until it has arrived. Valid
     until the call returns. */
  const char*(CZ_CALL* HttpResponseText)(StudyContext* sc);
};

/* ---- the library's exports ---- */
typedef const char*(CZ_CALL* DllNameRoutine)(void);
typedef int32_t(CZ_CALL* DllVersionRoutine)(void);
typedef void(CZ_CALL* StudyRoutine)(StudyContext* sc);

#ifdef __cplusplus
}
#endif

/* ---- layout of the 32-bit Windows build, which is what a host loads ---- */
#if defined(__cplusplus)
#define CZ_STATIC_ASSERT static_assert
#else
#define CZ_STATIC_ASSERT _Static_assert
#endif

#if defined(_WIN32) && !defined(_WIN64)
CZ_STATIC_ASSERT(sizeof(TextBuffer) == 16, "TextBuffer layout");
CZ_STATIC_ASSERT(sizeof(HostArray) == 24, "HostArray layout");
CZ_STATIC_ASSERT(sizeof(InputValueArea) == 16, "InputValueArea layout");
CZ_STATIC_ASSERT(offsetof(StudyInput, InputType) == 16, "StudyInput layout");
CZ_STATIC_ASSERT(offsetof(StudyInput, InputValue) == 24, "StudyInput layout");
CZ_STATIC_ASSERT(offsetof(StudyInput, DescriptionHook) == 72, "StudyInput layout");
CZ_STATIC_ASSERT(sizeof(StudyInput) == 80, "StudyInput layout");
CZ_STATIC_ASSERT(offsetof(DrawingRecord, StartDateTime) == 32, "DrawingRecord layout");
CZ_STATIC_ASSERT(offsetof(DrawingRecord, Text) == 48, "DrawingRecord layout");
CZ_STATIC_ASSERT(offsetof(DrawingRecord, FontFace) == 80, "DrawingRecord layout");
CZ_STATIC_ASSERT(offsetof(DrawingRecord, Hidden) == 112, "DrawingRecord layout");
CZ_STATIC_ASSERT(offsetof(DrawingRecord, ThirdDateTime) == 128, "DrawingRecord layout");
CZ_STATIC_ASSERT(offsetof(OrderRecord, DateTime) == 40, "OrderRecord layout");
CZ_STATIC_ASSERT(sizeof(OrderRecord) == 88, "OrderRecord layout");
CZ_STATIC_ASSERT(sizeof(FillRecord) == 56, "FillRecord layout");
CZ_STATIC_ASSERT(offsetof(StudyContext, StudyName) == 12, "StudyContext layout");
CZ_STATIC_ASSERT(offsetof(StudyContext, Inputs) == 64, "StudyContext layout");
CZ_STATIC_ASSERT(offsetof(StudyContext, CurrentDateTime) == 96, "StudyContext layout");
CZ_STATIC_ASSERT(offsetof(StudyContext, PriceIndex) == 176, "StudyContext layout");
CZ_STATIC_ASSERT(offsetof(StudyContext, LogMessage) == 188, "StudyContext layout");
CZ_STATIC_ASSERT(sizeof(StudyContext) == 264, "StudyContext layout");
#endif
CZ_STATIC_ASSERT(sizeof(DrawingRecord) == DrawingRecordSize, "DrawingRecord is 1016 bytes");

/* clang-format on */

#endif /* CORVANE_HOST_STUDY_CONTEXT_H */
