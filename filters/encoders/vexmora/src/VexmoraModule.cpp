// The in-process server of the MPEG-4 encoder filter: its class factory and
// the set-up data that registration records.
#include "Vexmora.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &vexmora::MEDIASUBTYPE_MP4V}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_Vexmora, L"Zq MP4 Encoder", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Zq MP4 Encoder", &CLSID_Vexmora, CVexmora::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
