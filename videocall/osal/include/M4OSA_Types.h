// Basic types and result codes of the video-call library's OS abstraction: 32-bit results
// whose two top bits mark an error (10) or a warning (01), component ids, contexts.
#ifndef M4OSA_TYPES_H
#define M4OSA_TYPES_H

#include <cstdint>

typedef uint32_t M4OSA_ERR;
typedef uint16_t M4OSA_CoreID;
typedef void* M4OSA_Context;
typedef uint8_t M4OSA_Bool;
typedef int8_t M4OSA_Int8;
typedef int16_t M4OSA_Int16;
typedef int32_t M4OSA_Int32;
typedef uint32_t M4OSA_UInt32;
typedef uint16_t M4OSA_UInt16;
typedef uint8_t M4OSA_UInt8;
typedef char M4OSA_Char;
typedef void M4OSA_Void;

#define M4OSA_TRUE 1
#define M4OSA_FALSE 0
#define M4OSA_NULL nullptr

#define M4NO_ERROR ((M4OSA_ERR)0x00000000)
#define M4ERR_PARAMETER ((M4OSA_ERR)0x80000001)
#define M4ERR_STATE ((M4OSA_ERR)0x80000002)
#define M4ERR_ALLOC ((M4OSA_ERR)0x80000003)
#define M4ERR_API_NOT_SUPPORTED ((M4OSA_ERR)0x8000DEAD)

// An error has the two top bits 1 and 0; a warning (0 and 1) counts as success.
inline bool M4OSA_ERR_IS_ERROR(M4OSA_ERR e) { return (e & 0xC0000000u) == 0x80000000u; }
inline bool M4OSA_ERR_IS_WARNING(M4OSA_ERR e) { return (e & 0xC0000000u) == 0x40000000u; }

#endif
