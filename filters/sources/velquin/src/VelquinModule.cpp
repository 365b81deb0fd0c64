// The in-process server of the uncompressed video source: its class factory
// and the set-up data that registration records.
#include "Velquin.h"

namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Video Output", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_Velquin, L"Marquent Uncompressed Video Source Filter", MERIT_DO_NOT_USE,
                                    1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Marquent Uncompressed Video Source Filter", &CLSID_Velquin, CVelquin::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
