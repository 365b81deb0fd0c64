// The in-process server of the timecode source: its class factory and the
// set-up data that registration records.
#include "TimecodeSource.h"

namespace {
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Timecode, nullptr}};
const AMOVIESETUP_PIN kPins[] = {
    {kTimecodeSourcePinName, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_TimecodeSource, kTimecodeSourceName, MERIT_DO_NOT_USE, 1, kPins};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {kTimecodeSourceName, &CLSID_TimecodeSource, CTimecodeSource::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
