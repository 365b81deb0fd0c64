// The in-process server of the RTP sink stand-in.
#include "RtpSink.h"

namespace {
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {kRtpSinkVideoPin, TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kVideoTypes},
    {kRtpSinkAudioPin, TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kAudioTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_RtpSinkFilter, kRtpSinkFilterName, MERIT_DO_NOT_USE, 2, kPins};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {kRtpSinkFilterName, &CLSID_RtpSinkFilter, CRtpSink::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
