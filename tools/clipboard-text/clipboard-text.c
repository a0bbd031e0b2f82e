/* Prints the clipboard's text as UTF-8: the tests under Wine copy the
 * program's message log with Ctrl+A, Ctrl+C, as a user would, and read it
 * back with this (Wine has no accessibility bus to read the window by). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(void)
{
    for (int tries = 0; !OpenClipboard(NULL); ++tries) {
        if (tries == 50) {
            fprintf(stderr, "clipboard-text: cannot open the clipboard\n");
            return 2;
        }
        Sleep(20);
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t *wide = data ? GlobalLock(data) : NULL;
    int rc = 1;
    if (wide) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
        char *text = size > 0 ? malloc((size_t)size) : NULL;
        if (text && WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, NULL, NULL) > 0) {
            fwrite(text, 1, strlen(text), stdout);
            rc = 0;
        }
        free(text);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return rc;
}
