// The in-process server of the uncompressed audio source: its class factory
// and the set-up data that registration records.
#include "Osprane.h"

namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Audio Output", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_Osprane, L"Marquent Uncompressed Audio Source Filter", MERIT_DO_NOT_USE,
                                    1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Marquent Uncompressed Audio Source Filter", &CLSID_Osprane, COsprane::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
