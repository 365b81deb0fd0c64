// The in-process server of the muxer: its class factory and the set-up data
// that registration records (no set-up pins).
#include "Muxer.h"

namespace {
const AMOVIESETUP_FILTER kFilter = {&CLSID_Muxer, kMuxerName, MERIT_DO_NOT_USE, 0, nullptr};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {kMuxerName, &CLSID_Muxer, CMuxer::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
