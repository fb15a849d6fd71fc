/* Velmora image conversion library: the four conversion commands and their table. */
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <stdint.h>
#include <string.h>

#if defined(VELMORA_BUILDING_LIBRARY)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One argument, 12 bytes, passed in an array; cells are not aligned, so read and write them
 * through memcpy (the helpers below do). Bytes 0-7 hold a text pointer on a 64-bit build (the
 * value and the high word together); an integer or a logical takes bytes 0-3. Bytes 8-11 hold
 * the type mark. */
typedef struct ArgumentCell {
    unsigned char bytes[12];
} ArgumentCell;

#define VELMORA_MARK_TEXT 0x80000004u
#define VELMORA_MARK_INTEGER 0x80000301u
#define VELMORA_MARK_LOGICAL 0x80000002u

/* What a command stores through its result pointer. */
typedef enum ConvertResult {
    VELMORA_OK = 1,              /* the target was written completely */
    VELMORA_SOURCE_MISSING = -1, /* the source path names nothing */
    VELMORA_NO_READER = -3,      /* no reader takes the source, or its reader failed decoding it */
    VELMORA_WRITE_FAILED = -4,   /* the target was not written; whatever was there is untouched */
    VELMORA_BAD_ARGUMENTS = -7   /* an argument is missing, of the wrong kind or out of range */
} ConvertResult;

typedef void (*VelmoraCommand)(int* result, int argumentCount, const ArgumentCell* arguments);

/* source, target, grey (logical), quality 1..100 (integer), optimised coding (logical),
 * smoothing 0..100 (integer) */
VELMORA_API void ConvertToJpg(int* result, int argumentCount, const ArgumentCell* arguments);
/* source, target */
VELMORA_API void ConvertToBmp(int* result, int argumentCount, const ArgumentCell* arguments);
/* source, target, eight-bit grey (logical) */
VELMORA_API void ConvertToTif(int* result, int argumentCount, const ArgumentCell* arguments);
/* source, target, depth (integer, must be 24) */
VELMORA_API void ConvertToPng(int* result, int argumentCount, const ArgumentCell* arguments);

/* The four commands in the order ConvertToJpg, ConvertToBmp, ConvertToTif, ConvertToPng. */
#define VELMORA_COMMAND_COUNT 4
VELMORA_API extern const VelmoraCommand VelmoraCommandTable[VELMORA_COMMAND_COUNT];

/* Start-up notification from a host: 0 for code 1, -1 for any other code. Keeps nothing. */
VELMORA_API int32_t VelmoraNotify(int32_t code, int32_t callback, int32_t extra);

static inline ArgumentCell VelmoraTextCell(const char* text) {
    ArgumentCell cell;
    uint32_t mark = VELMORA_MARK_TEXT;
    memset(&cell, 0, sizeof cell);
    memcpy(cell.bytes, &text, sizeof text);
    memcpy(cell.bytes + 8, &mark, sizeof mark);
    return cell;
}

static inline ArgumentCell VelmoraIntegerCell(int32_t value) {
    ArgumentCell cell;
    uint32_t mark = VELMORA_MARK_INTEGER;
    memset(&cell, 0, sizeof cell);
    memcpy(cell.bytes, &value, sizeof value);
    memcpy(cell.bytes + 8, &mark, sizeof mark);
    return cell;
}

static inline ArgumentCell VelmoraLogicalCell(int32_t value) {
    ArgumentCell cell;
    uint32_t mark = VELMORA_MARK_LOGICAL;
    memset(&cell, 0, sizeof cell);
    memcpy(cell.bytes, &value, sizeof value);
    memcpy(cell.bytes + 8, &mark, sizeof mark);
    return cell;
}

#ifdef __cplusplus
}
static_assert(sizeof(ArgumentCell) == 12, "the cell layout is fixed");
#endif

#endif
