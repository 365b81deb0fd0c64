// The in-process server of the compressed video source: its class factory and
// the set-up data that registration records.
#include "FrameSource.h"

namespace {

const GUID kMp4vSubtype = FOURCCMap(0x7634706D);  // 'mp4v'
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &kMp4vSubtype}};
const AMOVIESETUP_MEDIATYPE kJpegTypes[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {L"VideoOutput", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kVideoTypes},
    {L"JpegOutput", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kJpegTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_FrameSource, L"Marquent Compressed Video Source", MERIT_DO_NOT_USE, 2,
                                    kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Marquent Compressed Video Source", &CLSID_FrameSource, CFrameSource::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
