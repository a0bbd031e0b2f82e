/* Tells the running Test ZBar that a device went away, as Windows does when
 * a camera is unplugged: WM_DEVICECHANGE with DBT_DEVICEREMOVECOMPLETE and a
 * device-interface structure, sent to the program's notification window.
 * usage: camera-removed.exe [camera|disk] [interface path]
 * (default: a camera, with a made-up USB path). Exit status 1 when no
 * window of the program was found or it did not take the message. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <dbt.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static const GUID video_camera = {0xe5323777, 0xf976, 0x4f5b, {0x9b, 0x55, 0xb9, 0x46, 0x99, 0xc4, 0x6e, 0x44}};
static const GUID disk = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

int wmain(int argc, wchar_t** argv)
{
    const GUID* class_guid = argc > 1 && wcscmp(argv[1], L"disk") == 0 ? &disk : &video_camera;
    const wchar_t* path = argc > 2 ? argv[2]
                                   : L"\\\\?\\usb#vid_0000&pid_0000&mi_00#1&2&3&0#"
                                     L"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (wcslen(path) + 1) * sizeof(wchar_t);
    DEV_BROADCAST_DEVICEINTERFACE_W* d = calloc(1, size);
    if (!d)
        return 2;
    d->dbcc_size = (DWORD)size;
    d->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    d->dbcc_classguid = *class_guid;
    memcpy(d->dbcc_name, path, (wcslen(path) + 1) * sizeof(wchar_t));

    int reached = 0;
    for (HWND w = NULL; (w = FindWindowExW(HWND_MESSAGE, w, L"TestZBarCameraWatch", NULL)) != NULL;) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(w, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, (LPARAM)d, SMTO_ABORTIFHUNG, 5000,
                                &result) &&
            result == TRUE)
            ++reached;
    }
    free(d);
    printf("%d\n", reached);
    return reached > 0 ? 0 : 1;
}
