/* iconv on Windows' code pages: the input is decoded to UTF-16 with
 * MultiByteToWideChar, which rejects invalid sequences, and encoded again
 * with WideCharToMultiByte. Each call converts its whole input or nothing,
 * which is how the barcode library calls it (one call per text segment). */
#define BUILDING_ICONV
#include "iconv.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

struct converter {
    UINT from;
    UINT to;
};

static int same_name(const char* a, const char* b)
{
    /* "ISO-8859-1", "iso8859_1" and "ISO88591" name the same set. */
    for (;;) {
        while (*a == '-' || *a == '_')
            ++a;
        while (*b == '-' || *b == '_')
            ++b;
        if (!*a || !*b)
            return !*a && !*b;
        char ca = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
        char cb = *b >= 'a' && *b <= 'z' ? (char)(*b - 32) : *b;
        if (ca != cb)
            return 0;
        ++a;
        ++b;
    }
}

static UINT code_page(const char* name)
{
    static const struct {
        const char* name;
        UINT page;
    } known[] = {
        {"UTF-8", CP_UTF8}, {"SJIS", 932},  {"SHIFT_JIS", 932}, {"CP932", 932},      {"BIG-5", 950},  {"BIG5", 950},
        {"CP950", 950},     {"CP437", 437}, {"ASCII", 20127},   {"US-ASCII", 20127}, {"GB2312", 936}, {"EUC-KR", 949},
    };
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (same_name(name, known[i].name))
            return known[i].page;
    /* ISO 8859-1 to -16 are code pages 28591 to 28606. */
    const char* p = name;
    if (_strnicmp(p, "ISO", 3) == 0) {
        p += 3;
        while (*p == '-' || *p == '_')
            ++p;
        if (strncmp(p, "8859", 4) == 0) {
            p += 4;
            while (*p == '-' || *p == '_')
                ++p;
            char* end;
            long part = strtol(p, &end, 10);
            if (end != p && !*end && part >= 1 && part <= 16 && part != 12)
                return (UINT)(28590 + part);
        }
    }
    return 0;
}

iconv_t iconv_open(const char* tocode, const char* fromcode)
{
    UINT to = tocode ? code_page(tocode) : 0;
    UINT from = fromcode ? code_page(fromcode) : 0;
    if (!to || !from || !IsValidCodePage(to) || !IsValidCodePage(from)) {
        errno = EINVAL;
        return (iconv_t)-1;
    }
    struct converter* cv = malloc(sizeof *cv);
    if (!cv) {
        errno = ENOMEM;
        return (iconv_t)-1;
    }
    cv->from = from;
    cv->to = to;
    return cv;
}

size_t iconv(iconv_t cd, char** inbuf, size_t* inleft, char** outbuf, size_t* outleft)
{
    if (cd == (iconv_t)-1 || !cd) {
        errno = EBADF;
        return (size_t)-1;
    }
    /* No shift state is kept: a reset has nothing to do. */
    if (!inbuf || !*inbuf || !inleft || *inleft == 0)
        return 0;
    if (!outbuf || !*outbuf || !outleft || *inleft > INT_MAX) {
        errno = E2BIG;
        return (size_t)-1;
    }
    const struct converter* cv = cd;
    const int in_len = (int)*inleft;
    int wide_len = MultiByteToWideChar(cv->from, MB_ERR_INVALID_CHARS, *inbuf, in_len, NULL, 0);
    if (wide_len <= 0) {
        errno = EILSEQ;
        return (size_t)-1;
    }
    WCHAR* wide = malloc((size_t)wide_len * sizeof *wide);
    if (!wide) {
        errno = ENOMEM;
        return (size_t)-1;
    }
    MultiByteToWideChar(cv->from, MB_ERR_INVALID_CHARS, *inbuf, in_len, wide, wide_len);
    /* UTF-8 refuses unpaired surrogates itself; other targets report a
     * character they cannot hold through the default-character flag. */
    BOOL lossy = FALSE;
    const int utf = cv->to == CP_UTF8;
    int out_len =
        WideCharToMultiByte(cv->to, utf ? WC_ERR_INVALID_CHARS : 0, wide, wide_len, NULL, 0, NULL, utf ? NULL : &lossy);
    if (out_len <= 0 || lossy) {
        free(wide);
        errno = EILSEQ;
        return (size_t)-1;
    }
    if ((size_t)out_len > *outleft) {
        free(wide);
        errno = E2BIG;
        return (size_t)-1;
    }
    WideCharToMultiByte(cv->to, utf ? WC_ERR_INVALID_CHARS : 0, wide, wide_len, *outbuf, out_len, NULL, NULL);
    free(wide);
    *inbuf += in_len;
    *inleft = 0;
    *outbuf += out_len;
    *outleft -= (size_t)out_len;
    return 0;
}

int iconv_close(iconv_t cd)
{
    if (cd == (iconv_t)-1 || !cd) {
        errno = EBADF;
        return -1;
    }
    free(cd);
    return 0;
}

iconv_t libiconv_open(const char* tocode, const char* fromcode) { return iconv_open(tocode, fromcode); }
size_t libiconv(iconv_t cd, char** inbuf, size_t* inleft, char** outbuf, size_t* outleft)
{
    return iconv(cd, inbuf, inleft, outbuf, outleft);
}
int libiconv_close(iconv_t cd) { return iconv_close(cd); }
