// What filter libraries include: everything of dshow.h plus the COM object
// plumbing (CUnknown, class-factory templates, set-up data) and the filter
// base classes.
//
// A filter library defines its classes on these bases, a creation function per
// class, and the factory table with its set-up data:
//
//   const AMOVIESETUP_MEDIATYPE sudTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY};
//   const AMOVIESETUP_PIN sudPins = {L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &sudTypes};
//   const AMOVIESETUP_FILTER sudFilter = {&CLSID_MyFilter, L"My Filter", MERIT_DO_NOT_USE, 1, &sudPins};
//   CFactoryTemplate g_Templates[] = {{L"My Filter", &CLSID_MyFilter, CMyFilter::CreateInstance, nullptr, &sudFilter}};
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
//
// and links vlx_comserver, which exports DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer from that table.
#pragma once

#include "win/comobj.h"
#include "win/dshow/allocator.h"
#include "win/dshow/clock.h"
#include "win/dshow/dshow.h"
#include "win/dshow/filter.h"
#include "win/dshow/outputq.h"
#include "win/dshow/source.h"
#include "win/dshow/sync.h"
#include "win/dshow/transform.h"

#ifndef NAME
#define NAME(text) L##text
#endif
