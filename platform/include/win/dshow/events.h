// Graph event codes that filters raise through IMediaEventSink::NotifyEvent and
// applications read with IMediaEvent::GetEvent (Windows values).
#pragma once

#include "win/types.h"

constexpr LONG EC_SYSTEMBASE = 0x00;
constexpr LONG EC_USER = 0x8000;  // first code free for applications' own events

constexpr LONG EC_COMPLETE = 0x01;              // p1: HRESULT, p2: renderer (0 once aggregated)
constexpr LONG EC_USERABORT = 0x02;             // no parameters
constexpr LONG EC_ERRORABORT = 0x03;            // p1: HRESULT
constexpr LONG EC_TIME = 0x04;                  // p1, p2: low and high part of the time
constexpr LONG EC_REPAINT = 0x05;               // p1: IPin* or 0
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;  // p1: HRESULT, p2: stream detail
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;    // p1: HRESULT
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_SHUTTING_DOWN = 0x0C;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
constexpr LONG EC_PAUSED = 0x0E;                // p1: HRESULT of the pause
constexpr LONG EC_STARVATION = 0x17;
