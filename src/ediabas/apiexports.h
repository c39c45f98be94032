#pragma once
// C signatures of the 21 exports of an EDIABAS API library (api64.dll on Windows, a shared
// library with the same names elsewhere). The API layer calls them and the test double
// library implements them, so both sides share this one header.
#include <cstdint>

extern "C" {

typedef unsigned int ApiHandle;
// Boolean results are 0 or 1; callers look only at the low byte, so a library whose
// boolean is narrower than int is read correctly.
typedef int ApiBool;

typedef ApiBool (*ApiInitFn)(ApiHandle *handle);
typedef void (*ApiEndFn)(ApiHandle handle);
typedef void (*ApiJobFn)(ApiHandle handle, const char *ecu, const char *job, const char *para,
                         const char *resultFilter);
typedef int (*ApiStateFn)(ApiHandle handle);
typedef void (*ApiBreakFn)(ApiHandle handle);
typedef ApiBool (*ApiSetConfigFn)(ApiHandle handle, const char *name, const char *value);
typedef int (*ApiErrorCodeFn)(ApiHandle handle);
// Copies the error text (NUL-terminated, at most bufSize - 1 characters) into buf.
typedef void (*ApiErrorTextFn)(ApiHandle handle, char *buf, int bufSize);
typedef ApiBool (*ApiResultSetsFn)(ApiHandle handle, uint16_t *sets);
typedef ApiBool (*ApiResultNumberFn)(ApiHandle handle, uint16_t *results, uint16_t set);
typedef ApiBool (*ApiResultNameFn)(ApiHandle handle, char *buf, uint16_t index, uint16_t set);
typedef ApiBool (*ApiResultFormatFn)(ApiHandle handle, int *format, const char *result, uint16_t set);
typedef ApiBool (*ApiResultTextFn)(ApiHandle handle, char *buf, const char *result, uint16_t set,
                                   const char *format);
typedef ApiBool (*ApiResultBinaryFn)(ApiHandle handle, unsigned char *buf, uint16_t *length,
                                     const char *result, uint16_t set);
typedef ApiBool (*ApiResultCharFn)(ApiHandle handle, char *value, const char *result, uint16_t set);
typedef ApiBool (*ApiResultByteFn)(ApiHandle handle, uint8_t *value, const char *result, uint16_t set);
typedef ApiBool (*ApiResultIntFn)(ApiHandle handle, int16_t *value, const char *result, uint16_t set);
typedef ApiBool (*ApiResultWordFn)(ApiHandle handle, uint16_t *value, const char *result, uint16_t set);
typedef ApiBool (*ApiResultLongFn)(ApiHandle handle, int32_t *value, const char *result, uint16_t set);
typedef ApiBool (*ApiResultDWordFn)(ApiHandle handle, uint32_t *value, const char *result, uint16_t set);
typedef ApiBool (*ApiResultRealFn)(ApiHandle handle, double *value, const char *result, uint16_t set);
}

// Buffer sizes the exports write into: result names, texts and binary data, and error texts.
inline constexpr int ApiResultBufferSize = 1024;
inline constexpr int ApiErrorTextSize = 256;
