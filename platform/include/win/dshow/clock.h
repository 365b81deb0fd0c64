// The system reference clock (CLSID_SystemClock): a monotonic clock in 100 ns
// units that never runs backwards, with one-shot and periodic advises that
// signal an event or release a semaphore.
#pragma once

#include "win/dshow/interfaces.h"

// A new system clock with one reference.
HRESULT CreateSystemClock(IReferenceClock** ppClock);
