/* The project's iconv for Windows (libiconv-2.dll, used by libzbar-0.dll
 * for QR text), run under Wine: the conversions the library asks for. */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

/* Each conversion to UTF-8 runs through one helper that prints a line and counts failures, and the
   count decides the exit status. */
static int failures;

/* A null expected text means that the conversion must fail with expectedErrno. outSize may not
   exceed the 64 bytes of the local buffer. */
static void convert(const char* from, const char* in, size_t outSize, const char* expected, int expectedErrno)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == (iconv_t)-1) {
        printf("FAILED: iconv_open(UTF-8, %s)\n", from);
        ++failures;
        return;
    }
    char out[64] = {0};
    char* ip = (char*)in;
    char* op = out;
    size_t il = strlen(in), ol = outSize;
    errno = 0;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    /* Success must use up all input and account for each output byte: "Grüße" gives 7 bytes,
       leaving 57 of 64. A refusal must leave both pointers unmoved, even where a valid start such
       as "bad " precedes the faulty byte. */
    const int ok = expected ? r == 0 && il == 0 && strcmp(out, expected) == 0 && ol == outSize - strlen(expected)
                            : r == (size_t)-1 && errno == expectedErrno && ip == in && op == out;
    printf("%s: %s from %s\n", ok ? "ok" : "FAILED", expected ? expected : "refused", from);
    failures += !ok;
    iconv_close(cd);
}

int main(void)
{
    /* The literal is split because the "e" would otherwise be read as another hex digit of \xdf. */
    convert("ISO8859-1",
            "Gr\xfc\xdf"
            "e",
            64,
            "Gr\xc3\xbc\xc3\x9f"
            "e",
            0);
    convert("ISO8859-2",
            "\xc8"
            "e\xb9tina",
            64,
            "\xc4\x8c"
            "e\xc5\xa1tina",
            0);
    convert("SJIS", "\x93\xfa\x96\x7b", 64, "\xe6\x97\xa5\xe6\x9c\xac", 0);
    convert("BIG-5", "\xa4\xa4\xa4\xe5", 64, "\xe4\xb8\xad\xe6\x96\x87", 0);
    convert("UTF-8", "\xe2\x9c\x93 ok", 64, "\xe2\x9c\x93 ok", 0);
    convert("UTF-8", "bad \xc3(", 64, NULL, EILSEQ);
    /* The first character's three bytes would fit exactly, yet nothing may be written. */
    convert("SJIS", "\x93\xfa\x96\x7b", 3, NULL, E2BIG);
    if (iconv_open("UTF-8", "NO-SUCH-SET") != (iconv_t)-1 || errno != EINVAL) {
        printf("FAILED: an unknown set is refused with EINVAL\n");
        ++failures;
    } else {
        printf("ok: an unknown set is refused\n");
    }
    return failures != 0;
}
