#pragma once
// Unit1's internals that its tests check: the scan loop's wait, the helpers
// of its reports and window position, and the worker's last symbol. Not for
// callers of Unit1.h: these change with the code.

#include "Unit1.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>

// The scan loop's wait for the user's keys: without a limit, as timed
// waits lose keys; at program end the thread class interrupts the wait.
inline constexpr int32_t kUserWaitMs = -1;

// The window's place on the screen. The form resource gives only its
// client size: uic leaves a top-level form's position out.
inline constexpr QPoint kFormPosition(466, 127);

// Where a window of wanted's size goes so that it is wholly inside
// available, moved no further than needed.
QPoint PlaceOnScreen(const QRect& wanted, const QRect& available);

// The last symbol a worker's handler took. Read on the main thread, for
// instance from OnTerminate.
struct TThreadZBarPrivate {
    static const std::string& BarcodeData(const TThreadZBar& worker) { return worker.FBarcodeData; }
    static int32_t BarcodeType(const TThreadZBar& worker) { return worker.FBarcodeType; }
};
