/* The iconv interface, as much of it as the barcode library uses, on
 * Windows' own code-page conversion. */
#ifndef TESTZBAR_ICONV_H
#define TESTZBAR_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

#ifdef BUILDING_ICONV
#  define ICONV_API __declspec(dllexport)
#else
#  define ICONV_API __declspec(dllimport)
#endif

ICONV_API iconv_t iconv_open(const char* tocode, const char* fromcode);
ICONV_API size_t iconv(iconv_t cd, char** inbuf, size_t* inleft, char** outbuf, size_t* outleft);
ICONV_API int iconv_close(iconv_t cd);

/* The names configure's iconv check links against. */
ICONV_API iconv_t libiconv_open(const char* tocode, const char* fromcode);
ICONV_API size_t libiconv(iconv_t cd, char** inbuf, size_t* inleft, char** outbuf, size_t* outleft);
ICONV_API int libiconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif
#endif
